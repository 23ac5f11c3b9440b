// The desktop program's Windows services in one process, under Wine: the protected password, the
// single-instance mutex, new files, starting a child process, the LAN addresses, how a command
// line is quoted and how the update script is written for Windows PowerShell. Their
// process-level behaviour (the agent's job object, the detached helper, another user's copy) is
// desktop-services.sh's.
#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/adapter_addresses.h"
#include "platform/child_process.h"
#include "platform/new_file.h"
#include "platform/secret_protector.h"
#include "platform/single_instance.h"
#include "platform/update_script_host.h"
#include "platform/windows/system/wide_text.h"
#include "platform/windows/system/windows_child_process_support.h"

namespace vantorine::platform {
namespace {

namespace fs = std::filesystem;

// Copies the string's bytes one for one, so "ab" becomes {0x61, 0x62}.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The empty secret is run through the same checks as a real password and must round-trip to empty
// as well.
TEST(DataProtection, RoundTripsForItsUserAndRefusesDamage) {
  SecretProtector& protector = user_secret_protector();
  for (const std::string& plaintext : {std::string("Pässwort-2468"), std::string()}) {
    SCOPED_TRACE(plaintext);
    auto blob = protector.protect(bytes_of(plaintext));
    ASSERT_TRUE(blob) << blob.error_text();
    if (!plaintext.empty()) {
      // No run of the plaintext's bytes may appear inside the blob. The check is skipped for the
      // empty string, which std::search would find at the start of any blob.
      EXPECT_EQ(std::search(blob->begin(), blob->end(), plaintext.begin(), plaintext.end()),
                blob->end());
    }
    auto back = protector.unprotect(*blob);
    ASSERT_TRUE(back) << back.error_text();
    EXPECT_EQ(std::string(back->begin(), back->end()), plaintext);

    // The blob ends with its signature: a changed or missing byte there is refused.
    std::vector<std::uint8_t> damaged = *blob;
    // Flipping the lowest bit of the final byte is enough to be refused.
    damaged.back() ^= 0x01;
    EXPECT_FALSE(protector.unprotect(damaged));
    EXPECT_FALSE(protector.unprotect(std::vector<std::uint8_t>(blob->begin(), blob->end() - 1)));
  }
  // Bytes that were never protected, and an empty blob, are both refused.
  EXPECT_FALSE(protector.unprotect(bytes_of("not protected at all")));
  EXPECT_FALSE(protector.unprotect({}));
}

// Two claims in one process: the second reports AlreadyRunning and its lock holds nothing.
TEST(SingleInstanceMutex, OneHolderAtATimeAndFreedWithItsLastHandle) {
  SingleInstance first = claim_single_instance();
  ASSERT_EQ(first.outcome, SingleInstanceOutcome::Acquired);
  EXPECT_TRUE(first.lock.held());
  const SingleInstance second = claim_single_instance();
  EXPECT_EQ(second.outcome, SingleInstanceOutcome::AlreadyRunning);
  EXPECT_FALSE(second.lock.held());

  // The mutex is the program's own: no child process gets its handle.
  const HANDLE mutex = ::OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\Corvane.SingleInstance");
  ASSERT_NE(mutex, nullptr);
  ::CloseHandle(mutex);

  // Moving the lock moves the ownership with it. The moved-from lock releases nothing, so the name
  // stays taken until the moved-to lock is replaced by an empty one.
  SingleInstanceLock moved = std::move(first.lock);
  EXPECT_EQ(claim_single_instance().outcome, SingleInstanceOutcome::AlreadyRunning);
  moved = SingleInstanceLock();
  EXPECT_EQ(claim_single_instance().outcome, SingleInstanceOutcome::Acquired);
}

// The folder name is made from the process id and the tick count, so runs at different times or in
// different processes get different folders. The destructor removes the folder and its contents
// and ignores any error, so cleanup never throws.
class TemporaryFolder {
 public:
  TemporaryFolder() {
    wchar_t base[MAX_PATH];
    ::GetTempPathW(MAX_PATH, base);
    path_ = fs::path(base) / (L"corvane-services-" + std::to_wstring(::GetCurrentProcessId()) +
                              L"-" + std::to_wstring(::GetTickCount64()));
    fs::create_directories(path_);
  }
  ~TemporaryFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// 200,000 'x' bytes plus "end" make the 200,003 bytes checked once the file is closed.
TEST(NewFileOnWindows, CreatesOnlyWhatIsNotThereAndWritesEveryByte) {
  TemporaryFolder folder;
  // A name outside the ANSI code page: paths reach the system as UTF-16.
  const fs::path path = folder.path() / vantorine::path_from_utf8("installer-安装.exe.part");
  {
    auto file = NewFile::create(path);
    ASSERT_TRUE(file) << file.error_text();
    ASSERT_TRUE(file->write_all(std::string(200'000, 'x')));
    ASSERT_TRUE(file->write_all(std::string_view("end")));
    EXPECT_TRUE(file->flush_to_disk());
    EXPECT_TRUE(file->close());
  }
  EXPECT_EQ(fs::file_size(path), 200'003u);
  // A file left by an earlier attempt is neither reused nor truncated.
  auto again = NewFile::create(path);
  ASSERT_FALSE(again);
  // Error 80 is the Windows code for a file that already exists. The size check that follows shows
  // the existing file kept every byte.
  EXPECT_NE(again.error_text().find("(os error 80)"), std::string::npos) << again.error_text();
  EXPECT_EQ(fs::file_size(path), 200'003u);
  // A missing parent folder makes the create fail; no folders are made for it.
  EXPECT_FALSE(NewFile::create(folder.path() / "missing" / "file"));
}

// The agent's stand-in, built beside this test.
fs::path stand_in_folder() {
  // The folder of this test's own executable.
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(std::wstring(self, length)).parent_path();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ChildProcessOnWindows, ABareNameIsFoundOnTheChildsPathAndStopEndsAWaitingRead) {
  TemporaryFolder record;
  ChildProcessRequest request;
  request.program = "agent-stand-in";  // found as agent-stand-in.exe
  request.arguments = {"entry file.js"};
  request.working_folder = record.path();
  request.environment = {"Path=C:\\nowhere;" + path_to_utf8(stand_in_folder()),
                         "CORVANE_TEST_RECORD_DIR=" + path_to_utf8(record.path()),
                         "ACCESS_PASSWORD=Pässwort"};
  auto child = system_child_processes().start(request);
  ASSERT_TRUE(child) << child.error().reason;
  std::unique_ptr<ChildOutput> output = (*child)->take_output();
  std::unique_ptr<ChildOutput> errors = (*child)->take_error_output();
  ASSERT_TRUE(output && errors);
  // Each stream can be taken once, and a second take returns nothing.
  EXPECT_FALSE((*child)->take_output());

  std::string line;
  char buffer[256];
  // Reads until the first line end. A read of 0 bytes would mean the stream ended before the
  // status line, so it fails the test.
  while (line.find('\n') == std::string::npos) {
    auto got = output->read(buffer, sizeof buffer);
    ASSERT_TRUE(got && *got > 0);
    line.append(buffer, *got);
  }
  EXPECT_EQ(line.rfind("CORVANE_STATUS {\"online\":true", 0), 0u) << line;
  // The argument containing a blank must arrive as a single argument.
  EXPECT_EQ(read_text(record.path() / "agent-arguments"), "entry file.js");
  EXPECT_NE(read_text(record.path() / "agent-environment").find("ACCESS_PASSWORD=Pässwort\n"),
            std::string::npos);

  // The error stream has said its one line; the next read waits until the stop ends it.
  std::string said;
  while (said.find('\n') == std::string::npos) {
    auto got = errors->read(buffer, sizeof buffer);
    ASSERT_TRUE(got && *got > 0);
    said.append(buffer, *got);
  }
  auto waiting =
      std::async(std::launch::async, [&] { return errors->read(buffer, sizeof buffer); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  (*child)->stop();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const Result<std::size_t> ended = waiting.get();
  EXPECT_TRUE(!ended || *ended == 0);
}

TEST(ChildProcessOnWindows, WhatCannotBeStartedIsRefusedAsNotStarted) {
  const std::string path_row = "Path=" + path_to_utf8(stand_in_folder());
  struct Case {
    const char* name;
    std::string program;
    std::string argument;
  };
  // All three must fail before any process exists and be reported as NotStarted.
  const Case cases[] = {
      {"a name on no folder of the path", "no-such-program", "x"},
      {"a missing file", "C:\\missing\\program.exe", "x"},
      {"an argument that is not UTF-8", "agent-stand-in", "\xFF"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ChildProcessRequest request;
    request.program = test.program;
    request.arguments = {test.argument};
    request.environment = {path_row};
    auto child = system_child_processes().start(request);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().failure, ChildStartFailure::NotStarted);
  }
}

TEST(LanAddresses, NoLoopbackAddressIsListed) {
  for (const Ipv4Address& address : system_adapter_addresses().ipv4_addresses()) {
    EXPECT_NE(address[0], 127) << int(address[0]) << "." << int(address[1]) << "."
                               << int(address[2]) << "." << int(address[3]);
  }
}

// Each argument must come back from the C runtime's own parser exactly as it went in.
TEST(CommandLine, EveryArgumentComesBackAsItWasGiven) {
  // Each entry needs different quoting. "C:\folder with blank\" must be written as "C:\folder with
  // blank\\" so its last backslash does not escape the closing quote. The empty string needs a
  // pair of quotes, a lone quote mark needs escaping, and doubled backslashes before a quote need
  // to be doubled again.
  const std::vector<std::wstring> arguments = {
      L"plain",
      L"",
      L"with blank",
      L"tab\there",
      L"say \"hi\"",
      L"C:\\folder with blank\\",
      L"C:\\folder\\",
      L"back\\\\\"quote",
      L"\\\\server\\share\\x",
      L"-PlanPath",
      L"C:\\Users\\名前\\AppData\\Local\\Corvane\\updates\\0.1.4-00ff\\plan.json",
      L"\"",
      L"\\"};
  // The program path goes first, as it does on a real command line, because the parser reads the
  // first token by its own rules.
  std::vector<std::wstring> parts{L"C:\\Windows\\System32\\program.exe"};
  parts.insert(parts.end(), arguments.begin(), arguments.end());
  const std::wstring line = windows::command_line(parts);
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  ASSERT_EQ(count, static_cast<int>(parts.size())) << wide_to_utf8(line);
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(std::wstring(parsed[i]), parts[static_cast<std::size_t>(i)]) << wide_to_utf8(line);
  }
  ::LocalFree(parsed);
  // A plain word is left unquoted, and an empty argument becomes two quote marks.
  EXPECT_EQ(windows::quoted_argument(L"plain"), L"plain");
  EXPECT_EQ(windows::quoted_argument(L""), L"\"\"");
}

TEST(CommandLine, TextThatIsNotUtf8IsRefused) {
  // 0xC3 is a lead byte with nothing after it. ED A0 80 would encode U+D800, a surrogate, which
  // UTF-8 does not allow. Empty input gives an empty wide string, not a refusal.
  EXPECT_EQ(windows::wide_from_utf8("Pässwort"), std::optional<std::wstring>(L"P\u00e4sswort"));
  EXPECT_FALSE(windows::wide_from_utf8("\xC3"));
  EXPECT_FALSE(windows::wide_from_utf8("\xED\xA0\x80"));  // a surrogate
  EXPECT_EQ(windows::wide_from_utf8(""), std::optional<std::wstring>(L""));
}

// Exactly one byte order mark is put in front and each LF becomes CR LF. Text that already has the
// mark and CR LF comes out unchanged, not doubled.
TEST(UpdateScriptForPowerShell, OneByteOrderMarkAndCrLfLineEnds) {
  const auto written = [](std::string_view text) {
    const std::vector<std::uint8_t> bytes = update_script_file_bytes(
        std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
    return std::string(bytes.begin(), bytes.end());
  };
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(written("a\nb\n"), bom + "a\r\nb\r\n");
  // A copy that already has them (a checkout with CR LF) is written the same way.
  EXPECT_EQ(written(bom + "a\r\nb\r\n"), bom + "a\r\nb\r\n");
  EXPECT_EQ(written("no line end"), bom + "no line end");
  EXPECT_EQ(update_script_file_name(), "apply-update.ps1");
}

// The program is built from SystemRoot rather than looked up on Path. The paths with non-ASCII
// names are passed through as UTF-8 after -File and -PlanPath.
TEST(UpdateScriptForPowerShell, WindowsPowerShellRunsItHiddenWithThePlan) {
  const UpdateScriptCommand command =
      update_script_command(vantorine::path_from_utf8("C:\\Users\\名前\\cache\\apply-update.ps1"),
                            vantorine::path_from_utf8("C:\\Users\\名前\\cache\\plan.json"));
  wchar_t root[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"SystemRoot", root, MAX_PATH);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(command.program, fs::path(std::wstring(root, length)) / "System32" /
                                 "WindowsPowerShell" / "v1.0" / "powershell.exe");
  EXPECT_EQ(command.arguments,
            (std::vector<std::string>{"-NoLogo", "-NoProfile", "-NonInteractive",
                                      "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                                      "-File", "C:\\Users\\名前\\cache\\apply-update.ps1",
                                      "-PlanPath", "C:\\Users\\名前\\cache\\plan.json"}));
}

}  // namespace
}  // namespace vantorine::platform
