// The update check against a local HTTPS server that plays the update host (run inside the
// test namespace, see in-test-namespace.sh), with the real client and its built-in roots.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

#include "platform/clock.h"
#include "platform/doubles/scripted_detached_processes.h"
#include "platform/https_fetch.h"
#include "platform/random_source.h"
#include "update_test_server.h"
#include "updater/online_update_jobs.h"
#include "updater/shared_update_state.h"
#include "updater/update_check.h"
#include "updater/update_host.h"

namespace corvane {
namespace {

using nlohmann::json;
using testing::UpdateTestServer;

// A manifest that offers `version` with an installer at `installer_url` (never fetched here).
json manifest(const std::string& version, const std::string& installer_url) {
  // The digest of 64 'E' and the size 123456789 are only carried through to the outcome, since no
  // test here fetches the installer.
  return testing::update_manifest(version, {installer_url, std::string(64, 'E'), 123456789});
}

std::string failure_of(const UpdateCheckOutcome& outcome) {
  const auto* failed = std::get_if<CheckFailure>(&outcome);
  return failed == nullptr ? "(no failure)" : failed->message;
}

class HttpsUpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The certificate is issued for the test host, so the check only reaches this server when the
    // built-in update host is that host.
    ASSERT_EQ(update_host(), testing::test_update_host());
    certificate_ = testing::issue_server_certificate(testing::build_test_authority(),
                                                     testing::test_update_host(), folder_.path());
  }

  // Serves `routes` and runs one check of `path` with the real client.
  UpdateCheckOutcome check(const json& routes, const std::string& path,
                           const testing::ServerCertificate* certificate = nullptr) {
    server_.reset();  // one server at a time holds port 443
    server_ = std::make_unique<UpdateTestServer>(routes, certificate ? *certificate : certificate_);
    EXPECT_TRUE(server_->listening());
    // Each check gets a new fetcher, so no connection is reused from an earlier check.
    auto https = vantorine::platform::new_https_fetcher(update_root_certificates());
    return check_for_update(*https, UpdateTestServer::url(path));
  }

  testing::TempFolder folder_;
  testing::ServerCertificate certificate_;
  std::unique_ptr<UpdateTestServer> server_;
};

TEST_F(HttpsUpdateCheck, ASameVersionManifestIsUpToDate) {
  const json routes{{"/m.json", {{"body", manifest("0.1.3.0", "x").dump()}}}};
  EXPECT_TRUE(std::holds_alternative<NoNewerRelease>(check(routes, "/m.json")));
}

TEST_F(HttpsUpdateCheck, ANewerManifestIsAvailableWithItsInstallersSize) {
  const std::string installer = UpdateTestServer::url("/i.exe");
  const json routes{{"/m.json", {{"body", manifest("0.1.4", installer).dump()}}}};
  UpdateCheckOutcome outcome = check(routes, "/m.json");
  ASSERT_TRUE(std::holds_alternative<AvailableUpdate>(outcome)) << failure_of(outcome);
  SharedUpdateState state{std::nullopt};
  state.store_check_outcome(outcome);
  const UpdateStatus status = state.status();
  // The status shows the version with a "v" prefix and takes the size from the manifest.
  const auto& available = std::get<UpdateAvailable>(status.state);
  EXPECT_EQ(available.size, std::optional<std::uint64_t>(123456789));
  EXPECT_EQ(available.version, "v0.1.4");
  EXPECT_EQ(std::get<AvailableUpdate>(outcome).url, installer);
}

TEST_F(HttpsUpdateCheck, SendsTheThreeUpdaterHeaders) {
  const json routes{{"/m.json", {{"body", manifest("0.1.3", "x").dump()}}}};
  check(routes, "/m.json");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "GET");
  std::map<std::string, std::vector<std::string>> seen;
  // Header names are lower-cased because HTTP header names ignore case; values are collected per
  // name, so a repeated header would show up as two entries.
  for (const auto& pair : requests[0]["headers"]) {
    std::string name = pair[0];
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    seen[name].push_back(pair[1]);
  }
  EXPECT_EQ(seen["user-agent"], std::vector<std::string>{"Corvane-Windows-Updater/1"});
  EXPECT_EQ(seen["cache-control"], std::vector<std::string>{"no-cache"});
  EXPECT_EQ(seen["accept-encoding"], std::vector<std::string>{"identity"});
  EXPECT_EQ(seen["host"], std::vector<std::string>{testing::test_update_host()});
}

TEST_F(HttpsUpdateCheck, ARedirectIsReportedAndNeverFollowed) {
  // The target of the redirect serves a valid manifest, so a client that followed the redirect
  // would succeed instead of failing.
  const json routes{
      {"/m.json", {{"status", 302}, {"headers", {{"Location", "/real.json"}}}, {"body", ""}}},
      {"/real.json", {{"body", manifest("0.1.3", "x").dump()}}}};
  EXPECT_EQ(failure_of(check(routes, "/m.json")), "更新服务器返回 HTTP 302 (不允许重定向)");
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["url"], "/m.json");
}

TEST_F(HttpsUpdateCheck, NoContentIsNotAManifest) {
  const json routes{{"/m.json", {{"status", 204}}}};
  // A 204 is refused with the same text as a redirect, since it carries no manifest.
  EXPECT_EQ(failure_of(check(routes, "/m.json")), "更新服务器返回 HTTP 204 (不允许重定向)");
}

TEST_F(HttpsUpdateCheck, NotFoundIsARequestFailureNamingTheAddressAndStatus) {
  // With no routes the server answers 404, and the message names both the status and the URL.
  EXPECT_EQ(failure_of(check(json::object(), "/missing.json")),
            "请求更新服务器失败: HTTP status 404 for url (" +
                UpdateTestServer::url("/missing.json") + ")");
}

TEST_F(HttpsUpdateCheck, AServerCertificateFromAnUnknownAuthorityIsRefused) {
  testing::TempFolder other;
  // The certificate names the right host but comes from an authority outside the client's roots,
  // so the handshake fails and no request reaches the server.
  const testing::ServerCertificate stranger = testing::issue_server_certificate(
      testing::make_certificate_authority(other.path()), testing::test_update_host(), other.path());
  const json routes{{"/m.json", {{"body", manifest("0.1.3", "x").dump()}}}};
  const std::string text = failure_of(check(routes, "/m.json", &stranger));
  EXPECT_TRUE(text.starts_with("请求更新服务器失败: ")) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpsUpdateCheck, AnInstallerAddressOnAnotherPortIsRefused) {
  // Only port 443 is allowed in an installer address, even on the update host.
  const std::string installer = "https://" + testing::test_update_host() + ":8443/i.exe";
  const json routes{{"/m.json", {{"body", manifest("0.2", installer).dump()}}}};
  EXPECT_EQ(failure_of(check(routes, "/m.json")),
            "更新地址必须是 " + testing::test_update_host() + " 的 HTTPS 地址 (443)");
}

TEST_F(HttpsUpdateCheck, ALargeManifestArrivesWholeAndOneOverTheLimitIsRefused) {
  std::string full = manifest("0.1.4", UpdateTestServer::url("/i.exe")).dump();
  // The manifest is padded with trailing newlines to exactly 262,144 bytes; whitespace after the
  // JSON leaves it parseable.
  full.append(262'144 - full.size(), '\n');
  // One byte more than the accepted size is refused.
  std::string over = full + " ";
  const json routes{{"/full.json", {{"body", full}}},
                    {"/over.json", {{"body", over}}},
                    {"/chunked.json", {{"body", full}, {"chunked", true}}}};
  EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(check(routes, "/full.json")));
  auto https = vantorine::platform::new_https_fetcher(update_root_certificates());
  EXPECT_EQ(failure_of(check_for_update(*https, UpdateTestServer::url("/over.json"))),
            "更新清单过大，已拒绝");
  EXPECT_TRUE(std::holds_alternative<AvailableUpdate>(
      check_for_update(*https, UpdateTestServer::url("/chunked.json"))));
}

// Quitting must not wait for a server that accepts and never answers, nor for one that stops
// half way through a body: a stop ends the transfer at once, whichever thread asks for it.
TEST_F(HttpsUpdateCheck, AStopEndsATransferThatWaitsForTheServer) {
  using namespace std::chrono_literals;
  // The silent route accepts the request and never answers, and the stalled route sends part of a
  // body and then stops, so only a stop can end either transfer.
  server_ = std::make_unique<UpdateTestServer>(
      json{{"/silent.json", {{"silent", true}}},
           {"/stalled.json", {{"body", std::string(4096, 'x')}, {"stall", true}}}},
      certificate_);
  ASSERT_TRUE(server_->listening());
  auto https = vantorine::platform::new_https_fetcher(update_root_certificates());

  {
    SCOPED_TRACE("no status line");
    std::stop_source stop;
    auto answer = std::async(std::launch::async, [&] {
      return https->get({UpdateTestServer::url("/silent.json"), {}, stop.get_token()});
    });
    // Waiting 500 ms first shows the request is really blocked before the stop is asked for.
    EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout) << "the server never answers";
    const auto stopped_at = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(answer.wait_for(1s), std::future_status::ready);
    // The stop, requested from this thread, must end the transfer on the other thread within 500
    // ms.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 500ms);
    EXPECT_FALSE(answer.get().ok());
  }
  {
    SCOPED_TRACE("a body that stops half way");
    std::stop_source stop;
    // get returns once the response head has arrived; the body is then read on another thread
    // while this thread requests the stop.
    auto response = https->get({UpdateTestServer::url("/stalled.json"), {}, stop.get_token()});
    ASSERT_TRUE(response.ok()) << response.error_text();
    auto body = std::async(std::launch::async, [&] {
      std::uint8_t buffer[8192];
      for (;;) {
        auto read = (*response)->read_body(buffer);
        // The loop ends on a read error or on end of body (a read of 0 bytes); only the error may
        // happen here.
        if (!read.ok() || *read == 0) return read;
      }
    });
    EXPECT_EQ(body.wait_for(1s), std::future_status::timeout) << "the body never ends";
    stop.request_stop();
    ASSERT_EQ(body.wait_for(1s), std::future_status::ready);
    EXPECT_FALSE(body.get().ok());
  }
  {
    SCOPED_TRACE("stopped before the request");
    std::stop_source stop;
    // A token stopped before the call must fail the request without waiting on the silent server.
    stop.request_stop();
    EXPECT_FALSE(https->get({UpdateTestServer::url("/silent.json"), {}, stop.get_token()}).ok());
  }
}

// The worker's jobs carry one stop for every request they make: cancelling them ends the check
// in progress and fails every later one at once.
TEST_F(HttpsUpdateCheck, CancelledJobsEndTheirCheckAndRefuseTheNext) {
  using namespace std::chrono_literals;
  server_ =
      std::make_unique<UpdateTestServer>(json{{"/silent.json", {{"silent", true}}}}, certificate_);
  ASSERT_TRUE(server_->listening());
  vantorine::platform::ScriptedDetachedProcesses processes;
  std::unique_ptr<UpdateJobs> jobs = new_online_update_jobs(
      InstallEnvironment{
          vantorine::platform::new_https_fetcher(update_root_certificates()), processes,
          vantorine::platform::system_random(), vantorine::platform::system_clock(),
          [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }, std::nullopt,
          vantorine::Result<std::filesystem::path>(vantorine::make_error(std::string("not used")))},
      UpdateTestServer::url("/silent.json"));
  auto outcome = std::async(std::launch::async, [&] { return jobs->check_for_update(); });
  EXPECT_EQ(outcome.wait_for(500ms), std::future_status::timeout);
  // cancel() is called from this thread while the check waits on the silent server on another one.
  jobs->cancel();
  ASSERT_EQ(outcome.wait_for(1s), std::future_status::ready);
  EXPECT_TRUE(std::holds_alternative<CheckFailure>(outcome.get()));
  const auto again_at = std::chrono::steady_clock::now();
  // Once cancelled, a new check fails at once, within 500 ms, instead of waiting on the server.
  EXPECT_TRUE(std::holds_alternative<CheckFailure>(jobs->check_for_update()));
  EXPECT_LT(std::chrono::steady_clock::now() - again_at, 500ms);
}

// A server that sends the manifest a byte at a time stays within the client's 30 s idle limit
// for ever; the check's overall deadline ends it with a text that says so.
TEST_F(HttpsUpdateCheck, AManifestThatTricklesInFailsAtTheDeadline) {
  const std::string body = manifest("0.1.3", "x").dump();  // some 300 bytes: a minute at 5 a second
  const json routes{{"/slow.json", {{"body", body}, {"drip", 200}}}};
  server_ = std::make_unique<UpdateTestServer>(routes, certificate_);
  ASSERT_TRUE(server_->listening());
  auto https = vantorine::platform::new_https_fetcher(update_root_certificates());
  const auto started = std::chrono::steady_clock::now();
  const UpdateCheckOutcome outcome =
      check_for_update(*https, UpdateTestServer::url("/slow.json"), std::chrono::seconds(2));
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(failure_of(outcome),
            "读取更新清单失败: the whole transfer took longer than its deadline of 2 s");
  EXPECT_GE(took, std::chrono::seconds(2));
  // The upper bound of 10 s shows the deadline, not the idle limit, ended the transfer.
  EXPECT_LT(took, std::chrono::seconds(10));
}

// "HTTPS:\@host:0443/m.json" passes the check as https://host/m.json (WHATWG), which is what the
// client must fetch: read by the client's own rules it names no https address at all.
TEST_F(HttpsUpdateCheck, TheClientFetchesTheAddressAsTheCheckReadIt) {
  // The installer address uses the same scheme, backslash and port spelling as the manifest
  // address below, and must pass the check as well.
  const std::string installer = "HTTPS:\\@" + testing::test_update_host() + ":0443/i.exe";
  const json routes{{"/m.json", {{"body", manifest("0.1.4", installer).dump()}}}};
  server_ = std::make_unique<UpdateTestServer>(routes, certificate_);
  ASSERT_TRUE(server_->listening());
  auto https = vantorine::platform::new_https_fetcher(update_root_certificates());
  const UpdateCheckOutcome outcome =
      check_for_update(*https, "HTTPS:\\@" + testing::test_update_host() + ":0443/m.json");
  ASSERT_TRUE(std::holds_alternative<AvailableUpdate>(outcome)) << failure_of(outcome);
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The single request reaching /m.json shows the client fetched the address as the check
  // normalised it.
  EXPECT_EQ(requests[0]["url"], "/m.json");
}

}  // namespace
}  // namespace corvane
