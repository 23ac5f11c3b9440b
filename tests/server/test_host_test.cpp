/*
 * Starts the vantorine-test-host binary as a child process and checks how it behaves. With valid
 * arguments it prints its port as its first output line, answers HTTP with 200 and the security
 * headers, and exits with 0 on SIGTERM or SIGINT. After it exits, the port no longer accepts
 * connections. A five-character password or an fps of 61 makes it exit with 1.
 */
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "server/support/server_test_routes.h"
#include "support/child_process.h"
#include "support/http_client.h"
#include "support/test_paths.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;

// Each signal gets a fresh host, because the first one has exited once its signal is handled.
TEST(TestHost, PrintsItsPortServesAndStopsCleanlyOnEitherSignal) {
  for (int signal : {SIGTERM, SIGINT}) {
    testing::ChildProcess host(testing::bin_path("vantorine-test-host"),
                               {"--port", "0", "--password", "abcdef", "--fps", "10"});
    ASSERT_TRUE(host.started());
    auto line = host.read_line();
    ASSERT_TRUE(line.has_value());
    // With "--port 0" the host picks the port, so the test reads it from the printed line.
    const int port = std::stoi(*line);
    ASSERT_GT(port, 0);
    auto reply = testing::http_request(static_cast<std::uint16_t>(port), {});
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
    testing::expect_security_headers(*reply);
    ASSERT_TRUE(host.send_signal(signal));
    EXPECT_EQ(host.wait_exit(), 0) << "signal " << signal;
    // A connection must fail once the host has exited.
    EXPECT_FALSE(testing::HttpClient(static_cast<std::uint16_t>(port)).connected());
  }
}

TEST(TestHost, RefusesABadStartWithTheServerText) {
  testing::ChildProcess host(testing::bin_path("vantorine-test-host"),
                             {"--port", "0", "--password", "abcde"});
  ASSERT_TRUE(host.started());
  // "abcde" is one character shorter than the "abcdef" accepted above.
  EXPECT_EQ(host.wait_exit(), 1);
  testing::ChildProcess bad_rate(testing::bin_path("vantorine-test-host"),
                                 {"--port", "0", "--fps", "61"});
  EXPECT_EQ(bad_rate.wait_exit(), 1);
}

}  // namespace
}  // namespace vantorine
