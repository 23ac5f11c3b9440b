// What the start-up hands to the window, read from the test-only launch report: the order of
// sources for every option, the saved preferences, the autostart flag, the pipeline default,
// and a password remembered by one process and restored by the next.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "corvane_gui/program_run.h"
#include "support/test_paths.h"

namespace corvane {
namespace {

using testing::PrivateUser;
using testing::run_program;

// The outcome of one start: the parsed launch report and everything the program wrote on standard
// error.
struct Launch {
  nlohmann::json report;  // null when none was written
  std::string err;
};

// Starts corvane-gui once with the user's environment plus `environment`, whose values replace
// same-named ones, and reads the report file the program was told to write.
Launch launch(const PrivateUser& user, const std::vector<std::string>& arguments,
              std::map<std::string, std::string> environment = {}) {
  const std::string report_path = user.root() + "/launch.json";
  // Removing a report left by an earlier start makes a start that writes none read as null, not as
  // stale data.
  std::filesystem::remove(report_path);
  auto full = user.environment();
  for (auto& [name, value] : environment) full[name] = value;
  full["CORVANE_TEST_LAUNCH_REPORT"] = report_path;
  // No display: the window fails right after the report is written.
  const auto run = run_program(vantorine::testing::bin_path("corvane-gui"), arguments, full);
  // With no DISPLAY, every start is expected to end with exit code 1, including one the program
  // refuses before it writes a report.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  std::ifstream file(report_path);
  std::stringstream text;
  text << file.rdbuf();
  Launch result;
  // An absent or empty file gives a null JSON value; text that is not valid JSON makes parse
  // throw, which fails the test.
  result.report = text.str().empty() ? nlohmann::json() : nlohmann::json::parse(text.str());
  result.err = run.err;
  return result;
}

void save_settings(const PrivateUser& user, const std::string& content) {
  // PrivateUser does not make the Corvane folder under LOCALAPPDATA, so it is created here before
  // the file is written.
  std::filesystem::create_directories(user.local_app_data() + "/Corvane");
  // Binary mode writes the content byte for byte, so the damaged-settings case gets exactly its
  // truncated JSON.
  std::ofstream(user.settings_file(), std::ios::binary) << content;
}

// A macro, not a function: GTEST_SKIP only leaves the function it stands in, and the test must
// end there.
#ifdef CORVANE_TEST_HOOKS
#define SKIP_WITHOUT_HOOKS() static_cast<void>(0)
#else
#define SKIP_WITHOUT_HOOKS() GTEST_SKIP() << "corvane-gui was built without CORVANE_TEST_HOOKS"
#endif

TEST(LaunchReport, SourcesInOrder) {
  SKIP_WITHOUT_HOOKS();
  // These are all the members the report holds, with the values a start gives when there are no
  // settings, options or variables; each case lists only what differs.
  const nlohmann::json defaults = {
      {"autostart", false},  {"deviceId", nullptr}, {"encoder", "auto"},         {"fps", 30},
      {"gpuPipeline", true}, {"jpegQuality", 75},   {"jpegWidth", 1920},         {"lan", false},
      {"password", ""},      {"port", 8787},        {"rememberPassword", false},
  };
  // Describes one start: optional settings file content, command-line arguments, extra variables,
  // and the expected differences from `defaults`.
  struct Case {
    const char* name;
    std::optional<std::string> settings;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    nlohmann::json changes;  // members that differ from the defaults
  };
  // Several cases share these saved settings; "resumeSharing":true is expected to appear in the
  // report as autostart true.
  const std::string saved = R"({"encoder":"intel","fps":45,"resumeSharing":true})";
  // Each case names the source that should win. For example, "option over saved" expects --fps 15
  // to beat the saved 45 and --encoder nvidia to beat the saved "intel". "bad values" expects a
  // port of 70000, a quality of 300 and the miscased "Intel" to be ignored.
  const Case cases[] = {
      {"defaults", std::nullopt, {}, {}, nlohmann::json::object()},
      {"saved", saved, {}, {}, {{"encoder", "intel"}, {"fps", 45}, {"autostart", true}}},
      {"option over saved",
       saved,
       {"--fps", "15", "--encoder", "nvidia"},
       {},
       {{"encoder", "nvidia"}, {"fps", 15}, {"autostart", true}}},
      {"variable over saved",
       saved,
       {},
       {{"VANTORINE_FPS", "20"}},
       {{"encoder", "intel"}, {"fps", 20}, {"autostart", true}}},
      {"option over variable",
       std::nullopt,
       {"--port", "9000", "--fps", "0"},
       {{"VANTORINE_PORT", "9100"}, {"VANTORINE_FPS", "20"}},
       {{"port", 9000}, {"fps", 0}}},
      {"bad values keep the saved and the defaults",
       saved,
       {"--fps", "x", "--encoder", "Intel", "--jpeg-width", "-1"},
       {{"VANTORINE_PORT", "70000"}, {"VANTORINE_JPEG_QUALITY", "300"}},
       {{"encoder", "intel"}, {"fps", 45}, {"autostart", true}}},
      {"numbers without range test",
       std::nullopt,
       {"--jpeg-width", "+10", "--jpeg-quality", "255", "--port", "0"},
       {},
       {{"jpegWidth", 10}, {"jpegQuality", 255}, {"port", 0}}},
      {"no autostart wins",
       saved,
       {"--autostart", "--no-autostart"},
       {},
       {{"encoder", "intel"}, {"fps", 45}}},
      {"autostart flag", std::nullopt, {"--autostart"}, {}, {{"autostart", true}}},
      {"lan flag", std::nullopt, {"--lan"}, {}, {{"lan", true}}},
      {"lan variable", std::nullopt, {}, {{"VANTORINE_LAN", "1"}}, {{"lan", true}}},
      {"lan variable not 1",
       std::nullopt,
       {},
       {{"VANTORINE_LAN", "true"}},
       nlohmann::json::object()},
      {"device id option",
       std::nullopt,
       {"--device-id", "desk-1"},
       {{"CORVANE_DEVICE_ID", "x"}},
       {{"deviceId", "desk-1"}}},
      {"device id variable",
       std::nullopt,
       {},
       {{"CORVANE_DEVICE_ID", "desk-2"}},
       {{"deviceId", "desk-2"}}},
      {"password option",
       std::nullopt,
       {"--password", "p1"},
       {{"VANTORINE_PASSWORD", "p2"}},
       {{"password", "p1"}}},
      {"password variable", std::nullopt, {}, {{"VANTORINE_PASSWORD", "p2"}}, {{"password", "p2"}}},
      {"pipeline word",
       std::nullopt,
       {},
       {{"CORVANE_GPU_PIPELINE", "gpu-nv12"}},
       nlohmann::json::object()},
      {"pipeline kept",
       std::nullopt,
       {},
       {{"CORVANE_GPU_PIPELINE", "cpu"}},
       {{"gpuPipeline", false}}},
      {"empty pipeline kept",
       std::nullopt,
       {},
       {{"CORVANE_GPU_PIPELINE", ""}},
       {{"gpuPipeline", false}}},
      {"pipeline not Unicode kept",
       std::nullopt,
       {},
       {{"CORVANE_GPU_PIPELINE", "gpu-nv12\xff"}},
       {{"gpuPipeline", false}}},
      {"variables that are not Unicode count as unset",
       std::nullopt,
       {},
       {{"VANTORINE_PORT", "\xff"}, {"VANTORINE_LAN", "1\xff"}},
       nlohmann::json::object()},
      {"an option wins over a password variable that is not Unicode",
       std::nullopt,
       {"--password", "p1"},
       {{"VANTORINE_PASSWORD", "\xff"}},
       {{"password", "p1"}}},
      {"damaged settings", "{\"fps\":45", {}, {}, nlohmann::json::object()},
      {"remember without password",
       R"({"rememberPassword":true})",
       {},
       {},
       {{"rememberPassword", true}}},
  };
  // Each case gets a fresh PrivateUser, so no settings file or report carries over from an earlier
  // case.
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PrivateUser user;
    if (test.settings) save_settings(user, *test.settings);
    nlohmann::json expected = defaults;
    // update replaces top-level members by name. For "variable over saved", the expected fps
    // becomes 20 and the encoder "intel", while every other default stays.
    expected.update(test.changes);
    const auto result = launch(user, test.arguments, test.environment);
    // The whole report is compared, so an extra or missing member also fails the case; dump()
    // prints what was read.
    EXPECT_EQ(result.report, expected) << result.report.dump();
  }
}

// A password that is not UTF-8 could never log in (a browser sends text): the program refuses
// to start with it, wherever it came from, before any window or report.
TEST(LaunchReport, APasswordThatIsNotUtf8EndsTheStart) {
  SKIP_WITHOUT_HOOKS();
  // The literal is split so the hex escape ends after \xfe; written as one piece, the letters that
  // follow would be read as more hex digits.
  const std::string bytes =
      "pw\xff\xfe"
      "end";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
  };
  // The bad bytes are tried as an option, as a variable, and as an option beside a valid variable,
  // so the winning option's bytes still end the start.
  const Case cases[] = {
      {"option", {"--autostart", "--password", bytes}, {}},
      {"variable", {"--autostart"}, {{"VANTORINE_PASSWORD", bytes}}},
      {"option over a good variable", {"--password", bytes}, {{"VANTORINE_PASSWORD", "abcdef"}}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    PrivateUser user;
    const auto result = launch(user, test.arguments, test.environment);
    // A null report means the program stopped before it wrote one.
    EXPECT_TRUE(result.report.is_null()) << result.report.dump();
    // The exact message, trailing newline included, must be the only thing written on standard
    // error.
    EXPECT_EQ(result.err, "Error: 访问密码必须是有效的 UTF-8 文本\n");
  }
}

TEST(LaunchReport, RememberedPasswordAcrossRuns) {
  SKIP_WITHOUT_HOOKS();
  PrivateUser user;
  const auto env = user.environment();
  // The first run remembers the password, as the sharing controller's start does.
  const auto remembered = run_program(vantorine::testing::bin_path("settings-tool"),
                                      {"remember", "pässwort 🙂", "nvidia", "24"}, env);
  // The settings tool must succeed; otherwise the checks below would test a file it never wrote.
  ASSERT_EQ(remembered.exit_code, 0) << remembered.err;
  // The whole settings file is read, and the password's text must not appear in it in the clear.
  EXPECT_EQ(
      std::string(std::istreambuf_iterator<char>(std::ifstream(user.settings_file()).rdbuf()), {})
          .find("pässwort"),
      std::string::npos);

  // A start with no options reads back the password with its non-ASCII characters intact, along
  // with the encoder and fps saved beside it.
  auto restored = launch(user, {});
  EXPECT_EQ(restored.report["password"], "pässwort 🙂");
  EXPECT_EQ(restored.report["rememberPassword"], true);
  EXPECT_EQ(restored.report["encoder"], "nvidia");
  EXPECT_EQ(restored.report["fps"], 24);
  // The remember command also leaves sharing set to resume at launch, which the report shows as
  // autostart true.
  EXPECT_EQ(restored.report["autostart"], true);

  // An empty password option wins over the remembered one.
  EXPECT_EQ(launch(user, {"--password", ""}).report["password"], "");
  // An empty VANTORINE_PASSWORD also wins, so an empty value counts as set, not as absent.
  EXPECT_EQ(launch(user, {}, {{"VANTORINE_PASSWORD", ""}}).report["password"], "");

  // Another user's key (a copied settings folder) restores nothing, silently, and the rest of
  // the file still counts.
  const std::string other_config = user.root() + "/other-config";
  // The folder stays empty, and XDG_CONFIG_HOME points at it for this one start only.
  std::filesystem::create_directory(other_config);
  auto other = launch(user, {}, {{"XDG_CONFIG_HOME", other_config}});
  // The password comes back empty, while the other saved values still load.
  EXPECT_EQ(other.report["password"], "");
  EXPECT_EQ(other.report["rememberPassword"], true);
  EXPECT_EQ(other.report["autostart"], true);
  // Standard error must begin with "Error: "; find returning 0 checks that it comes first.
  EXPECT_EQ(other.err.find("Error: "), 0u) << other.err;
}

}  // namespace
}  // namespace corvane
