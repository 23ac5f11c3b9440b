// The console host's main routine in process, with a scripted console control facility.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "console/console_host.h"
#include "platform/doubles/fake_console_control.h"
#include "platform/doubles/fake_environment.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/scripted_random.h"
#include "support/http_client.h"

namespace vantorine {
namespace {

// Bundles the fakes that console_main uses and gathers its output, which the host thread writes
// while the test thread reads bound_port, hence the mutex.
struct Console {
  platform::FakeConsoleControl control;
  platform::FakeEnvironment environment;
  platform::FakeThreadStarter threads;
  platform::ScriptedRandom random;
  std::mutex mutex;
  std::string output;
  // Counts the warm-up calls made on the host's probe thread.
  std::atomic<int> warmed{0};

  ConsoleServices services() {
    ConsoleServices services;
    services.environment = &environment;
    services.console_control = &control;
    services.write_output = [this](std::string_view text) {
      std::lock_guard lock(mutex);
      output.append(text);
    };
    services.threads = &threads;
    services.random = &random;
    services.warm_hardware_probe = [this] { ++warmed; };
    // A no-op, so these tests need no display.
    services.check_display = [] {};
    return services;
  }

  // Returns 0 until the banner line with the address has been written; atoi stops at the newline
  // after the port.
  std::uint16_t bound_port() {
    std::lock_guard lock(mutex);
    const std::string address = "Browser: http://127.0.0.1:";
    const auto at = output.find(address);
    if (at == std::string::npos) return 0;
    return static_cast<std::uint16_t>(std::atoi(output.c_str() + at + address.size()));
  }
};

// Written like a command line with the program name first; port 0 takes a free port and the fixed
// password skips random generation.
const std::vector<std::string> kArguments = {"vantorine-windows", "--port", "0", "--password",
                                             "abcdef"};

// The banner and server come before the handler install, so a refused install must still leave the
// port closed when console_main returns.
TEST(ConsoleMain, AHandlerThatCannotBeInstalledStopsTheServerAndFails) {
  Console console;
  console.control.refuse_install("no control handler here");
  const Status outcome = console_main(kArguments, console.services());
  ASSERT_FALSE(outcome);
  // The fake's reason is appended after the host's own prefix.
  EXPECT_EQ(outcome.error_text(), "无法安装 Ctrl+C 处理器：no control handler here");
  const std::uint16_t port = console.bound_port();
  ASSERT_NE(port, 0);  // the banner came first
  EXPECT_FALSE(testing::HttpClient(port).connected());
}

TEST(ConsoleMain, TheFirstControlEventStopsTheServerAndLaterOnesChangeNothing) {
  Console console;
  Status outcome = make_error("not finished");
  // console_main blocks until a control event comes, so it runs on its own thread while the test
  // waits for the handler install.
  std::thread host([&] { outcome = console_main(kArguments, console.services()); });
  while (!console.control.installed()) std::this_thread::yield();
  const std::uint16_t port = console.bound_port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(testing::HttpClient(port).connected());

  // The first event stops the server; the second is still accepted by the fake but must not change
  // the outcome.
  ASSERT_TRUE(console.control.raise());
  EXPECT_TRUE(console.control.raise());
  host.join();
  EXPECT_TRUE(outcome) << outcome.error_text();
  EXPECT_FALSE(testing::HttpClient(port).connected());
  // The warm-up ran on its own thread, which the host joined before it returned.
  EXPECT_EQ(console.warmed, 1);
  // The fake thread starter records each thread's name, which shows the warm-up went through it.
  const auto names = console.threads.started_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "probe-warm-up"), names.end());
}

// Without a warm-up thread the host serves all the same; the first "hello" probes by itself.
TEST(ConsoleMain, AWarmUpThatCannotStartIsNoFailure) {
  Console console;
  // Only the warm-up thread is refused, so the server still starts and stops normally.
  console.threads.refuse_named("probe-warm-up");
  Status outcome = make_error("not finished");
  std::thread host([&] { outcome = console_main(kArguments, console.services()); });
  while (!console.control.installed()) std::this_thread::yield();
  const std::uint16_t port = console.bound_port();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(testing::HttpClient(port).connected());
  ASSERT_TRUE(console.control.raise());
  host.join();
  EXPECT_TRUE(outcome) << outcome.error_text();
  EXPECT_EQ(console.warmed, 0);
}

TEST(ConsoleMain, HelpRunsNothingElse) {
  Console console;
  // Help is honoured even after an FPS of 999, and nothing else runs: no handler is installed and
  // no warm-up happens.
  const Status outcome =
      console_main({"vantorine-windows", "--fps", "999", "--help"}, console.services());
  EXPECT_TRUE(outcome);
  // console_main has returned, so the output is read here without the lock.
  EXPECT_EQ(console.output.rfind("Corvane Windows host\n\nUsage:\n", 0), 0u);
  EXPECT_FALSE(console.control.installed());
  EXPECT_EQ(console.warmed, 0);
}

}  // namespace
}  // namespace vantorine
