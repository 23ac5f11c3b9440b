// The Win32 services of the platform layer, run under Wine in the Windows build.
#include <winsock2.h>
// After winsock2.h, which they need.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/environment.h"
#include "platform/file_replace.h"
#include "platform/listening_socket.h"
#include "platform/own_process.h"
#include "platform/random_source.h"
#include "platform/system_error_text.h"
#include "platform/user_folders.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform {
namespace {

// "é", "中" and U+1F600 (a surrogate pair in UTF-16): outside every ANSI code page at once.
const std::string kWideText = "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80";

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A fresh folder under the temporary folder, removed at the end.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    std::vector<std::uint8_t> bytes(8);
    EXPECT_TRUE(system_random().fill(bytes));
    std::string name = "vantorine-test-";
    for (std::uint8_t byte : bytes) name += "0123456789abcdef"[byte & 0x0F];
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

TEST(WindowsText, ConvertsBothWaysAndKeepsALoneSurrogateDistinct) {
  EXPECT_EQ(wide_to_utf8(utf8_to_wide(kWideText)), kWideText);
  EXPECT_EQ(utf8_to_wide(kWideText).size(), 9u);  // seven single units and one pair
  const std::string lone = wide_to_utf8(std::wstring(1, wchar_t(0xD800)));
  EXPECT_EQ(lone, "\xED\xA0\x80");
  EXPECT_FALSE(is_valid_utf8(lone));
  // A path made from the text names the same file as the wide name would.
  EXPECT_EQ(path_from_utf8(kWideText).native(), utf8_to_wide(kWideText));
  EXPECT_EQ(path_to_utf8(path_from_utf8(kWideText)), kWideText);
}

TEST(WindowsEnvironment, ReadsVariablesAsUtf8AndTellsEmptyFromUnset) {
  const Environment& environment = system_environment();
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTORINE_TEST_WIDE", utf8_to_wide(kWideText).c_str()));
  EXPECT_EQ(environment.variable("VANTORINE_TEST_WIDE"), kWideText);
  // Longer than the first buffer.
  const std::wstring long_value(3000, L'x');
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTORINE_TEST_LONG", long_value.c_str()));
  EXPECT_EQ(environment.variable("VANTORINE_TEST_LONG"), std::string(3000, 'x'));
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTORINE_TEST_EMPTY", L""));
  EXPECT_EQ(environment.variable("VANTORINE_TEST_EMPTY"), std::string());
  ASSERT_TRUE(SetEnvironmentVariableW(L"VANTORINE_TEST_EMPTY", nullptr));
  EXPECT_EQ(environment.variable("VANTORINE_TEST_EMPTY"), std::nullopt);
  // A value Windows can hold but that is not text reads as unset, its raw bytes stay readable.
  ASSERT_TRUE(
      SetEnvironmentVariableW(L"VANTORINE_TEST_LONE", std::wstring(1, wchar_t(0xDC00)).c_str()));
  EXPECT_EQ(environment.variable("VANTORINE_TEST_LONE"), std::nullopt);
  EXPECT_EQ(environment.raw_variable("VANTORINE_TEST_LONE"), "\xED\xB0\x80");
  EXPECT_EQ(environment.raw_variable("A=B"), std::nullopt);
}

TEST(WindowsUserFolders, LocalAppDataIsTheVariableVerbatim) {
  ASSERT_TRUE(
      SetEnvironmentVariableW(L"LOCALAPPDATA", utf8_to_wide("C:\\Users\\" + kWideText).c_str()));
  EXPECT_EQ(local_app_data_folder(), path_from_utf8("C:\\Users\\" + kWideText));
  ASSERT_TRUE(SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr));
  EXPECT_EQ(local_app_data_folder(), std::nullopt);
}

TEST(WindowsSystemErrorText, IsTheSystemMessageAndTheDecimalCode) {
  for (int code : {int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED}, int{WSAEADDRINUSE}}) {
    const std::string text = system_error_text(code);
    const std::string suffix = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), suffix.size()) << text;
    EXPECT_TRUE(text.ends_with(suffix)) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(last_system_error_text(), system_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsOwnProcess, IdAndProgramPath) {
  EXPECT_EQ(current_process_id(), GetCurrentProcessId());
  auto path = current_program_path();
  ASSERT_TRUE(path) << path.error_text();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "platform_windows_system_tests.exe");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

TEST(WindowsRandom, FillsLargeAndSmallBuffersDifferently) {
  std::vector<std::uint8_t> a(100000), b(100000);
  ASSERT_TRUE(system_random().fill(a));
  ASSERT_TRUE(system_random().fill(b));
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<std::uint8_t>(a.size(), 0));
}

TEST(WindowsFileReplace, ReplacesWholeAndLeavesTheOldFileOnFailure) {
  TemporaryFolder folder;
  const std::filesystem::path target = folder.path() / path_from_utf8(kWideText + ".json");
  ASSERT_TRUE(replace_file_contents(target, "first"));
  EXPECT_EQ(file_bytes(target), "first");
  ASSERT_TRUE(replace_file_contents(target, std::string(200000, 'z')));
  EXPECT_EQ(file_bytes(target), std::string(200000, 'z'));
  // Only the target is left: no temporary file stays behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            1);

  // A target that is a folder cannot be replaced: an error, the folder stays, no leftovers.
  const std::filesystem::path blocked = folder.path() / "blocked";
  std::filesystem::create_directory(blocked);
  const Status refused = replace_file_contents(blocked, "never");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error_text().find("(os error "), std::string::npos) << refused.error_text();
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            2);
  // A missing folder is an error too.
  EXPECT_FALSE(replace_file_contents(folder.path() / "absent" / "file", "x"));
}

TEST(WindowsListeningSocket, ASecondListenerIsRefusedAndAStoppedPortBindsAgain) {
  auto first = open_listening_socket(false, 0);
  ASSERT_TRUE(first) << first.error_text();
  auto port = bound_port(*first);
  ASSERT_TRUE(port) << port.error_text();
  ASSERT_GT(*port, 0);
  // With SO_REUSEADDR Windows would hand the port to this second listener.
  auto second = open_listening_socket(false, *port);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error_text().ends_with("(os error 10048)")) << second.error_text();
  // Nor may a listener on all addresses take the same port.
  EXPECT_FALSE(open_listening_socket(true, *port));
  first->close();
  auto again = open_listening_socket(false, *port);
  ASSERT_TRUE(again) << again.error_text();
  EXPECT_TRUE(set_non_blocking(*again));
  EXPECT_EQ(bound_port(*again).value(), *port);
}

}  // namespace
}  // namespace vantorine::platform
