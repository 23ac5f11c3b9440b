// The update check against a local HTTPS server that plays the update host (run inside the
// test namespace, see in-test-namespace.sh), with the real client and its built-in roots.
#include <gtest/gtest.h>

#include <chrono>

#include <nlohmann/json.hpp>

#include "platform/https_fetch.h"
#include "update_test_server.h"
#include "updater/shared_update_state.h"
#include "updater/update_check.h"
#include "updater/update_host.h"

namespace corvane {
namespace {

using nlohmann::json;
using testing::UpdateTestServer;

json manifest(const std::string& version, const std::string& installer_url) {
  return json{{"schemaVersion", 1},
              {"product", "Corvane"},
              {"platform", "windows-x64"},
              {"channel", "experimental"},
              {"variant", "gpu-nv12-v1-fmp4-no-jpeg"},
              {"version", version},
              {"installer",
               {{"url", installer_url}, {"sha256", std::string(64, 'E')}, {"bytes", 123456789}}}};
}

std::string failure_of(const UpdateCheckOutcome& outcome) {
  const auto* failed = std::get_if<CheckFailure>(&outcome);
  return failed == nullptr ? "(no failure)" : failed->message;
}

class HttpsUpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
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
  EXPECT_EQ(failure_of(check(routes, "/m.json")), "更新服务器返回 HTTP 204 (不允许重定向)");
}

TEST_F(HttpsUpdateCheck, NotFoundIsARequestFailureNamingTheAddressAndStatus) {
  EXPECT_EQ(failure_of(check(json::object(), "/missing.json")),
            "请求更新服务器失败: HTTP status 404 for url (" +
                UpdateTestServer::url("/missing.json") + ")");
}

TEST_F(HttpsUpdateCheck, AServerCertificateFromAnUnknownAuthorityIsRefused) {
  testing::TempFolder other;
  const testing::ServerCertificate stranger = testing::issue_server_certificate(
      testing::make_certificate_authority(other.path()), testing::test_update_host(), other.path());
  const json routes{{"/m.json", {{"body", manifest("0.1.3", "x").dump()}}}};
  const std::string text = failure_of(check(routes, "/m.json", &stranger));
  EXPECT_TRUE(text.starts_with("请求更新服务器失败: ")) << text;
  EXPECT_NE(text.find("certificate"), std::string::npos) << text;
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(HttpsUpdateCheck, AnInstallerAddressOnAnotherPortIsRefused) {
  const std::string installer = "https://" + testing::test_update_host() + ":8443/i.exe";
  const json routes{{"/m.json", {{"body", manifest("0.2", installer).dump()}}}};
  EXPECT_EQ(failure_of(check(routes, "/m.json")),
            "更新地址必须是 " + testing::test_update_host() + " 的 HTTPS 地址 (443)");
}

TEST_F(HttpsUpdateCheck, ALargeManifestArrivesWholeAndOneOverTheLimitIsRefused) {
  std::string full = manifest("0.1.4", UpdateTestServer::url("/i.exe")).dump();
  full.append(262'144 - full.size(), '\n');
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
  EXPECT_LT(took, std::chrono::seconds(10));
}

// "HTTPS:\@host:0443/m.json" passes the check as https://host/m.json (WHATWG), which is what the
// client must fetch: read by the client's own rules it names no https address at all.
TEST_F(HttpsUpdateCheck, TheClientFetchesTheAddressAsTheCheckReadIt) {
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
  EXPECT_EQ(requests[0]["url"], "/m.json");
}

}  // namespace
}  // namespace corvane
