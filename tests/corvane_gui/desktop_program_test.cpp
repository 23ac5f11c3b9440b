// The desktop program corvane-gui seen from outside, each run with its own HOME, LOCALAPPDATA,
// XDG_RUNTIME_DIR and XDG_CONFIG_HOME: the version report, the encoder probe, the usage text,
// the warning lines, the single instance, the saved preferences the start-up reads, and the
// window system's failure without a display.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
// GCC's false "may be used uninitialized" inside std::regex's compiler under AddressSanitizer
// (GCC bug 105616) is switched off for the header's own code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <sstream>

#include <nlohmann/json.hpp>

#include "corvane_gui/program_run.h"
#include "support/test_paths.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::PrivateUser;
using testing::run_program;

// The exact stdout of --version-json, trailing newline included. It is compared byte for byte, so
// any change to the report must be mirrored here.
const std::string kVersionReport =
    R"({"architecture":"x86_64","buildId":"v0.1.3 build 1792527483.319670ad.dirty",)"
    R"("defaultVideoFps":30,"gpuPipelineDefault":true,"jpegFallbackDisabled":true,)"
    R"("product":"Corvane","releaseVersion":"0.1.3","updateChannel":"experimental",)"
    R"("updateVariant":"gpu-nv12-v1-fmp4-no-jpeg"})"
    "\n";

// Printed to stderr, with exit 0, when another instance holds the lock.
const std::string kAlreadyRunning = "Corvane 已在运行(请看屏幕右下角通知栏图标)。\n";
// The refusal for an encoder word outside the table, given both by --probe-encoder and by
// --encoder.
const std::string kEncoderWords = "编码器需要 auto / nvidia / intel\n";

std::string program() {
  return vantorine::testing::bin_path("corvane-gui");
}

// A missing file gives an empty string, which the usage test's ASSERT_FALSE catches.
std::string read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Holds the single-instance lock as a running instance would.
class HeldLock {
 public:
  // Opens or creates the lock file in the user's runtime folder and takes a non-blocking exclusive
  // flock. The lock lasts until the destructor closes the descriptor, so the program's own
  // non-blocking attempt is refused. O_CLOEXEC keeps the descriptor out of the program under test.
  explicit HeldLock(const PrivateUser& user) {
    const std::string path = user.runtime() + "/Corvane.SingleInstance.lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~HeldLock() { close(fd_); }

 private:
  int fd_ = -1;
};

TEST(VersionReport, IsExactAndNeedsNothingElse) {
  struct Case {
    std::vector<std::string> arguments;
    bool another_instance;
  };
  // --version-json wins over --help, the probe, bad values and a held lock, whatever its position
  // among the arguments.
  const Case cases[] = {
      {{"--version-json"}, false},
      {{"--help", "--version-json"}, false},
      {{"--version-json", "--probe-encoder", "NVIDIA"}, false},
      {{"--port", "abc", "--version-json", "--encoder", "x"}, false},
      {{"--version-json"}, true},
      {{"-h", "--version-json"}, true},
  };
  for (const auto& test : cases) {
    PrivateUser user;
    std::optional<HeldLock> lock;
    if (test.another_instance) lock.emplace(user);
    auto environment = user.environment();
    // An out-of-range port that warns in other runs. The empty stderr shows the report goes out
    // before the options are checked.
    environment["VANTORINE_PORT"] = "70000";
    const auto run = run_program(program(), test.arguments, environment);
    SCOPED_TRACE(test.arguments.front());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, kVersionReport);
    EXPECT_EQ(run.err, "");
    // The report creates no user folders.
    EXPECT_FALSE(std::filesystem::exists(user.local_app_data()));
    EXPECT_FALSE(std::filesystem::exists(user.config() + "/corvane"));
  }
}

TEST(Usage, IsPrintedExactlyForBothSpellings) {
  const std::string expected =
      read_file(vantorine::testing::source_path("tests/corvane_gui/usage.txt"));
  ASSERT_FALSE(expected.empty());
  for (const char* flag : {"--help", "-h"}) {
    PrivateUser user;
    // The help flag comes after another option and still prints the usage text exactly.
    const auto run = run_program(program(), {"--port", "1", flag}, user.environment());
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, expected);
    EXPECT_EQ(run.err, "");
  }
}

TEST(EncoderProbe, AutoReportsFragmentsWithoutADisplay) {
  PrivateUser user;
  HeldLock another_instance(user);  // the probe runs before the single-instance check
  const auto run = run_program(program(), {"--probe-encoder", "auto"}, user.environment());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::smatch match;
  // One line only: some text, a full-width semicolon, the count of HEVC fragments, another
  // semicolon and an "hvc1." codec string. match[1] is the count, which is accepted from 2 to 12.
  const std::regex line("^[^\n]+；([0-9]+) 个 HEVC 分片；hvc1\\.[^\n]+\n$");
  ASSERT_TRUE(std::regex_match(run.out, match, line)) << run.out;
  const int count = std::stoi(match[1]);
  EXPECT_GE(count, 2);
  EXPECT_LE(count, 12);
  EXPECT_LT(run.took, 7s);
  EXPECT_FALSE(std::filesystem::exists(user.local_app_data()));
}

TEST(EncoderProbe, RefusesWordsOutsideTheTable) {
  // Matching is exact and case-sensitive: uppercase, empty, a trailing space and an unknown vendor
  // all exit 1 with only kEncoderWords on stderr.
  for (const char* word : {"NVIDIA", "", "auto ", "amd"}) {
    PrivateUser user;
    const auto run = run_program(program(), {"--probe-encoder", word}, user.environment());
    EXPECT_EQ(run.exit_code, 1) << word;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kEncoderWords);
  }
}

TEST(EncoderProbe, StrictChoiceWithoutHardwareFails) {
  // A strict choice on this machine must fail: exit 1, nothing on stdout, and stderr text that is
  // not compared but ends with a newline.
  for (const char* word : {"nvidia", "intel"}) {
    PrivateUser user;
    const auto run = run_program(program(), {"--probe-encoder", word}, user.environment());
    EXPECT_EQ(run.exit_code, 1) << word;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.back(), '\n');
  }
}

TEST(WindowSystem, FailureWithoutDisplayIsAnErrorLine) {
  // "--probe-encoder" without a value does not probe: the program starts normally.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, std::vector<std::string>{"--probe-encoder"}}) {
    PrivateUser user;
    const auto run = run_program(program(), arguments, user.environment());
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("Error: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.back(), '\n');
  }
}

TEST(SingleInstance, AnotherInstanceWithoutDisplayIsTold) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> display;  // a display that cannot be opened
  };
  // With the lock held, even --help and an invalid --port get only kAlreadyRunning with exit 0.
  // The lock check comes before the usage text and the warnings. ":4095" and an empty DISPLAY are
  // displays that cannot be opened.
  const Case cases[] = {
      {{}, std::nullopt}, {{"--help"}, std::nullopt}, {{"--port", "x"}, std::nullopt},
      {{}, ":4095"},      {{"--help"}, ""},
  };
  for (const auto& test : cases) {
    PrivateUser user;
    HeldLock another_instance(user);
    auto environment = user.environment();
    // Without a display in the case, the environment stays as PrivateUser builds it.
    if (test.display) environment["DISPLAY"] = *test.display;
    const auto run = run_program(program(), test.arguments, environment);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kAlreadyRunning);
  }
}

// The warning lines go out before the window is tried, so they show without a display.
TEST(Options, BadValuesWarnWithTheOptionName) {
  struct Case {
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string warnings;
  };
  // Environment values are reported under the option name, so VANTORINE_PORT=70000 warns as
  // --port=70000. Warnings come in option order, port before fps, even when one comes from the
  // environment. "--fps 0", "+8787", "--jpeg-width 10", "nvidia" and "+75" are accepted without a
  // warning.
  const Case cases[] = {
      {{}, {{"VANTORINE_PORT", "70000"}}, "参数 --port=70000 无效(端口无效),使用默认值。\n"},
      {{"--port", "-1"}, {}, "参数 --port=-1 无效(端口无效),使用默认值。\n"},
      {{"--fps", "1.5"}, {}, "参数 --fps=1.5 无效(FPS 无效),使用默认值。\n"},
      {{}, {{"VANTORINE_FPS", " 30"}}, "参数 --fps= 30 无效(FPS 无效),使用默认值。\n"},
      {{"--jpeg-width", "4294967296"},
       {},
       "参数 --jpeg-width=4294967296 无效(JPEG 宽度无效),使用默认值。\n"},
      {{},
       {{"VANTORINE_JPEG_QUALITY", "256"}},
       "参数 --jpeg-quality=256 无效(JPEG 质量无效),使用默认值。\n"},
      {{"--encoder", "Intel"}, {}, kEncoderWords},
      {{"--encoder", "nvidia", "--port", "+", "--jpeg-quality", "+75"},
       {{"VANTORINE_FPS", ""}},
       "参数 --port=+ 无效(端口无效),使用默认值。\n参数 --fps= 无效(FPS 无效),使用默认值。\n"},
      {{"--fps", "0", "--port", "+8787", "--jpeg-width", "10"}, {}, ""},
  };
  for (const auto& test : cases) {
    PrivateUser user;
    auto environment = user.environment();
    // map::insert skips keys already present, so a case's rows never replace the ones from
    // user.environment().
    environment.insert(test.environment.begin(), test.environment.end());
    const auto run = run_program(program(), test.arguments, environment);
    EXPECT_EQ(run.exit_code, 1);
    // Every case reaches the missing display, so stderr must be exactly the warnings followed by
    // "Error: ".
    ASSERT_EQ(run.err.rfind(test.warnings + "Error: ", 0), 0u) << run.err;
  }
}

}  // namespace
}  // namespace corvane
