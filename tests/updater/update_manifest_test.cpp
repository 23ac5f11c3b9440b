/*
 * Tests the update-manifest checks through their entry points. parse_version and check_sha256_text
 * are tested alone. judge_manifest gets JSON text built from one valid manifest that each test
 * changes in one place. check_for_update runs against a scripted HTTPS fetcher that returns a
 * canned response for each address. The cases treat 0.1.3 as the running release, so a test gets
 * NoNewerRelease or AvailableUpdate just from the version it writes. Failures are compared by
 * exact message text, which failure_of reads out of the outcome variant.
 */
#include "updater/update_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/doubles/scripted_https_fetcher.h"
#include "updater/update_check.h"
#include "updater/update_host.h"

namespace corvane {
namespace {

using nlohmann::ordered_json;

// Built from update_host() so the default installer address is on the one host the checks accept;
// the file name after it is only path text.
std::string installer_url() {
  return "https://" + std::string(update_host()) + "/releases/Corvane-0.1.4-setup.exe";
}

// ordered_json keeps keys in insertion order, so dump() gives a fixed text that ends in the
// closing brace, which the duplicate-field cases rely on when they splice text in before it.
// Sixty-four 'a' characters pass the digest check and 1048576 lies inside the allowed size range.
ordered_json manifest(const std::string& version = "0.1.4") {
  return ordered_json{
      {"schemaVersion", 1},
      {"product", "Corvane"},
      {"platform", "windows-x64"},
      {"channel", "experimental"},
      {"variant", "gpu-nv12-v1-fmp4-no-jpeg"},
      {"version", version},
      {"displayVersion", "Corvane 0.1.4"},
      {"notes", "修复了若干问题"},
      {"installer",
       {{"url", installer_url()}, {"sha256", std::string(64, 'a')}, {"bytes", 1048576}}}};
}

// Gives a marker text when the outcome is not a CheckFailure, so an EXPECT_EQ on a message also
// fails when the check unexpectedly succeeded, and the marker shows that in the output.
std::string failure_of(const UpdateCheckOutcome& outcome) {
  const auto* failed = std::get_if<CheckFailure>(&outcome);
  return failed == nullptr ? "(no failure)" : failed->message;
}

// Missing parts become zero and leading zeros are read as a number: "65535.0007.1.2" gives {65535,
// 7, 1, 2}, while 65536 and 70000 are over the sixteen-bit top of 65535 and are refused.
TEST(ParseVersion, ReadsOneToFourSixteenBitNumbers) {
  EXPECT_EQ(parse_version("1.2"), parse_version("1.2.0.0"));
  EXPECT_EQ(parse_version("1.2"), (ReleaseVersion{1, 2, 0, 0}));
  EXPECT_EQ(parse_version("0.1.3"), (ReleaseVersion{0, 1, 3, 0}));
  EXPECT_EQ(parse_version("65535.0007.1.2"), (ReleaseVersion{65535, 7, 1, 2}));
  EXPECT_EQ(parse_version("7"), (ReleaseVersion{7, 0, 0, 0}));
  // Each refused text breaks one rule: an empty part, a sign, a fifth part, a value over 65535,
  // blanks at either end, a suffix, a letter, or digits outside ASCII.
  for (const char* refused : {"1.2.", "1..2", "+1.2", "1.2.3.4.5", "70000", "65536", "", ".",
                              "1.-2", " 1.2", "1.2 ", "0.1.3-beta", "1.x", "١.٢"}) {
    EXPECT_FALSE(parse_version(refused).has_value()) << refused;
  }
}

TEST(CheckSha256Text, WantsExactlySixtyFourHexadecimalDigitsOfEitherCase) {
  EXPECT_TRUE(check_sha256_text(std::string(64, 'a')).ok());
  EXPECT_TRUE(check_sha256_text(std::string(32, 'F') + std::string(32, '9')).ok());
  // Too short, too long, a non-hex letter and the empty text all give the same message, so the
  // caller cannot tell them apart.
  for (const std::string& refused :
       {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()}) {
    EXPECT_EQ(check_sha256_text(refused).error_text(), "安装包 SHA-256 无效");
  }
}

TEST(JudgeManifest, ComparesTheManifestVersionWithTheRunningRelease) {
  struct Case {
    const char* version;
    bool newer;
  };
  for (const Case& c :
       {Case{"0.1.3", false}, Case{"0.1.3.0", false}, Case{"0.1.2.9", false}, Case{"0.0.99", false},
        Case{"0.1.4", true}, Case{"0.2", true}, Case{"1", true}, Case{"0.1.3.1", true}}) {
    SCOPED_TRACE(c.version);
    UpdateCheckOutcome outcome = judge_manifest(manifest(c.version).dump());
    if (c.newer) {
      ASSERT_TRUE(std::holds_alternative<AvailableUpdate>(outcome)) << failure_of(outcome);
      EXPECT_EQ(std::get<AvailableUpdate>(outcome).version, c.version);
    } else {
      EXPECT_TRUE(std::holds_alternative<NoNewerRelease>(outcome)) << failure_of(outcome);
    }
  }
  // An unparseable version is a failure, not a NoNewerRelease.
  EXPECT_EQ(failure_of(judge_manifest(manifest("0.1.3-beta").dump())), "更新清单版本号无效");
}

TEST(JudgeManifest, ANewerReleaseCarriesItsInstallerAndDisplayTexts) {
  UpdateCheckOutcome outcome = judge_manifest(manifest().dump());
  ASSERT_TRUE(std::holds_alternative<AvailableUpdate>(outcome)) << failure_of(outcome);
  const AvailableUpdate& update = std::get<AvailableUpdate>(outcome);
  EXPECT_EQ(update, (AvailableUpdate{"0.1.4", "Corvane 0.1.4", "修复了若干问题", installer_url(),
                                     std::string(64, 'a'), 1048576}));
}

// Every wrong value gives one shared message, so the failure does not say which field differs. The
// product case changes only letter case, which shows the comparison is case-sensitive.
TEST(JudgeManifest, RefusesEachSchemaFieldThatIsNotOurs) {
  const std::pair<const char*, ordered_json> wrong[] = {
      {"schemaVersion", 2},  {"product", "corvane"},     {"platform", "windows-arm64"},
      {"channel", "stable"}, {"variant", "gpu-nv12-v2"},
  };
  for (const auto& [key, value] : wrong) {
    SCOPED_TRACE(key);
    ordered_json changed = manifest();
    changed[key] = value;
    EXPECT_EQ(failure_of(judge_manifest(changed.dump())),
              "更新清单的格式版本、产品、平台、渠道或构建分支不匹配");
  }
}

TEST(JudgeManifest, ReadsStrictlyAndNamesTheReadersError) {
  const std::string valid = manifest().dump();
  struct Case {
    std::string body;
    const char* description;  // what follows "更新清单格式无效: "
  };
  ordered_json missing = manifest();
  missing.erase("channel");
  ordered_json missing_bytes = manifest();
  missing_bytes["installer"].erase("bytes");
  ordered_json wrong_type = manifest();
  wrong_type["schemaVersion"] = "1";
  ordered_json too_wide = manifest();
  // 4294967296 (2^32) is a whole number, yet it must be refused as out of range.
  too_wide["schemaVersion"] = 4294967296;
  ordered_json negative = manifest();
  negative["installer"]["bytes"] = -1;
  ordered_json fraction = manifest();
  fraction["installer"]["bytes"] = 1.5;
  ordered_json not_object = manifest();
  not_object["installer"] = "x";
  ordered_json display_number = manifest();
  display_number["displayVersion"] = 4;
  // Only the start of the message is matched: a fixed prefix plus the reader's description, so
  // position details after it may vary. The second body drops the final brace of a valid manifest
  // to append a second top-level "notes". "[1]" is valid JSON of the wrong shape.
  const Case cases[] = {
      {R"({"schemaVersion":1,"schemaVersion":1})", "duplicate field `schemaVersion`"},
      {valid.substr(0, valid.size() - 1) + R"(,"notes":"again"})", "duplicate field `notes`"},
      {valid + " x", "trailing characters"},
      {valid + "{}", "trailing characters"},
      {"[1]", "invalid type"},
      {missing.dump(), "missing field `channel`"},
      {missing_bytes.dump(), "missing field `bytes`"},
      {wrong_type.dump(), "invalid type"},
      {too_wide.dump(), "invalid"},
      {negative.dump(), "invalid"},
      {fraction.dump(), "invalid"},
      {not_object.dump(), "invalid type"},
      {display_number.dump(), "invalid type"},
      {"{", "EOF while parsing"},
      {"", "EOF while parsing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string text = failure_of(judge_manifest(c.body));
    EXPECT_TRUE(text.starts_with(std::string("更新清单格式无效: ") + c.description)) << text;
  }
  // A repeated key inside the installer entry is found as well.
  std::string nested = valid;
  // "bytes" appears only inside the installer object, so find() lands there and the duplicate is
  // placed in that object.
  nested.insert(nested.find("\"bytes\""), "\"bytes\":1,");
  EXPECT_TRUE(failure_of(judge_manifest(nested)).starts_with("更新清单格式无效: duplicate field"));
}

TEST(JudgeManifest, AByteOrderMarkAndUnknownKeysAndWhiteSpaceAroundAreAccepted) {
  ordered_json extra = manifest();
  extra["releaseDate"] = "2026-12-01";
  extra["installer"]["mirror"] = {1, 2};
  for (const std::string& body :
       {"\xEF\xBB\xBF" + manifest().dump(), " \n" + extra.dump(2) + "\r\n\t "}) {
    EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(judge_manifest(body)))
        << failure_of(judge_manifest(body));
  }
  // Only one mark is dropped; a second one is no JSON.
  EXPECT_TRUE(failure_of(judge_manifest("\xEF\xBB\xBF\xEF\xBB\xBF" + manifest().dump()))
                  .starts_with("更新清单格式无效: "));
}

TEST(JudgeManifest, TheInstallerEntryIsJudgedOnlyForANewerRelease) {
  struct Case {
    const char* name;
    ordered_json installer;
    const char* failure;
  };
  // Case holds plain const char* pointers, so these strings are declared first to stay alive for
  // as long as cases is used.
  const std::string host = std::string(update_host());
  const std::string refused_url = "更新地址必须是 " + host + " 的 HTTPS 地址 (443)";
  const std::string size_text = "更新清单中的安装包大小无效 (必须在 1 字节至 2 GiB 之间)";
  const std::string digest = std::string(64, 'b');
  // The size bound is inclusive: 2147483648 (2 GiB) passes and one more fails, as does zero. A
  // query string and an upper-case digest are accepted. A non-443 port, a user name, a fragment or
  // a blank in the path get the host message. Text that is no URL at all gets its own message.
  const Case cases[] = {
      {"port 8443",
       {{"url", "https://" + host + ":8443/i.exe"}, {"sha256", digest}, {"bytes", 1}},
       refused_url.c_str()},
      {"user name",
       {{"url", "https://me@" + host + "/i.exe"}, {"sha256", digest}, {"bytes", 1}},
       refused_url.c_str()},
      {"fragment",
       {{"url", "https://" + host + "/i.exe#x"}, {"sha256", digest}, {"bytes", 1}},
       refused_url.c_str()},
      {"blank",
       {{"url", "https://" + host + "/i .exe"}, {"sha256", digest}, {"bytes", 1}},
       refused_url.c_str()},
      {"not a url", {{"url", "installer.exe"}, {"sha256", digest}, {"bytes", 1}}, "更新地址无效"},
      {"digest 63",
       {{"url", installer_url()}, {"sha256", std::string(63, 'a')}, {"bytes", 1}},
       "安装包 SHA-256 无效"},
      {"digest g",
       {{"url", installer_url()}, {"sha256", std::string(63, 'a') + "g"}, {"bytes", 1}},
       "安装包 SHA-256 无效"},
      {"zero bytes",
       {{"url", installer_url()}, {"sha256", digest}, {"bytes", 0}},
       size_text.c_str()},
      {"2 GiB + 1",
       {{"url", installer_url()}, {"sha256", digest}, {"bytes", 2147483649LL}},
       size_text.c_str()},
      {"2 GiB", {{"url", installer_url()}, {"sha256", digest}, {"bytes", 2147483648LL}}, nullptr},
      {"upper case",
       {{"url", installer_url()}, {"sha256", std::string(64, 'C')}, {"bytes", 1}},
       nullptr},
      {"query", {{"url", installer_url() + "?sig=1"}, {"sha256", digest}, {"bytes", 1}}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json newer = manifest("0.1.4");
    newer["installer"] = c.installer;
    UpdateCheckOutcome outcome = judge_manifest(newer.dump());
    if (c.failure == nullptr) {
      EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(outcome)) << failure_of(outcome);
    } else {
      EXPECT_EQ(failure_of(outcome), c.failure);
    }
    // The same installer entry under the running version 0.1.3 gives NoNewerRelease even when that
    // entry is invalid, so a bad entry in an older manifest never becomes a failure.
    ordered_json same = manifest("0.1.3");
    same["installer"] = c.installer;
    EXPECT_TRUE(std::holds_alternative<NoNewerRelease>(judge_manifest(same.dump())));
  }
}

TEST(JudgeManifest, DisplayTextAndNotesFollowTheirRules) {
  struct Case {
    const char* name;
    ordered_json display;  // null: left out
    bool present;
    std::string shown;
  };
  // Alternates a three-byte UTF-8 character with an ASCII one, so a cut by bytes would differ from
  // a cut by characters. The expected first 100 characters are 200 bytes: 50 × 3 + 50.
  const std::string long_text = [] {
    std::string text;
    for (int i = 0; i < 150; ++i) text += (i % 2 == 0) ? "版" : "x";
    return text;
  }();
  std::string first_100;
  for (int i = 0; i < 100; ++i) first_100 += (i % 2 == 0) ? "版" : "x";
  // Absent, null, empty and blank-only text, including U+3000 and U+00A0, fall back to "v" plus
  // the version. Text with letters is kept untrimmed.
  const Case cases[] = {
      {"absent", nullptr, false, "v0.1.4"},
      {"null", nullptr, true, "v0.1.4"},
      {"empty", "", true, "v0.1.4"},
      {"blanks", " \t\u3000\u00a0", true, "v0.1.4"},
      {"not trimmed", "  新版 ", true, "  新版 "},
      {"150 characters", long_text, true, first_100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ordered_json changed = manifest();
    if (c.present) {
      // For the "null" case this assigns nullptr, which ordered_json stores as JSON null, unlike
      // "absent", which erases the key.
      changed["displayVersion"] = c.display;
    } else {
      changed.erase("displayVersion");
    }
    UpdateCheckOutcome outcome = judge_manifest(changed.dump());
    ASSERT_TRUE(std::holds_alternative<AvailableUpdate>(outcome)) << failure_of(outcome);
    EXPECT_EQ(std::get<AvailableUpdate>(outcome).display_version, c.shown);
  }

  std::string notes;
  for (int i = 0; i < 2100; ++i) notes += "注";
  ordered_json long_notes = manifest();
  long_notes["notes"] = notes;
  // The notes are cut to 2000 characters; each character here is three UTF-8 bytes, so the
  // expected text is the first 6000 bytes.
  EXPECT_EQ(std::get<AvailableUpdate>(judge_manifest(long_notes.dump())).notes,
            notes.substr(0, 2000 * 3));
  // A missing notes key and a null one both give empty notes.
  for (const bool absent : {true, false}) {
    ordered_json no_notes = manifest();
    if (absent) {
      no_notes.erase("notes");
    } else {
      no_notes["notes"] = nullptr;
    }
    EXPECT_EQ(std::get<AvailableUpdate>(judge_manifest(no_notes.dump())).notes, "");
  }
}

// Pads a manifest with white space after the object to exactly `size` bytes.
std::string manifest_of_size(std::size_t size) {
  std::string body = manifest().dump();
  // White space after the object is accepted, as an earlier test shows, so the padding changes
  // only the length of the body.
  body.append(size - body.size(), ' ');
  return body;
}

// 262144 bytes is exactly 256 KiB and passes; 262145 and a much larger body are refused with the
// same message.
TEST(CheckForUpdate, ReadsAtMost256KiBOfTheManifest) {
  vantorine::platform::ScriptedHttpsFetcher https;
  const std::string url = default_manifest_url();
  https.respond(url, {200, {}, manifest_of_size(262'144)});
  EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(check_for_update(https, url)));
  // Each respond() for the same address replaces the earlier answer, so one fetcher serves all
  // three sizes in turn.
  https.respond(url, {200, {}, manifest_of_size(262'145)});
  EXPECT_EQ(failure_of(check_for_update(https, url)), "更新清单过大，已拒绝");
  https.respond(url, {200, {}, manifest_of_size(3'000'000)});
  EXPECT_EQ(failure_of(check_for_update(https, url)), "更新清单过大，已拒绝");
}

TEST(CheckForUpdate, ReportsTheFetchAndReadFailuresWithTheirTexts) {
  vantorine::platform::ScriptedHttpsFetcher https;
  const std::string url = default_manifest_url();
  // A read error is reported with the client's text even though the status is 200 and the body is
  // a valid manifest.
  https.respond(url, {200, {}, manifest().dump(), "Failure when receiving data from the peer", 10});
  EXPECT_EQ(failure_of(check_for_update(https, url)),
            "读取更新清单失败: Failure when receiving data from the peer");
  https.respond(url, {204, {}, ""});
  // 204 counts as a failure too: only status 200 is accepted, with its own message that mentions
  // redirects.
  EXPECT_EQ(failure_of(check_for_update(https, url)), "更新服务器返回 HTTP 204 (不允许重定向)");
  https.respond(url, {503, {}, "busy"});
  EXPECT_EQ(failure_of(check_for_update(https, url)),
            "请求更新服务器失败: HTTP status 503 for url (" + url + ")");
  https.refuse(url, "Could not resolve host: x");
  EXPECT_EQ(failure_of(check_for_update(https, url)),
            "请求更新服务器失败: Could not resolve host: x");
  // An address off the update host never reaches the client.
  const std::size_t asked = https.requests().size();
  EXPECT_EQ(failure_of(check_for_update(https, "https://elsewhere.example/m.json")),
            "更新地址必须是 " + std::string(update_host()) + " 的 HTTPS 地址 (443)");
  EXPECT_EQ(https.requests().size(), asked);
}

// The client is asked for the address as the check read it, under the check's deadline.
TEST(CheckForUpdate, AsksTheClientForTheCheckedAddressWithinAMinute) {
  vantorine::platform::ScriptedHttpsFetcher https;
  const std::string host(update_host());
  https.respond("https://" + host + "/m.json?v=1", {200, {}, manifest().dump()});
  const UpdateCheckOutcome outcome =
      check_for_update(https, "HTTPS:\\@" + host + ":0443/m.json?v=1");
  EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(outcome)) << failure_of(outcome);
  ASSERT_EQ(https.requests().size(), 1u);
  EXPECT_EQ(https.requests()[0].url, "https://" + host + "/m.json?v=1");
  // With no deadline given, the check allows 60 seconds; an explicit deadline, as below, is passed
  // through unchanged.
  EXPECT_EQ(https.requests()[0].deadline, std::chrono::seconds(60));
  check_for_update(https, "https://" + host + "/m.json?v=1", std::chrono::milliseconds(1500));
  EXPECT_EQ(https.requests().back().deadline, std::chrono::milliseconds(1500));
}

}  // namespace
}  // namespace corvane
