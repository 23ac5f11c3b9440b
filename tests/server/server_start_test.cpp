/*
 * Starts the host server under controlled environments and checks what a start leaves behind: the
 * shared state's fields, the bound address, and the exact error text and order of each failure.
 * Environment variables, the random source and the thread starter are replaced by fakes from
 * `platform/doubles` through `ServerEnvironment`, so each failure point can be forced. After every
 * failed start the tests re-bind the port to show the listening socket was closed. One death test
 * runs the real thread starter in a child process whose thread limit is cut to one.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <map>
#include <stdexcept>
#include <string>

#include "native/system_services.h"
#include "platform/doubles/fake_environment.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/scripted_random.h"
#include "platform/listening_socket.h"
#include "platform/threads.h"
#include "server/login/password_digest.h"
#include "support/http_client.h"
#include "support/test_server.h"

namespace vantorine {
namespace {

using testing::TestServer;

// A port that nobody listens on right now.
std::uint16_t free_port() {
  // Binding port 0 lets the system choose; the socket closes when this returns, so the port is
  // free but not reserved.
  auto socket = platform::open_listening_socket(false, 0);
  EXPECT_TRUE(socket.ok());
  return *platform::bound_port(socket.value());
}

bool port_is_free(std::uint16_t port) {
  // The probe socket closes at once, so probing leaves the port as it found it.
  return platform::open_listening_socket(false, port).ok();
}

ServerConfig config_with(std::string password, std::uint16_t port, std::uint8_t fps = 30,
                         bool lan = false) {
  ServerConfig config;
  config.password = std::move(password);
  config.port = port;
  config.fps = fps;
  config.lan = lan;
  return config;
}

TEST(ServerStart, FillsTheSharedStateAndServesOnTheBoundPort) {
  auto server = TestServer::start();
  ASSERT_TRUE(server.ok()) << server.error_text();
  ServerState& state = (*server)->state();
  EXPECT_NE((*server)->port(), 0);
  EXPECT_EQ(state.port, (*server)->port());
  EXPECT_TRUE(state.running.load());
  EXPECT_FALSE(state.busy.load());
  EXPECT_FALSE(state.dev_mode);
  EXPECT_FALSE(state.lan);
  // The instance id and the salt are each 64 long and must differ, so they come from separate
  // random fills.
  EXPECT_EQ(state.host_instance.size(), 64u);
  EXPECT_EQ(state.auth.salt.size(), 64u);
  EXPECT_NE(state.host_instance, state.auth.salt);
  EXPECT_EQ(state.auth.password_digest,
            salted_password_digest(state.auth.salt, TestServer::kPassword));
  // The default 30 FPS gives 1,000,000,000 / 30 = 33,333,333.3 ns, truncated to 33,333,333.
  EXPECT_EQ(state.frame_interval, std::chrono::nanoseconds(33'333'333));
  EXPECT_EQ(state.request_permits.available(), 64);
  EXPECT_EQ(state.desktop_slot.available(), 1);

  auto reply = testing::http_request((*server)->port(), {});
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
}

TEST(ServerStart, DevelopmentModeNeedsExactlyOne) {
  // None of these is exactly "1", so development mode stays off and the empty password fails the
  // password rule.
  for (const char* value : {"true", "01", "1 ", ""}) {
    platform::FakeEnvironment variables({{"VANTORINE_DEV_NO_AUTH", value}});
    ServerEnvironment environment;
    environment.environment = &variables;
    auto server = TestServer::start(config_with("", 0), std::move(environment));
    ASSERT_FALSE(server.ok()) << "value \"" << value << "\"";
    EXPECT_EQ(server.error_text(), "访问密码至少 6 个字符，最多 256 字节，且不能含空字符");
  }
  platform::FakeEnvironment variables({{"VANTORINE_DEV_NO_AUTH", "1"}});
  ServerEnvironment environment;
  environment.environment = &variables;
  auto server = TestServer::start(config_with("", 0), std::move(environment));
  ASSERT_TRUE(server.ok()) << server.error_text();
  ServerState& state = (*server)->state();
  EXPECT_TRUE(state.dev_mode);
  // In development mode the digest is built from this fixed password and the fresh salt, not from
  // the empty configured one.
  EXPECT_EQ(state.auth.password_digest,
            salted_password_digest(state.auth.salt, "quartz-amber-pinecraftings"));
}

TEST(ServerStart, LanFlagFollowsTheModeRules) {
  struct Case {
    std::map<std::string, std::string, std::less<>> variables;
    bool lan_option;
    bool bound_to_all;
  } cases[] = {
      {{}, true, true},
      {{}, false, false},
      {{{"VANTORINE_DEV_NO_AUTH", "1"}}, true, false},
      {{{"VANTORINE_DEV_NO_AUTH", "1"}, {"VANTORINE_DEV_NO_AUTH_LAN", "1"}}, true, true},
      {{{"VANTORINE_DEV_NO_AUTH", "1"}, {"VANTORINE_DEV_NO_AUTH_LAN", "1"}}, false, false},
      {{{"VANTORINE_DEV_NO_AUTH", "1"}, {"VANTORINE_DEV_NO_AUTH_LAN", "true"}}, true, false},
  };
  for (const Case& c : cases) {
    platform::FakeEnvironment variables(c.variables);
    ServerEnvironment environment;
    environment.environment = &variables;
    auto server = TestServer::start(config_with(TestServer::kPassword, 0, 30, c.lan_option),
                                    std::move(environment));
    ASSERT_TRUE(server.ok()) << server.error_text();
    EXPECT_EQ((*server)->state().lan, c.bound_to_all);
    // Only a listener on all addresses is reachable through 127.0.0.2.
    EXPECT_EQ(testing::HttpClient((*server)->port(), "127.0.0.2").connected(), c.bound_to_all);
  }
}

TEST(ServerStart, FailuresComeInTheFixedOrderAndLeaveThePortFree) {
  // `busy` holds this port for the whole test, so any start on it that reaches the bind fails
  // there.
  auto busy = platform::open_listening_socket(false, 0);
  ASSERT_TRUE(busy.ok());
  const std::uint16_t busy_port = *platform::bound_port(busy.value());

  // The password rule comes before the bind.
  auto short_password = TestServer::start(config_with("abcde", busy_port, 61));
  ASSERT_FALSE(short_password.ok());
  EXPECT_EQ(short_password.error_text(), "访问密码至少 6 个字符，最多 256 字节，且不能含空字符");

  // The bind comes before the frame-rate check.
  auto in_use = TestServer::start(config_with(TestServer::kPassword, busy_port, 61));
  ASSERT_FALSE(in_use.ok());
  EXPECT_EQ(in_use.error_text(),
            "无法监听端口 " + std::to_string(busy_port) + "：Address already in use (os error 98)");

  const std::uint16_t port = free_port();
  for (std::uint8_t fps : {0, 61}) {
    auto bad_rate = TestServer::start(config_with(TestServer::kPassword, port, fps));
    ASSERT_FALSE(bad_rate.ok());
    EXPECT_EQ(bad_rate.error_text(), "画面速度需要在 1–60 FPS 之间");
    // A start that bound the port and then rejected the frame rate must have closed its socket
    // again.
    EXPECT_TRUE(port_is_free(port));
  }
  for (std::uint8_t fps : {1, 60}) {
    // Each successful server is dropped at the end of the statement, freeing the port for the next
    // value.
    EXPECT_TRUE(TestServer::start(config_with(TestServer::kPassword, port, fps)).ok());
  }
}

TEST(ServerStart, RandomSourceFailuresAtSaltAndInstanceLeaveNothingOpen) {
  const std::uint16_t port = free_port();
  for (int successes : {0, 1}) {
    platform::ScriptedRandom random;
    // With 0 successes the first fill (the salt) fails; with 1 the second (the instance id) fails.
    random.fail_after(successes);
    ServerEnvironment environment;
    environment.random = &random;
    auto server = TestServer::start(config_with(TestServer::kPassword, port), environment);
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error_text(), "系统随机数不可用");
    // The failing fill is counted too, so a start stops at successes + 1 fills.
    EXPECT_EQ(random.fills(), successes + 1);
    EXPECT_TRUE(port_is_free(port)) << "after " << successes << " good fills";
  }
}

TEST(ServerStart, ThreadStartFailuresReportTheSystemTextAndCloseTheSocket) {
  const std::uint16_t port = free_port();
  for (const char* refused : {"vantorine-worker", "vantorine-http"}) {
    platform::FakeThreadStarter threads;
    // Refusing each thread name in turn covers a failure among the workers and one at the server
    // thread.
    threads.refuse_named(refused, "Resource temporarily unavailable (os error 11)");
    ServerEnvironment environment;
    environment.threads = &threads;
    auto server = TestServer::start(config_with(TestServer::kPassword, port), environment);
    ASSERT_FALSE(server.ok());
    EXPECT_EQ(server.error_text(), "Resource temporarily unavailable (os error 11)");
    EXPECT_TRUE(port_is_free(port)) << refused;
  }
}

// Makes every further thread start of this process fail with EAGAIN: the process limit of
// RLIMIT_NPROC, under an unprivileged user when the test runs as root (root ignores the limit).
void refuse_new_threads() {
  // The thread limit does not bind root, so the child drops to an unprivileged id first; exit code
  // 3 marks a setup failure.
  if (::geteuid() == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
  }
  // A limit of one stands for the running process itself, so any new thread start fails with
  // EAGAIN.
  const rlimit one{1, 1};
  if (::setrlimit(RLIMIT_NPROC, &one) != 0) std::_Exit(3);
}

// With the real thread starter and the runtime's own pool: the system's text with its number,
// never an exception.
void start_without_threads_and_report() {
  refuse_new_threads();
  ServerConfig config = config_with(TestServer::kPassword, 0);
  // Exit codes tell the cases apart: 2 when an exception escapes the start, 4 when it succeeds, 5
  // when a direct thread start behaves differently, 1 for wrong text.
  Result<ServerHandle> server = [&] {
    try {
      return start_host_server(std::move(config), std::make_shared<platform::ScriptedBackend>(),
                               system_server_environment());
    } catch (...) {
      std::fputs("an exception left the start\n", stderr);
      std::_Exit(2);
    }
  }();
  if (server.ok()) std::_Exit(4);
  // Starting a thread directly must fail with the same text, showing the server passes the
  // system's message through unchanged.
  auto thread = platform::system_threads().start("vantorine-worker", [] {});
  if (thread.ok() || thread.error_text() != server.error_text()) std::_Exit(5);
  // The text goes to stderr so the death test's pattern can match it.
  std::fputs((server.error_text() + "\n").c_str(), stderr);
  std::_Exit(server.error_text() == "Resource temporarily unavailable (os error 11)" ? 0 : 1);
}

TEST(ServerStartDeathTest, RealThreadStartFailuresReportTheSystemText) {
  // The threadsafe style runs the death test in a re-executed child, so the changed ids and limits
  // stay out of the parent run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(start_without_threads_and_report(), ::testing::ExitedWithCode(0),
              "Resource temporarily unavailable \\(os error 11\\)");
}

TEST(ServerStart, StartsTheWorkersThenTheServerThreadLast) {
  platform::FakeThreadStarter threads;
  ServerEnvironment environment;
  environment.threads = &threads;
  auto server = TestServer::start(TestServer::default_config(), environment);
  ASSERT_TRUE(server.ok());
  // Both workers start before the server thread, so a refused worker never leaves a server thread
  // running.
  EXPECT_EQ(threads.started_names(),
            (std::vector<std::string>{"vantorine-worker", "vantorine-worker", "vantorine-http"}));
}

TEST(ServerStop, StopTwiceOrStopThenDropJoinsOnceSilently) {
  auto server = TestServer::start();
  ASSERT_TRUE(server.ok());
  auto state = (*server)->handle->state();
  stop_host_server(*(*server)->handle);
  // The first stop has already cleared `running`; the second stop and the drop must then do
  // nothing visible.
  EXPECT_FALSE(state->running.load());
  stop_host_server(*(*server)->handle);
  (*server)->handle.reset();
  EXPECT_TRUE((*server)->errors.lines().empty());
  EXPECT_TRUE(state->shutdown->raised());
}

TEST(ServerStop, AServerThreadThatFailedIsReportedOnceByTheStop) {
  // This thread fails on its own before any stop, standing in for a server thread that died.
  auto thread = platform::system_threads().start(
      "vantorine-http", [] { throw std::runtime_error("fault inside the server thread"); });
  ASSERT_TRUE(thread.ok());
  testing::ErrorLines errors;
  auto state = std::make_shared<ServerState>();
  auto shutdown = std::make_shared<ShutdownWatch>();
  state->shutdown = shutdown;
  {
    // The handle is built directly around the failed thread, so only the stop and drop paths are
    // exercised.
    ServerHandle handle(state, shutdown, std::move(thread.value()), 1234, errors.sink());
    stop_host_server(handle);
    stop_host_server(handle);
  }
  EXPECT_TRUE(shutdown->raised());
  // Two stops and a destruction still produce exactly one report line.
  EXPECT_EQ(errors.lines(), std::vector<std::string>{"Corvane server thread stopped unexpectedly"});
}

TEST(ServerStop, TheSamePortBindsAgainAtOnceAfterAStopWithTraffic) {
  auto first = TestServer::start();
  ASSERT_TRUE(first.ok());
  const std::uint16_t port = (*first)->port();
  {
    testing::HttpClient client(port);
    ASSERT_TRUE(client.get("/").has_value());
    (*first)->handle.reset();  // stops with the client's connection idle
    EXPECT_TRUE(client.closed_by_server());
  }
  // The second start must bind the same port at once, even though a connection on it closed
  // moments ago.
  auto second = TestServer::start(config_with(TestServer::kPassword, port));
  ASSERT_TRUE(second.ok()) << second.error_text();
  EXPECT_EQ(testing::http_request(port, {})->status, 200);
}

}  // namespace
}  // namespace vantorine
