// The console host's argument scanners and settings, without starting anything.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "console/console_settings.h"
#include "platform/doubles/fake_environment.h"

namespace vantorine {
namespace {

using Arguments = std::vector<std::string>;
using Environment = std::map<std::string, std::string, std::less<>>;

// Puts a program name in front of the test's arguments, because option_value scans from index 0
// and matches the program path too (see the `{"prog", "x"}` case below). The environment is read
// only through platform::FakeEnvironment, so no real variable reaches the parse.
Result<ConsoleSettings> read(Arguments arguments, Environment environment = {}) {
  arguments.insert(arguments.begin(), "vantorine-windows");
  return read_console_settings(arguments, platform::FakeEnvironment(std::move(environment)));
}

// The first exact, case-sensitive match decides. For "--port" that is index 1, so its value is
// "--lan" even though it looks like a flag, and the later "--port 9" is never reached. "--port=9"
// is not split at '='. has_flag only asks whether an element equals the name, so "--lan" counts as
// a flag here even though it is also the value of "--port".
TEST(ConsoleArguments, OptionValueTakesTheNextArgumentOfTheFirstExactMatch) {
  const Arguments arguments = {"prog", "--port", "--lan", "--port", "9", "--PORT", "7", "--fps"};
  EXPECT_EQ(option_value(arguments, "--port"), "--lan");
  EXPECT_EQ(option_value(arguments, "--PORT"), "7");
  EXPECT_EQ(option_value(arguments, "--fps"), std::nullopt);  // last position counts as absent
  EXPECT_EQ(option_value(arguments, "--port=9"), std::nullopt);
  EXPECT_EQ(option_value({"--port"}, "--port"), std::nullopt);
  EXPECT_EQ(option_value({"prog"}, "prog"), std::nullopt);
  EXPECT_EQ(option_value({"prog", "x"}, "prog"), "x");  // the program path is scanned too
  EXPECT_TRUE(has_flag(arguments, "--fps"));
  EXPECT_TRUE(has_flag(arguments, "--lan"));
  EXPECT_FALSE(has_flag(arguments, "--Lan"));
}

// Traces the order of sources: nothing set gives the built-in defaults, each VANTORINE_ variable
// replaces its default, and each option replaces its variable.
TEST(ConsoleSettings, DefaultsAndSourcesInOrder) {
  auto defaults = read({});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->port, 8787);
  EXPECT_EQ(defaults->fps, 30);
  EXPECT_EQ(defaults->jpeg_width, 1920u);
  EXPECT_EQ(defaults->jpeg_quality, 75);
  EXPECT_FALSE(defaults->password.has_value());
  EXPECT_FALSE(defaults->lan);

  const Environment environment = {
      {"VANTORINE_PORT", "9000"},         {"VANTORINE_FPS", "12"},
      {"VANTORINE_JPEG_WIDTH", "1280"},   {"VANTORINE_JPEG_QUALITY", "50"},
      {"VANTORINE_PASSWORD", "from-env"}, {"VANTORINE_LAN", "1"}};
  auto from_environment = read({}, environment);
  ASSERT_TRUE(from_environment);
  EXPECT_EQ(from_environment->port, 9000);
  EXPECT_EQ(from_environment->fps, 12);
  EXPECT_EQ(from_environment->jpeg_width, 1280u);
  EXPECT_EQ(from_environment->jpeg_quality, 50);
  EXPECT_EQ(from_environment->password, "from-env");
  EXPECT_TRUE(from_environment->lan);

  // A single leading '+' is accepted, so "+80" gives port 80. "--lan" is not passed, so lan stays
  // true from VANTORINE_LAN=1.
  auto from_options = read({"--port", "+80", "--fps", "0", "--jpeg-width", "3840", "--jpeg-quality",
                            "95", "--password", "given-password"},
                           environment);
  ASSERT_TRUE(from_options);
  EXPECT_EQ(from_options->port, 80);
  EXPECT_EQ(from_options->fps, 0);  // the server start refuses it, not this parse
  EXPECT_EQ(from_options->jpeg_width, 3840u);
  EXPECT_EQ(from_options->jpeg_quality, 95);
  EXPECT_EQ(from_options->password, "given-password");

  // An option wins even when it is bad and the environment is good.
  auto bad_option = read({"--port", "x"}, environment);
  // An option that is present is parsed on its own. Its failure is reported, and the valid
  // VANTORINE_PORT=9000 is not tried in its place.
  ASSERT_FALSE(bad_option);
  EXPECT_EQ(bad_option.error_text(), "端口无效");
}

TEST(ConsoleSettings, EachSettingHasItsOwnErrorInCheckOrder) {
  struct Case {
    Arguments arguments;
    Environment environment;
    std::string error;  // empty: accepted
  };
  // The port accepts decimal digits with at most one leading '+', keeps leading zeros ("08080" is
  // 8080) and spans 0 to 65535; blanks, '-', empty text and hex are refused. FPS takes up to 255.
  // Width and quality each have two errors: a number that does not parse or fit (4294967296, or
  // quality 256) gets the "invalid" text, while a number that parses but lies outside 640..3840 or
  // 30..95 gets the range text. Only the first failing setting is reported.
  const Case cases[] = {
      {{"--port", "08080"}, {}, ""},
      {{"--port", "0"}, {}, ""},
      {{"--port", "65535"}, {}, ""},
      {{"--port", "-80"}, {}, "端口无效"},
      {{"--port", "80 "}, {}, "端口无效"},
      {{"--port", " 80"}, {}, "端口无效"},
      {{"--port", "65536"}, {}, "端口无效"},
      {{"--port", ""}, {}, "端口无效"},
      {{"--port", "+"}, {}, "端口无效"},
      {{"--port", "++1"}, {}, "端口无效"},
      {{"--port", "0x50"}, {}, "端口无效"},
      {{}, {{"VANTORINE_PORT", ""}}, "端口无效"},
      {{"--port"}, {{"VANTORINE_PORT", "bad"}}, "端口无效"},  // last position: env is used
      {{"--fps", "61"}, {}, ""},
      {{"--fps", "255"}, {}, ""},
      {{"--fps", "256"}, {}, "FPS 无效"},
      {{"--jpeg-width", "639"}, {}, "JPEG 宽度必须在 640 到 3840 之间"},
      {{"--jpeg-width", "640"}, {}, ""},
      {{"--jpeg-width", "3841"}, {}, "JPEG 宽度必须在 640 到 3840 之间"},
      {{"--jpeg-width", "4294967296"}, {}, "JPEG 宽度无效"},
      {{"--jpeg-width", "4294967295"}, {}, "JPEG 宽度必须在 640 到 3840 之间"},
      {{"--jpeg-quality", "30"}, {}, ""},
      {{"--jpeg-quality", "29"}, {}, "JPEG 质量必须在 30 到 95 之间"},
      {{"--jpeg-quality", "96"}, {}, "JPEG 质量必须在 30 到 95 之间"},
      {{"--jpeg-quality", "256"}, {}, "JPEG 质量无效"},
      // Checked in order: the width is reported before the quality, the port before all.
      {{"--jpeg-width", "1", "--jpeg-quality", "1"}, {}, "JPEG 宽度必须在 640 到 3840 之间"},
      {{"--fps", "x", "--port", "y"}, {}, "端口无效"},
  };
  // Each row is labelled by its arguments in brackets, so an empty argument still shows as "[]" in
  // a failure message.
  for (const auto& c : cases) {
    auto result = read(c.arguments, c.environment);
    std::string label;
    for (const auto& a : c.arguments) label += "[" + a + "]";
    if (c.error.empty()) {
      EXPECT_TRUE(result) << label << " " << (result ? "" : result.error_text());
    } else {
      // ASSERT stops at an unexpected success, so error_text is read only from a failed result.
      ASSERT_FALSE(result) << label;
      EXPECT_EQ(result.error_text(), c.error) << label;
    }
  }
}

TEST(ConsoleSettings, PasswordAndLanRules) {
  // "--password" swallows "--lan" as its value, and "--lan" still counts as the flag.
  auto swallowed = read({"--password", "--lan"});
  ASSERT_TRUE(swallowed);
  EXPECT_EQ(swallowed->password, "--lan");
  EXPECT_TRUE(swallowed->lan);

  // A variable set to empty text counts as present: the password becomes "" rather than absent.
  auto empty = read({}, {{"VANTORINE_PASSWORD", ""}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->password, "");  // present, so nothing is generated

  // Only the exact text "1" (used in the environment above) turns LAN on. Other words, padded or
  // zero-led digits, and empty text all leave it off.
  for (const char* value : {"true", "yes", " 1", "1 ", "01", ""}) {
    auto lan = read({}, {{"VANTORINE_LAN", value}});
    ASSERT_TRUE(lan);
    EXPECT_FALSE(lan->lan) << "[" << value << "]";
  }
  EXPECT_TRUE(read({"--lan"})->lan);
}

TEST(ConsoleSettings, BannerAndErrorLine) {
  // Port and password come in as separate arguments; only fps, width and quality are taken from
  // the settings. The JPEG line's "<=20 fps" stays fixed even with fps at 61.
  ConsoleSettings settings;
  settings.fps = 61;
  settings.jpeg_width = 1280;
  settings.jpeg_quality = 80;
  EXPECT_EQ(console_banner(43210, "secret-pass", false, settings, false),
            "Corvane Windows host started.\n"
            "Browser: http://127.0.0.1:43210\n"
            "Access password: secret-pass\n"
            "LAN binding: loopback only\n"
            "Capture: WGC + CPU BGRA→NV12 (61 fps); JPEG fallback <=20 fps, 1280px, quality 80\n"
            "Press Ctrl+C to stop the process.\n");
  // Turning both booleans on changes the LAN line to "enabled" and switches the capture line to
  // the GPU form, which still shows settings.fps.
  const std::string gpu = console_banner(1, "p", true, settings, true);
  EXPECT_NE(gpu.find("LAN binding: enabled\n"), std::string::npos);
  EXPECT_NE(gpu.find("Capture: GPU-NV12 experimental v1 · WGC + GPU BGRA→NV12 · CPU readback "
                     "(61 fps)"),
            std::string::npos);

  EXPECT_EQ(console_error_line("端口无效"), "Error: \"端口无效\"\n");
  EXPECT_EQ(console_error_line("a\"b\\c\nd\te\x01"), "Error: \"a\\\"b\\\\c\\nd\\te\\u{1}\"\n");
  // C1 controls (U+0085 NEL, U+009F) are escaped like C0 ones; other text stays as it is.
  EXPECT_EQ(console_error_line("x\xC2\x85y\xC2\x9F\xC2\xA0\x7F"),
            "Error: \"x\\u{85}y\\u{9f}\xC2\xA0\\u{7f}\"\n");
}

}  // namespace
}  // namespace vantorine
