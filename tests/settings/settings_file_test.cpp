// The saved preferences file: where it lies, its exact bytes, the stop's merge, the read rules
// the start-up applies, and the write's failures. The password protection is the scripted one
// here (the real protector has its own tests).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/doubles/scripted_secret_protector.h"
#include "settings/private_user.h"
#include "settings/settings_file.h"

namespace corvane {
namespace {

using testing::file_bytes;
using testing::PrivateUserEnvironment;
using testing::write_bytes;

std::string as_text(const vantorine::platform::SecretBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What the scripted protector makes of a password, as hexadecimal text.
std::string scripted_hex(std::string_view password) {
  vantorine::platform::ScriptedSecretProtector protector;
  auto blob = protector.protect(
      std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()));
  return hex_text(*blob);
}

TEST(SettingsPath, FollowsTheLocalDataFolder) {
  PrivateUserEnvironment user;
  struct Case {
    const char* local_app_data;  // nullptr: unset
    const char* data_home;
    const char* home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/data/local", "/xdg", "/home/u", "/data/local/Corvane/settings.json"},
      {"", "/xdg", "/home/u", "Corvane/settings.json"},
      {"relative", nullptr, "/home/u", "relative/Corvane/settings.json"},
      {nullptr, "/xdg", "/home/u", "/xdg/Corvane/settings.json"},
      {nullptr, "xdg-relative", "/home/u", "/home/u/.local/share/Corvane/settings.json"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/Corvane/settings.json"},
      {nullptr, nullptr, "", std::nullopt},
      {nullptr, nullptr, nullptr, std::nullopt},
  };
  for (const auto& test : cases) {
    const auto set = [](const char* name, const char* value) {
      if (value != nullptr) {
        setenv(name, value, 1);
      } else {
        unsetenv(name);
      }
    };
    set("LOCALAPPDATA", test.local_app_data);
    set("XDG_DATA_HOME", test.data_home);
    set("HOME", test.home);
    const auto path = settings_path();
    ASSERT_EQ(path.has_value(), test.expected.has_value());
    if (path) {
      EXPECT_EQ(path->string(), *test.expected);
    }
  }
}

TEST(SettingsWrite, StartWritesSixMembersInTheFileFormat) {
  PrivateUserEnvironment user;
  vantorine::platform::ScriptedSecretProtector protector;
  const auto path = settings_path();
  ASSERT_TRUE(path);

  auto forgotten = start_preferences({"nvidia", 45, false, "secret"}, protector);
  ASSERT_TRUE(forgotten);
  ASSERT_TRUE(write_settings(*path, *forgotten));
  EXPECT_EQ(file_bytes(*path),
            "{\n"
            "  \"encoder\": \"nvidia\",\n"
            "  \"fps\": 45,\n"
            "  \"protectedPassword\": null,\n"
            "  \"rememberPassword\": false,\n"
            "  \"resumeSharing\": true,\n"
            "  \"version\": 3\n"
            "}");
  EXPECT_EQ(protector.protect_calls, 0);
  struct stat info {};
  ASSERT_EQ(stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto remembered = start_preferences({"auto", 30, true, "pässword"}, protector);
  ASSERT_TRUE(remembered);
  ASSERT_TRUE(write_settings(*path, *remembered));
  EXPECT_EQ(file_bytes(*path),
            "{\n"
            "  \"encoder\": \"auto\",\n"
            "  \"fps\": 30,\n"
            "  \"protectedPassword\": \"" +
                scripted_hex("pässword") +
                "\",\n"
                "  \"rememberPassword\": true,\n"
                "  \"resumeSharing\": true,\n"
                "  \"version\": 3\n"
                "}");
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path->parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SettingsWrite, FailedProtectionWritesNothing) {
  PrivateUserEnvironment user;
  vantorine::platform::ScriptedSecretProtector protector;
  protector.fail_protect = true;
  const auto value = start_preferences({"auto", 30, true, "pw"}, protector);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error_text(), "Windows 用户密码保护失败");
}

TEST(SettingsWrite, StopKeepsMembersAndSetsTwo) {
  struct Case {
    const char* name;
    std::optional<std::string> previous;  // absent: no file
    std::string expected;
  };
  const std::string two_members = "{\n  \"resumeSharing\": false,\n  \"version\": 3\n}";
  const std::string big = "{\"pad\": \"" + std::string(65536, 'x') + "\"}";
  const Case cases[] = {
      {"no file", std::nullopt, two_members},
      {"array", "[1, 2]", two_members},
      {"not JSON", "{\"fps\": ", two_members},
      {"too large", big, two_members},
      {"extra members",
       R"({"zeta": [1, {"b": 2}], "fps": 45.0, "version": 2, "resumeSharing": true, "encoder": "intel"})",
       "{\n"
       "  \"encoder\": \"intel\",\n"
       "  \"fps\": 45.0,\n"
       "  \"resumeSharing\": false,\n"
       "  \"version\": 3,\n"
       "  \"zeta\": [\n"
       "    1,\n"
       "    {\n"
       "      \"b\": 2\n"
       "    }\n"
       "  ]\n"
       "}"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PrivateUserEnvironment user;
    if (test.previous) write_bytes(user.settings_file(), *test.previous);
    ASSERT_TRUE(merge_stop_preferences(settings_path()));
    EXPECT_EQ(file_bytes(user.settings_file()), test.expected);
  }
}

// The stop's merge keeps what another writer put in the file and writes it pretty-printed, which
// can make a file the reader refuses (over 65,536 bytes) out of one it read: every preference and
// the remembered password would be lost at the next start.
TEST(SettingsWrite, StopNeverWritesAFileTheReaderRefuses) {
  const std::string password_hex = scripted_hex("kept secret");
  const std::string known =
      R"("encoder":"intel","fps":45,"rememberPassword":true,"resumeSharing":true,"version":3,)"
      R"("protectedPassword":")" +
      password_hex + "\"";
  // 21,000 array elements: about 42 KB compact, about 147 KB pretty-printed.
  std::string ones = "[";
  for (int i = 0; i < 21000; ++i) ones += i == 0 ? "1" : ",1";
  ones += "]";
  // An extra text member sized so that the merged file is `size` bytes once written.
  const auto padded_to = [&](std::size_t size) {
    nlohmann::json merged = nlohmann::json::parse("{" + known + R"(,"pad":""})");
    merged["resumeSharing"] = false;
    const std::size_t empty = settings_text(merged)->size();
    return "{" + known + R"(,"pad":")" + std::string(size - empty, 'x') + "\"}";
  };
  struct Case {
    const char* name;
    std::string previous;
    bool keeps_unknown;   // the extra member survives
    bool keeps_password;  // the known members survive
  };
  const Case cases[] = {
      {"a large extra array", "{" + known + R"(,"zeta":)" + ones + "}", false, true},
      {"exactly the limit once written", padded_to(65536), true, true},
      {"one byte more", padded_to(65537), false, true},
      {"a known member too large itself", R"({"fps":45,"encoder":)" + ones + "}", false, false},
  };
  vantorine::platform::ScriptedSecretProtector protector;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PrivateUserEnvironment user;
    write_bytes(user.settings_file(), test.previous);
    ASSERT_LE(test.previous.size(), 65536u);
    ASSERT_TRUE(read_settings(user.settings_file())) << "the file before the stop is readable";
    ASSERT_TRUE(merge_stop_preferences(settings_path()));

    EXPECT_LE(std::filesystem::file_size(user.settings_file()), 65536u);
    const auto after = read_settings(user.settings_file());
    ASSERT_TRUE(after) << "the file the stop wrote is readable";
    EXPECT_EQ((*after)["resumeSharing"], false);
    EXPECT_EQ((*after)["version"], 3);
    EXPECT_EQ(after->contains("zeta") || after->contains("pad"), test.keeps_unknown);
    const SavedPreferences saved = saved_preferences(after, protector);
    EXPECT_FALSE(saved.resume_sharing);
    if (test.keeps_password) {
      EXPECT_EQ(saved.encoder_word, "intel");
      EXPECT_EQ(saved.fps, 45u);
      EXPECT_EQ(saved.password, "kept secret");
    } else {
      EXPECT_EQ(*after, nlohmann::json::parse(R"({"resumeSharing":false,"version":3})"));
    }
  }
}

TEST(SettingsWrite, ATextOverTheReadLimitIsNotWritten) {
  PrivateUserEnvironment user;
  const std::string before = "{\n  \"version\": 3\n}";
  write_bytes(user.settings_file(), before);
  const nlohmann::json value = {{"pad", std::string(65536, 'x')}};
  EXPECT_EQ(write_settings(user.settings_file(), value).error_text(), "无法保存用户设置");
  EXPECT_EQ(file_bytes(user.settings_file()), before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user.settings_file().parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

// A write that was killed between creating its temporary and the rename leaves the temporary
// behind; the next write removes those of its own name pattern and nothing else.
TEST(SettingsWrite, RemovesTemporariesThatInterruptedWritesLeft) {
  PrivateUserEnvironment user;
  const auto folder = user.settings_file().parent_path();
  std::filesystem::create_directories(folder);
  const std::vector<std::string> stale = {"settings.json.tmp-abc123", "settings.json.tmp-ZZ9zz0",
                                          "settings.json.tmp-000000"};
  const std::vector<std::string> others = {
      "settings.json.tmp-abc12",    // five characters
      "settings.json.tmp-abc1234",  // seven
      "settings.json.tmp-ab_123",   // not a letter or digit
      "other.json.tmp-abc123",      // another file's
      "settings.json.bak",
  };
  for (const auto& name : stale) write_bytes(folder / name, "{\"fill\": \"half");
  for (const auto& name : others) write_bytes(folder / name, "kept");
  std::filesystem::create_directory(folder / "settings.json.tmp-dir123");  // not a file

  ASSERT_TRUE(write_settings(user.settings_file(), nlohmann::json{{"version", 3}}));
  for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
  for (const auto& name : others) EXPECT_EQ(file_bytes(folder / name), "kept") << name;
  EXPECT_TRUE(std::filesystem::is_directory(folder / "settings.json.tmp-dir123"));
  EXPECT_EQ(file_bytes(user.settings_file()), "{\n  \"version\": 3\n}");
}

TEST(SettingsWrite, NoPathWritesNothing) {
  PrivateUserEnvironment user;
  unsetenv("LOCALAPPDATA");
  unsetenv("HOME");
  EXPECT_FALSE(settings_path());
  EXPECT_TRUE(merge_stop_preferences(settings_path()));
}

TEST(SettingsWrite, FailuresAreTheirTexts) {
  PrivateUserEnvironment user;
  const nlohmann::json value = {{"version", 3}};
  EXPECT_EQ(write_settings("settings.json", value).error_text(), "用户设置路径无效");

  write_bytes(user.root() / "blocker", "a file where a folder should be");
  EXPECT_EQ(write_settings(user.root() / "blocker/Corvane/settings.json", value).error_text(),
            "无法创建用户设置目录");

  // The file's name taken by a folder: the rename fails, and no temporary file stays behind.
  std::filesystem::create_directories(user.root() / "taken/settings.json/inside");
  EXPECT_EQ(write_settings(user.root() / "taken/settings.json", value).error_text(),
            "无法保存用户设置");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(user.root() / "taken"),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(SettingsRead, SizeLimitIsInclusive) {
  PrivateUserEnvironment user;
  const std::string head = "{\"fps\": 45}";
  for (const std::size_t size : {std::size_t{65536}, std::size_t{65537}}) {
    write_bytes(user.settings_file(), head + std::string(size - head.size(), ' '));
    ASSERT_EQ(std::filesystem::file_size(user.settings_file()), size);
    const auto value = read_settings(user.settings_file());
    EXPECT_EQ(value.has_value(), size == 65536) << size;
  }
  EXPECT_FALSE(read_settings(user.root() / "missing.json"));
  EXPECT_FALSE(read_settings(user.root()));  // a folder
}

// Anything but a regular file at the path counts as unreadable, at once: a FIFO without a writer
// would otherwise hold the start-up for ever, before any window shows.
TEST(SettingsRead, ANonRegularFileIsUnreadableWithoutWaiting) {
  PrivateUserEnvironment user;
  const auto path = user.settings_file();
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

  std::promise<std::optional<nlohmann::json>> result;
  auto read = result.get_future();
  std::thread reader([&] { result.set_value(read_settings(path)); });
  const bool answered = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    // A writer lets the blocked open go on, so that the thread can be joined.
    const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  reader.join();
  ASSERT_TRUE(answered) << "reading a FIFO waited for a writer";
  EXPECT_FALSE(read.get());

  // The start-up takes its defaults; a stop replaces the FIFO by a file of the two members.
  vantorine::platform::ScriptedSecretProtector protector;
  EXPECT_EQ(saved_preferences(read_settings(path), protector).fps, 30u);
  ASSERT_TRUE(merge_stop_preferences(path));
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  EXPECT_EQ(file_bytes(path), "{\n  \"resumeSharing\": false,\n  \"version\": 3\n}");

  // A link to a device counts as unreadable too.
  std::filesystem::remove(path);
  std::filesystem::create_symlink("/dev/zero", path);
  EXPECT_FALSE(read_settings(path));
}

// A saved resume counts only from a file that can still be written: the check answers at once
// for anything that is not a regular file (a FIFO without a reader would hold the start-up).
TEST(SettingsRead, AResumeCountsOnlyFromAWritableRegularFile) {
  PrivateUserEnvironment user;
  const auto path = user.settings_file();
  std::filesystem::create_directories(path.parent_path());
  EXPECT_FALSE(saved_resume_counts(path));  // missing
  write_bytes(path, R"({"resumeSharing":true})");
  EXPECT_TRUE(saved_resume_counts(path));
  EXPECT_EQ(file_bytes(path), R"({"resumeSharing":true})") << "the check changes nothing";
  EXPECT_FALSE(saved_resume_counts(path.parent_path()));  // a folder

  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  auto checked = std::async(std::launch::async, [&] { return saved_resume_counts(path); });
  const bool answered = checked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    // A reader lets the blocked open go on, so that the task can end.
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    if (reader >= 0) ::close(reader);
  }
  ASSERT_TRUE(answered) << "the check waited for a reader";
  EXPECT_FALSE(checked.get());
}

TEST(SettingsRead, StartUpRulesTable) {
  const std::string hex = scripted_hex("mot de passe");
  std::string upper_hex = hex;
  for (char& digit : upper_hex) digit = static_cast<char>(std::toupper(digit));
  const std::string not_utf8 = scripted_hex("\xff\xfe");
  const std::string longest_hex = scripted_hex(std::string(16383, 'a'));  // 32,768 digits
  struct Expect {
    std::string encoder_word = "auto";
    std::uint32_t fps = 30;
    bool remember = false;
    std::string password;
    bool resume = false;
  };
  struct Case {
    const char* name;
    std::string file;
    Expect expected;
  };
  const Case cases[] = {
      {"all members",
       R"({"encoder":"intel","fps":45,"rememberPassword":true,"protectedPassword":")" + hex +
           R"(","resumeSharing":true,"version":3})",
       {"intel", 45, true, "mot de passe", true}},
      {"byte order mark", "\xEF\xBB\xBF{\"fps\":45,\"resumeSharing\":true}", {}},
      {"not JSON", "{\"fps\":45,", {}},
      {"array", "[45]", {}},
      {"deeply nested", std::string(200, '[') + std::string(200, ']'), {}},
      {"fps 45.0", R"({"fps":45.0})", {}},
      {"fps text", R"({"fps":"45"})", {}},
      {"fps 1", R"({"fps":1})", {"auto", 1}},
      {"fps 60", R"({"fps":60})", {"auto", 60}},
      {"fps 0", R"({"fps":0})", {}},
      {"fps 61", R"({"fps":61})", {}},
      {"fps 90", R"({"fps":90})", {}},
      {"fps negative", R"({"fps":-45})", {}},
      {"fps 30.5", R"({"fps":30.5})", {}},
      {"fps huge", R"({"fps":18446744073709551616})", {}},
      {"encoder word kept for the caller", R"({"encoder":"NVIDIA"})", {"NVIDIA"}},
      {"encoder not text", R"({"encoder":1})", {}},
      {"remember as text", R"({"rememberPassword":"true","protectedPassword":")" + hex + "\"}", {}},
      {"password without remember", R"({"protectedPassword":")" + hex + "\"}", {}},
      {"upper-case hexadecimal",
       R"({"rememberPassword":true,"protectedPassword":")" + upper_hex + "\"}",
       {"auto", 30, true, "mot de passe"}},
      {"odd length",
       R"({"rememberPassword":true,"resumeSharing":true,"protectedPassword":")" + hex + "0\"}",
       {"auto", 30, true, "", true}},
      {"not hexadecimal",
       R"({"rememberPassword":true,"resumeSharing":true,"protectedPassword":"g)" + hex.substr(1) +
           "\"}",
       {"auto", 30, true, "", true}},
      {"longest",
       R"({"rememberPassword":true,"protectedPassword":")" + longest_hex + "\"}",
       {"auto", 30, true, std::string(16383, 'a')}},
      {"too long",
       R"({"rememberPassword":true,"protectedPassword":"c5)" + std::string(32768, '0') + "\"}",
       {"auto", 30, true, ""}},
      {"not unprotectable",
       R"({"rememberPassword":true,"protectedPassword":"00)" + hex + "\"}",
       {"auto", 30, true, ""}},
      {"not UTF-8",
       R"({"rememberPassword":true,"protectedPassword":")" + not_utf8 + "\"}",
       {"auto", 30, true, ""}},
      {"null password",
       R"({"rememberPassword":true,"protectedPassword":null})",
       {"auto", 30, true, ""}},
      {"resume as number", R"({"resumeSharing":1})", {}},
      // JSON is UTF-8 text: a file with other bytes is not read at all, so no password that
      // could never log in, and no resume, comes from it.
      {"bytes that are not UTF-8", "{\"resumeSharing\":true,\"encoder\":\"intel\xff\"}", {}},
  };
  vantorine::platform::ScriptedSecretProtector protector;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PrivateUserEnvironment user;
    write_bytes(user.settings_file(), test.file);
    const SavedPreferences saved =
        saved_preferences(read_settings(user.settings_file()), protector);
    EXPECT_EQ(saved.encoder_word, test.expected.encoder_word);
    EXPECT_EQ(saved.fps, test.expected.fps);
    EXPECT_EQ(saved.remember_password, test.expected.remember);
    EXPECT_EQ(saved.password, test.expected.password);
    EXPECT_EQ(saved.resume_sharing, test.expected.resume);
  }
}

TEST(SettingsRead, HexadecimalRules) {
  EXPECT_EQ(hex_text(std::vector<std::uint8_t>{0x00, 0xAB, 0x7f}), "00ab7f");
  EXPECT_EQ(as_text(*bytes_from_hex("4a4B")), "JK");
  EXPECT_EQ(as_text(*bytes_from_hex("")), "");
  for (const char* bad : {"4", "4g", " 4a", "+1", "0x"}) EXPECT_FALSE(bytes_from_hex(bad)) << bad;
}

}  // namespace
}  // namespace corvane
