// The sharing controller with the real host server (loopback, system-chosen ports) and scripted
// backends, agents and settings: refusals, teardown order, the status snapshot and the saved
// preferences.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "native/sharing_controller.h"
#include "native/sharing_fixture.h"
#include "server/http/request_context.h"
#include "support/http_client.h"
#include "support/ws_test_client.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::good_options;
using testing::SharingRig;
using Step = vantorine::platform::ScriptedBackend::Step;

// True when a fresh listener can bind the loopback port (nobody listens on it). Address reuse,
// because the server's closed connections may linger in TIME_WAIT on the port.
bool port_is_free(std::uint16_t port) {
  // The same error_code is reused by all three steps, so the result is the bind's outcome: a
  // failed open leaves the acceptor closed and the bind then fails too, reporting the port as
  // taken. The acceptor closes when it leaves scope, so the probe leaves no listener behind.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io);
  boost::system::error_code error;
  acceptor.open(boost::asio::ip::tcp::v4(), error);
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), error);
  acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), port}, error);
  return !error;
}

std::uint16_t port_of(const SharingStatus& status) {
  const std::string& url = *status.local_url;
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

// The controller is built on first use, so a test can change rig_ (probe errors, scripted
// backends, refused threads, settings path) before the controller takes its services. controller_
// is declared after rig_, so it is destroyed first and never outlives the rig it was given.
class SharingControllerTest : public ::testing::Test {
 protected:
  SharingController& controller() {
    if (!controller_) controller_ = std::make_unique<SharingController>(rig_.services(), "dev-1");
    return *controller_;
  }
  SharingRig rig_;
  std::unique_ptr<SharingController> controller_;
};

// Each case runs on a fresh rig and controller. After the refusal, no probes other than the listed
// ones may have run, and no backend, agent, thread or preference write may have happened, so a
// refused start changes nothing.
TEST_F(SharingControllerTest, RefusalsComeInTheirOrderAndChangeNothing) {
  struct Case {
    const char* name;
    std::function<void(HostOptions&, SharingRig&)> set_up;
    std::string text;
    std::vector<vantorine::EncoderGpu> probes;
  };
  using vantorine::EncoderGpu;
  // Several cases carry more than one bad field, so their order is what is checked: the first has
  // a bad password and fps 0, yet the probe failure is reported; the third has both, and the
  // password text wins; the last shows fps 61 is refused before any probe runs.
  const std::vector<Case> cases = {
      {"nvidia probe fails before the password rule",
       [](HostOptions& o, SharingRig& rig) {
         o.codec = CodecChoice::Auto;
         o.encoder = EncoderGpu::Nvidia;
         o.password = "12345";
         o.fps = 0;
         // The probe's own text is appended after the colon in the expected message.
         rig.probe_error = "所有硬件 HEVC MFT 初始化失败";
       },
       "仅 NVIDIA 独立显卡不可用；未切换到另一显卡：所有硬件 HEVC MFT 初始化失败",
       {EncoderGpu::Nvidia}},
      {"intel probe fails",
       [](HostOptions& o, SharingRig& rig) {
         o.codec = CodecChoice::Auto;
         o.encoder = EncoderGpu::Intel;
         rig.probe_error = "none";
       },
       "仅 Intel 集成显卡不可用；未切换到另一显卡：none",
       {EncoderGpu::Intel}},
      {"password rule before the frame rate",
       [](HostOptions& o, SharingRig&) {
         o.password = "12345";
         o.fps = 0;
       },
       "访问密码至少 6 个字符，最多 256 字节，且不能含空字符",
       {}},
      {"password that is not UTF-8 (typed or pasted into the field) before the frame rate",
       [](HostOptions& o, SharingRig&) {
         // The \xff and \xfe bytes make the text invalid UTF-8. The literal is split because
         // "\xfeend" would be read as one long hex escape, since e, n is not hex but "e" is and
         // would be swallowed.
         o.password =
             "pw\xff\xfe"
             "end";
         o.fps = 0;
       },
       "访问密码必须是有效的 UTF-8 文本",
       {}},
      {"frame rate 0",
       [](HostOptions& o, SharingRig&) { o.fps = 0; },
       "HEVC 帧率需在 1–60 之间；JPEG 最高 20 FPS(当前 0)",
       {}},
      {"frame rate 61 with auto encoder and auto codec: no probe",
       [](HostOptions& o, SharingRig& rig) {
         // 61 is one above the 1–60 range quoted in the message.
         o.fps = 61;
         o.codec = CodecChoice::Auto;
         rig.probe_error = "none";
       },
       "HEVC 帧率需在 1–60 之间；JPEG 最高 20 FPS(当前 61)",
       {}},
  };
  for (const Case& c : cases) {
    SharingRig rig;
    HostOptions options = good_options();
    options.allow_p2p = true;
    c.set_up(options, rig);
    SharingController controller(rig.services(), std::nullopt);
    const auto started = controller.start_sharing(options);
    ASSERT_FALSE(started.ok()) << c.name;
    EXPECT_EQ(started.error_text(), c.text) << c.name;
    // rig.probes records the encoder choices the controller probed; an empty list means the check
    // came before any probe.
    EXPECT_EQ(rig.probes, c.probes) << c.name;
    EXPECT_TRUE(rig.backends.empty()) << c.name;
    EXPECT_TRUE(rig.agent_launches.empty()) << c.name;
    EXPECT_TRUE(rig.threads.started_names().empty()) << c.name;
    EXPECT_EQ(rig.preferences.writes, 0) << c.name;
    const SharingStatus status = controller.status_snapshot();
    EXPECT_FALSE(status.running) << c.name;
    EXPECT_EQ(status.port, 8787) << c.name;  // the options stay the defaults
    EXPECT_FALSE(status.error) << c.name;
  }
}

// With the JPEG codec, the encoder choice goes to the backend factory without a probe, even though
// the rig would fail one. The request string lists the codec, the JPEG width and quality, the
// frame rate and the encoder, as the next test's values 100 and 20 show.
TEST_F(SharingControllerTest, JpegWithAGraphicsCardChoiceStartsWithoutAProbe) {
  rig_.probe_error = "none";
  HostOptions options = good_options();
  options.encoder = vantorine::EncoderGpu::Nvidia;
  ASSERT_TRUE(controller().start_sharing(options).ok());
  EXPECT_TRUE(rig_.probes.empty());
  EXPECT_EQ(rig_.backend_requests, std::vector<std::string>{"jpeg 1920 75 30 nvidia"});
}

// A second start on a running controller is refused without making a second backend. The first
// host keeps its URL, and its port stays bound, which port_is_free shows by failing to bind it.
TEST_F(SharingControllerTest, ASecondStartIsRefusedAndLeavesTheHostRunning) {
  HostOptions options = good_options();
  options.jpeg_width = 100;  // clamped for the warm-up, not for the factory
  options.jpeg_quality = 20;
  options.codec = CodecChoice::Auto;
  ASSERT_TRUE(controller().start_sharing(options).ok());
  const SharingStatus first = controller().status_snapshot();
  ASSERT_TRUE(first.running);
  const auto second = controller().start_sharing(good_options());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error_text(), "共享已在运行");
  EXPECT_EQ(rig_.backends.size(), 1u);
  EXPECT_EQ(rig_.backend_requests, std::vector<std::string>{"auto 100 20 30 auto"});
  EXPECT_EQ(controller().status_snapshot().local_url, first.local_url);
  EXPECT_FALSE(port_is_free(port_of(first)));
  // Only the warm-up thread was started, by the first start; the refused start added none.
  EXPECT_EQ(rig_.threads.started_names(), std::vector<std::string>{"capture-warmup"});
}

// A listener held on a system-chosen loopback port makes the server's bind fail. The backend
// already exists by then, but it gets no request, and a use_count of 1 means only the rig still
// holds it.
TEST_F(SharingControllerTest, APortInUseRefusesWithTheServerTextAndStartsNothingElse) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor holder(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  HostOptions options = good_options();
  options.port = holder.local_endpoint().port();
  options.allow_p2p = true;
  const auto started = controller().start_sharing(options);
  ASSERT_FALSE(started.ok());
  // The test looks only for the "(os error 98)" part of the server's text, wherever it sits.
  EXPECT_NE(started.error_text().find("(os error 98)"), std::string::npos) << started.error_text();
  ASSERT_EQ(rig_.backends.size(), 1u);
  EXPECT_TRUE(rig_.backends[0]->script->requests().empty());  // released untouched
  EXPECT_EQ(rig_.backends[0].use_count(), 1);
  EXPECT_TRUE(rig_.agent_launches.empty());
  EXPECT_TRUE(rig_.threads.started_names().empty());
  EXPECT_EQ(rig_.preferences.writes, 0);
  EXPECT_FALSE(controller().status_snapshot().running);
}

// The log must show the agent stopped before the HTTP server thread ended, and the backend's
// session end after both.
TEST_F(SharingControllerTest, TeardownEndsTheBackendOnlyAfterTheServerThreadHasEnded) {
  HostOptions options = good_options();
  options.allow_p2p = true;
  ASSERT_TRUE(controller().start_sharing(options).ok());
  // Waiting for the warm-up's status request ensures the warm-up has used the backend before the
  // stop begins.
  ASSERT_TRUE(testing::eventually([&] { return rig_.log->index_of("warmup status") >= 0; }));
  const std::uint16_t port = port_of(controller().status_snapshot());
  controller().stop_sharing();

  const std::vector<std::string> events = rig_.log->events();
  const int agent = rig_.log->index_of("agent stopped");
  const int server = rig_.log->index_of("thread vantorine-http ended");
  const int end = rig_.log->index_of("session end");
  ASSERT_GE(agent, 0);
  ASSERT_GE(server, 0);
  ASSERT_GE(end, 0);
  EXPECT_LT(agent, server);
  EXPECT_LT(server, end);
  EXPECT_EQ(end, static_cast<int>(events.size()) - 1);  // nothing reaches the backend after it
  // The port is free again, so the listener is closed by the time stop_sharing returns.
  EXPECT_TRUE(port_is_free(port));
  EXPECT_EQ(rig_.backends[0].use_count(), 1);  // the controller let go of it
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(controller().status_snapshot().capture));
  EXPECT_FALSE(controller().status_snapshot().running);
}

// Destroying the controller runs the teardown, so the backend gets its session end and the port is
// released, but no preference write happens, so resumeSharing keeps the true written at start.
TEST_F(SharingControllerTest, DestroyingTheControllerTearsDownWithoutTouchingThePreferences) {
  ASSERT_TRUE(controller().start_sharing(good_options()).ok());
  const int writes = rig_.preferences.writes;
  const std::uint16_t port = port_of(controller().status_snapshot());
  controller_.reset();
  EXPECT_GE(rig_.log->index_of("session end"), 0);
  EXPECT_TRUE(port_is_free(port));
  EXPECT_EQ(rig_.preferences.writes, writes);
  EXPECT_EQ(rig_.preferences.file->at("resumeSharing"), true);
}

// The first start succeeds though the agent fails to launch; its message and options stay in the
// snapshot after the keep-preferences stop. The second start fails when its warm-up thread is
// refused, and the snapshot must still show the first start's p2p option and message, with no new
// preference write. The second backend gets only an end request and is then released.
TEST_F(SharingControllerTest, AWarmupThreadThatCannotStartUndoesTheWholeStart) {
  // A first share that leaves a message behind (the agent could not start) and its options.
  rig_.agent_error = "未找到隧道 agent，请设置 CORVANE_AGENT_PATH";
  HostOptions before = good_options();
  before.allow_p2p = true;
  before.port = 0;
  ASSERT_TRUE(controller().start_sharing(before).ok());
  controller().stop_sharing_keep_preferences();
  const int writes = rig_.preferences.writes;

  rig_.agent_error.reset();
  // refuse_named makes the rig's thread service fail to start a thread of that name with this
  // text, and the controller puts its own words before it.
  rig_.threads.refuse_named("capture-warmup", "Resource temporarily unavailable (os error 11)");
  HostOptions options = good_options();
  options.allow_p2p = false;
  options.port = 0;
  options.allow_lan = true;
  const auto started = controller().start_sharing(options);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error_text(),
            "无法启动预热线程: Resource temporarily unavailable (os error 11)");

  const SharingStatus status = controller().status_snapshot();
  EXPECT_FALSE(status.running);
  EXPECT_TRUE(status.p2p);  // the options of the earlier start
  EXPECT_EQ(status.error, "未找到隧道 agent，请设置 CORVANE_AGENT_PATH");  // and its message
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(status.capture));
  EXPECT_EQ(rig_.preferences.writes, writes);
  ASSERT_EQ(rig_.backends.size(), 2u);
  EXPECT_EQ(rig_.backends[1]->script->request_types(), std::vector<std::string>{"end"});
  EXPECT_EQ(rig_.backends[1].use_count(), 1);
}

// With the default refusal text, the agent already launched for the failed start is still stopped,
// and stopped before the backend's session end.
TEST_F(SharingControllerTest, AWarmupThreadThatCannotStartStopsTheAgentItLaunched) {
  rig_.threads.refuse_named("capture-warmup");
  HostOptions options = good_options();
  options.allow_p2p = true;
  ASSERT_FALSE(controller().start_sharing(options).ok());
  ASSERT_EQ(rig_.agents.size(), 1u);
  EXPECT_TRUE(rig_.agents[0]->stopped);
  EXPECT_LT(rig_.log->index_of("agent stopped"), rig_.log->index_of("session end"));
}

// With port 0 the agent must be given the port the server actually bound, not the configured 0.
// The snapshot keeps the configured port but builds local_url from the bound one.
TEST_F(SharingControllerTest, TheAgentGetsTheBoundPortAndThePassword) {
  HostOptions options = good_options();
  options.allow_p2p = true;
  options.port = 0;
  ASSERT_TRUE(controller().start_sharing(options).ok());
  const SharingStatus status = controller().status_snapshot();
  ASSERT_EQ(rig_.agent_launches.size(), 1u);
  EXPECT_EQ(rig_.agent_launches[0].first, "correct-horse");
  EXPECT_NE(rig_.agent_launches[0].second, 0);
  EXPECT_EQ(rig_.agent_launches[0].second, port_of(status));
  EXPECT_EQ(status.port, 0);  // the configured one
  EXPECT_EQ(*status.local_url, "http://127.0.0.1:" + std::to_string(rig_.agent_launches[0].second));
}

// A route that makes the server stop serving by itself, as a failed accept loop would.
vantorine::Route stop_route() {
  return {
      "/test/stop", vantorine::http::verb::get,
      [](vantorine::RequestContext& context) -> boost::asio::awaitable<vantorine::HttpResponse> {
        // Raising the shared shutdown signal from inside a request makes the server stop on its
        // own, without the controller asking; the test still expects a reply to this request.
        context.state()->shutdown->raise();
        vantorine::HttpResponse response(vantorine::http::status::ok, 11);
        response.body() = "stopping";
        co_return response;
      }};
}

// Each case starts a host with p2p on, optionally fails the agent's launch, sets the running
// agent's report and optionally stops the server from inside. The expected errors rank the launch
// message first, then an agent error, then the unexpected stop. An unreadable agent report counts
// as none, so neither its error nor its message appears.
TEST_F(SharingControllerTest, SnapshotErrorPrecedence) {
  struct Case {
    const char* name;
    std::optional<std::string> message;  // a launch failure puts its text into the message
    bool server_stopped;
    std::optional<AgentStatus> agent;  // the running agent's report (with no launch failure)
    bool agent_unreadable;
    std::optional<std::string> error;
    std::optional<std::string> notice;
  };
  AgentStatus online;
  online.online = true;
  online.device = "12345678";
  online.message = "ok";
  AgentStatus failing;
  failing.error = "隧道组件不完整";
  failing.message = "m";
  // With an agent that reports nothing yet, the notice is the waiting text; with an online agent
  // it is the agent's message "ok".
  const std::vector<Case> cases = {
      {"nothing wrong", {}, false, AgentStatus{}, false, {}, "正在申请唯一设备码…"},
      {"message",
       "未找到隧道 agent，请设置 CORVANE_AGENT_PATH",
       false,
       {},
       false,
       "未找到隧道 agent，请设置 CORVANE_AGENT_PATH",
       {}},
      {"server stopped by itself", {}, true, online, false, "共享服务意外停止", "ok"},
      {"message wins over the stopped server", "x", true, {}, false, "x", {}},
      {"agent error wins over the stopped server",
       {},
       true,
       failing,
       false,
       "隧道组件不完整",
       "隧道组件不完整"},
      {"unreadable agent status counts as none", {}, true, failing, true, "共享服务意外停止", {}},
  };
  for (const Case& c : cases) {
    SharingRig rig;
    rig.extra_routes.push_back(stop_route());
    rig.agent_error = c.message;
    SharingController controller(rig.services(), std::nullopt);
    HostOptions options = good_options();
    options.allow_p2p = true;
    ASSERT_TRUE(controller.start_sharing(options).ok()) << c.name;
    // Only a case without a launch failure has a running agent whose report can be set; the report
    // is written under that scripted agent's mutex.
    if (c.agent) {
      ASSERT_EQ(rig.agents.size(), 1u) << c.name;
      std::lock_guard lock(rig.agents[0]->mutex);
      rig.agents[0]->status = *c.agent;
      rig.agents[0]->unusable = c.agent_unreadable;
    }
    const std::uint16_t port = port_of(controller.status_snapshot());
    // The stop request is sent over real HTTP. The test then waits for the server thread's end in
    // the log, since the reply can arrive before the thread has finished.
    if (c.server_stopped) {
      ASSERT_TRUE(vantorine::testing::http_request(port, {.target = "/test/stop"}).has_value());
      ASSERT_TRUE(testing::eventually([&] {
        return rig.log->index_of("thread vantorine-http ended") >= 0;
      })) << c.name;
    }
    const SharingStatus status = controller.status_snapshot();
    EXPECT_EQ(status.error, c.error) << c.name;
    EXPECT_EQ(status.agent_notice, c.notice) << c.name;
    EXPECT_TRUE(status.running) << c.name;  // until the user stops
    EXPECT_TRUE(status.local_url.has_value()) << c.name;
    controller.stop_sharing();
    EXPECT_FALSE(controller.status_snapshot().running) << c.name;
  }
}

TEST_F(SharingControllerTest, LanAddressesAreSortedWithoutDuplicatesOnTheBoundPort) {
  rig_.adapters.set({{192, 168, 1, 2}, {10, 0, 0, 5}, {192, 168, 1, 2}, {10, 0, 0, 40}});
  SharingStatus idle = controller().status_snapshot();
  EXPECT_TRUE(idle.lan_urls.empty());
  EXPECT_FALSE(idle.local_url);
  EXPECT_EQ(rig_.adapters.calls(), 0);

  HostOptions options = good_options();
  options.allow_lan = true;
  ASSERT_TRUE(controller().start_sharing(options).ok());
  const SharingStatus status = controller().status_snapshot();
  const std::string port = std::to_string(port_of(status));
  EXPECT_EQ(status.lan_urls,
            (std::vector<std::string>{"http://10.0.0.5:" + port, "http://10.0.0.40:" + port,
                                      "http://192.168.1.2:" + port}));
  // Every snapshot asks again.
  rig_.adapters.set({});
  EXPECT_TRUE(controller().status_snapshot().lan_urls.empty());
  // Two calls, one for each snapshot taken while sharing; the idle one made none.
  EXPECT_EQ(rig_.adapters.calls(), 2);
}

// With LAN access off, the adapter service is never asked, so a listed adapter never shows.
TEST_F(SharingControllerTest, WithoutLanAccessNoAdapterIsListed) {
  rig_.adapters.set({{10, 0, 0, 5}});
  ASSERT_TRUE(controller().start_sharing(good_options()).ok());
  EXPECT_TRUE(controller().status_snapshot().lan_urls.empty());
  EXPECT_EQ(rig_.adapters.calls(), 0);
}

// The device code is appended after a slash to the relay base from CORVANE_RELAY_URL with no
// trimming: a trailing slash gives a double slash, and an empty base gives "/42". A base that is
// not valid UTF-8 is ignored and the default relay is used. Without a device code there is no p2p
// URL.
TEST_F(SharingControllerTest, RelayUrl) {
  struct Case {
    const char* name;
    std::optional<std::string> relay;
    std::optional<std::string> device;
    bool p2p;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"default relay", {}, "12345678", true, "https://relay.corvane.net/p2p/12345678"},
      {"relay from the environment", "https://r.example/p2p", "42", true,
       "https://r.example/p2p/42"},
      {"trailing slash kept", "https://r.example/p2p/", "42", true, "https://r.example/p2p//42"},
      {"empty relay taken as it is", "", "42", true, "/42"},
      {"relay that is not UTF-8", std::string("https://r.example/\xff"), "42", true,
       "https://relay.corvane.net/p2p/42"},
      {"no device code", "https://r.example/p2p", {}, true, {}},
  };
  for (const Case& c : cases) {
    SharingRig rig;
    if (c.relay) rig.environment.set("CORVANE_RELAY_URL", *c.relay);
    SharingController controller(rig.services(), std::nullopt);
    HostOptions options = good_options();
    options.allow_p2p = c.p2p;
    ASSERT_TRUE(controller.start_sharing(options).ok()) << c.name;
    ASSERT_EQ(rig.agents.size(), 1u);
    {
      // The device and online flag are set after the start, so the snapshot reads the agent's
      // current report.
      std::lock_guard lock(rig.agents[0]->mutex);
      rig.agents[0]->status.online = c.device.has_value();
      rig.agents[0]->status.device = c.device;
    }
    const SharingStatus status = controller.status_snapshot();
    EXPECT_EQ(status.p2p_url, c.url) << c.name;
    EXPECT_EQ(status.device_code, c.device) << c.name;
  }
}

// A string mediaError wins over the encoder; a null one falls back to the encoder's name. A number
// with a null encoder, text that is not JSON, and a JSON array all give no notice.
TEST_F(SharingControllerTest, BackendStatusGivesTheMediaNoticeAndControl) {
  struct Case {
    const char* reply;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {R"({"mediaError":"编码失败","encoder":"libx265"})", "编码失败"},
      {R"({"mediaError":null,"encoder":"libx265"})", "libx265"},
      {R"({"mediaError":5,"encoder":null})", {}},
      {R"(not json)", {}},
      {R"([1])", {}},
  };
  for (const Case& c : cases) {
    SharingRig rig;
    rig.script_backend = [&](testing::MarkedBackend& backend) {
      backend.script->script("status", Step::reply(c.reply));
    };
    SharingController controller(rig.services(), std::nullopt);
    ASSERT_TRUE(controller.start_sharing(good_options()).ok());
    EXPECT_EQ(controller.status_snapshot().media_notice, c.notice) << c.reply;
  }
  // An error reply counts as no status.
  rig_.script_backend = [](testing::MarkedBackend& backend) {
    backend.script->script("status", Step::error("桌面生命周期锁不可用"));
  };
  // When the status request fails, remote_control is false as well as the media notice.
  ASSERT_TRUE(controller().start_sharing(good_options()).ok());
  const SharingStatus status = controller().status_snapshot();
  EXPECT_FALSE(status.media_notice);
  EXPECT_FALSE(status.remote_control);
}

// The backend claims control and readiness, but the snapshot's remote_control also needs an open
// browser WebSocket session; it follows viewer_connected as the browser arrives and as it leaves.
TEST_F(SharingControllerTest, RemoteControlNeedsAnOpenBrowserSession) {
  rig_.script_backend = [](testing::MarkedBackend& backend) {
    backend.script->script("status", Step::reply(R"({"control":true,"ready":true})"));
  };
  HostOptions options = good_options();
  ASSERT_TRUE(controller().start_sharing(options).ok());
  SharingStatus status = controller().status_snapshot();
  EXPECT_FALSE(status.viewer_connected);
  EXPECT_FALSE(status.remote_control);  // control true, but no browser

  // A browser logs in and opens its session.
  const std::uint16_t port = port_of(status);
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  // The login sends an Origin equal to the host's own address; the cookie kept is the Set-Cookie
  // value cut at its first ';', dropping the attributes.
  auto login = vantorine::testing::http_request(
      port, {.method = "POST",
             .target = "/api/login",
             .headers = {{"Origin", origin}, {"Content-Type", "application/json"}},
             .body = R"({"password":"correct-horse"})"});
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ(login->status, 200) << login->body;
  const std::string cookie =
      login->header("set-cookie").substr(0, login->header("set-cookie").find(';'));
  vantorine::testing::WsTestClient browser(port);
  // 101 is the switching-protocols status of a successful WebSocket upgrade.
  ASSERT_EQ(browser.connect({{"Origin", origin}, {"Cookie", cookie}}).status, 101);
  ASSERT_TRUE(browser.read_text().text());  // hello
  // viewer_connected changes on the server's own threads after the hello, so it is polled.
  ASSERT_TRUE(testing::eventually([&] { return controller().status_snapshot().viewer_connected; }));
  status = controller().status_snapshot();
  EXPECT_TRUE(status.remote_control);
  browser.close();
  ASSERT_TRUE(
      testing::eventually([&] { return !controller().status_snapshot().viewer_connected; }));
  EXPECT_FALSE(controller().status_snapshot().remote_control);
}

// A start writes once and replaces the whole file: the "extra" member and the old resumeSharing
// are gone, leaving six members at version 3. Without remember, the protected password is null.
TEST_F(SharingControllerTest, StartWritesTheSixMembers) {
  struct Case {
    bool remember;
    nlohmann::json protected_password;
  };
  // The fake protection: marker byte 01, then the bytes reversed ("correct-horse").
  const std::vector<Case> cases = {
      {false, nullptr},
      {true,
       "01"
       "6573726f682d7463657272"
       "6f63"},
  };
  for (const Case& c : cases) {
    SharingRig rig;
    rig.preferences.file = nlohmann::json{{"extra", 1}, {"resumeSharing", false}};
    SharingController controller(rig.services(), std::nullopt);
    HostOptions options = good_options();
    options.remember_password = c.remember;
    options.fps = 45;
    options.encoder = vantorine::EncoderGpu::Intel;
    ASSERT_TRUE(controller.start_sharing(options).ok());
    EXPECT_EQ(rig.preferences.writes, 1);
    // The JSON comparison is exact, so any member beyond these six fails the check.
    EXPECT_EQ(*rig.preferences.file, (nlohmann::json{{"encoder", "intel"},
                                                     {"fps", 45},
                                                     {"protectedPassword", c.protected_password},
                                                     {"rememberPassword", c.remember},
                                                     {"resumeSharing", true},
                                                     {"version", 3}}));
    EXPECT_FALSE(controller.status_snapshot().error);
  }
}

// Preference failures do not stop sharing; they become the snapshot's error. When protection
// fails, the write is skipped entirely.
TEST_F(SharingControllerTest, PreferenceProblemsBecomeTheMessage) {
  // Protection fails: nothing is written, the start succeeds.
  rig_.preferences.protect_fails = true;
  HostOptions options = good_options();
  options.remember_password = true;
  ASSERT_TRUE(controller().start_sharing(options).ok());
  EXPECT_EQ(rig_.preferences.writes, 0);
  EXPECT_EQ(controller().status_snapshot().error, "Windows 用户密码保护失败");
  EXPECT_TRUE(controller().status_snapshot().running);

  // A failed write at the stop replaces it; a good write at the next stop clears it.
  rig_.preferences.write_error = "无法保存用户设置";
  controller().stop_sharing();
  EXPECT_EQ(controller().status_snapshot().error, "无法保存用户设置");
  // A later start clears the message, and its own failed write sets it again.
  ASSERT_TRUE(controller().start_sharing(good_options()).ok());
  EXPECT_EQ(controller().status_snapshot().error, "无法保存用户设置");
  rig_.preferences.write_error.reset();
  controller().stop_sharing();
  EXPECT_FALSE(controller().status_snapshot().error);
}

// A stop writes even when nothing is shared. It merges into an existing object, keeping unknown
// members such as "extra" and "fps", sets resumeSharing to false and raises version to 3. A
// missing file or a non-object such as an array is replaced by just those two members.
TEST_F(SharingControllerTest, StopMergesIntoTheSavedFile) {
  struct Case {
    const char* name;
    std::optional<nlohmann::json> before;
    nlohmann::json after;
  };
  const std::vector<Case> cases = {
      {"no file", {}, {{"resumeSharing", false}, {"version", 3}}},
      {"an array", nlohmann::json::array({1}), {{"resumeSharing", false}, {"version", 3}}},
      {"extra members kept",
       nlohmann::json{{"extra", "x"}, {"fps", 12}, {"resumeSharing", true}, {"version", 2}},
       {{"extra", "x"}, {"fps", 12}, {"resumeSharing", false}, {"version", 3}}},
  };
  for (const Case& c : cases) {
    SharingRig rig;
    rig.preferences.file = c.before;
    SharingController controller(rig.services(), std::nullopt);
    controller.stop_sharing();  // also when nothing is shared
    EXPECT_EQ(*rig.preferences.file, c.after) << c.name;
  }
}

// The keep-preferences stop adds no write to the one made at start, so resumeSharing stays true.
TEST_F(SharingControllerTest, KeepPreferencesStopLeavesResumeSharing) {
  ASSERT_TRUE(controller().start_sharing(good_options()).ok());
  controller().stop_sharing_keep_preferences();
  EXPECT_EQ(rig_.preferences.writes, 1);
  EXPECT_EQ(rig_.preferences.file->at("resumeSharing"), true);
}

// With no settings path, preferences are neither read nor written, and the password is not sent
// for protection even with remember on.
TEST_F(SharingControllerTest, WithoutASettingsPathNothingIsReadOrWritten) {
  rig_.settings_path.reset();
  rig_.agent_error = "未找到隧道 agent，请设置 CORVANE_AGENT_PATH";
  HostOptions options = good_options();
  options.allow_p2p = true;
  options.remember_password = true;
  ASSERT_TRUE(controller().start_sharing(options).ok());
  EXPECT_TRUE(rig_.preferences.protected_texts.empty());
  controller().stop_sharing();
  EXPECT_EQ(rig_.preferences.reads + rig_.preferences.writes, 0);
  EXPECT_FALSE(controller().status_snapshot().error);  // the stop cleared the message
}

// Passwords are 24 lowercase hex characters, and two calls give different ones. Once the rig's
// random source is made to fail, generation returns an error with the controller's own text.
TEST_F(SharingControllerTest, GeneratedPasswords) {
  const auto first = controller().generate_access_password();
  const auto second = controller().generate_access_password();
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(first.value().size(), 24u);
  EXPECT_EQ(first.value().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first.value(), second.value());
  rig_.random.fail_after(0);
  const auto failed = controller().generate_access_password();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error_text(), "系统随机数不可用");
}

// An idle controller already reports the default options, with p2p on, before any start has set
// them.
TEST_F(SharingControllerTest, SnapshotWhileIdle) {
  const SharingStatus status = controller().status_snapshot();
  EXPECT_FALSE(status.running);
  EXPECT_EQ(status.port, 8787);
  EXPECT_TRUE(status.p2p);
  EXPECT_FALSE(status.local_url);
  EXPECT_FALSE(status.error);
  EXPECT_FALSE(status.agent_notice);
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(status.capture));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Holds each warm-up thread in its pauses until the test lets it go; threads are numbered in the
// order of their first pause.
class PauseGate {
 public:
  // A thread's first pause registers it under the next index, the map's size taken before
  // insertion; later pauses keep that index, because try_emplace leaves an existing entry alone.
  // It notifies so wait_for_threads sees the new count, then blocks until that index is released,
  // after which every later pause of the thread returns at once. The pause length is ignored.
  void pause(std::chrono::milliseconds) {
    std::unique_lock lock(mutex_);
    auto [entry, fresh] = threads_.try_emplace(std::this_thread::get_id(), threads_.size());
    const std::size_t index = entry->second;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_.count(index) != 0; });
  }
  // Released indexes are never removed. notify_all wakes every paused thread, and only the one
  // whose index is now in the set goes on.
  void release(std::size_t index) {
    std::lock_guard lock(mutex_);
    released_.insert(index);
    changed_.notify_all();
  }
  // Waits up to ten seconds for at least count threads to have paused once, returning false on
  // timeout. Entries are never erased, so a thread that has ended still counts.
  bool wait_for_threads(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return threads_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // Thread id to its index in first-pause order.
  std::map<std::thread::id, std::size_t> threads_;
  std::set<std::size_t> released_;
};

// The first backend's script answers not ready and then ready, so an unheld warm-up would soon see
// a ready screen; the gate holds it in its first pause instead.
TEST(SharingControllerWarmup, AStopWaitsForItsWarmupSoNothingOfItReachesALaterStart) {
  SharingRig rig;
  // The first backend would report a ready screen at its second look; the second never does.
  rig.script_backend = [&rig](testing::MarkedBackend& backend) {
    backend.script->script("status", Step::reply(R"({"ready":false})"));
    if (rig.backends.empty()) {
      backend.script->script(
          "status", Step::reply(R"({"ready":true,"displayWidth":800,"displayHeight":600})"));
    }
  };
  auto gate = std::make_shared<PauseGate>();
  SharingServices services = rig.services();
  // The gate replaces the warm-up's real pause, so the test decides when each warm-up may go on.
  services.warmup_timing.pause = [gate](std::chrono::milliseconds pause) { gate->pause(pause); };
  SharingController controller(std::move(services), std::nullopt);

  ASSERT_TRUE(controller.start_sharing(good_options()).ok());
  ASSERT_TRUE(gate->wait_for_threads(1));  // the first warm-up waits in its first pause
  // The events logged so far are kept, so that those added during the stop can be picked out.
  const std::vector<std::string> first_before = rig.backends[0]->own_log.events();
  // The warm-up is let go only while the stop is under way: the stop must wait for it.
  std::thread releaser([gate] {
    std::this_thread::sleep_for(200ms);
    gate->release(0);
  });
  controller.stop_sharing_keep_preferences();
  releaser.join();

  // The warm-up saw its start stopped and ended its own stream before the stop returned, and
  // it holds the backend no more.
  std::vector<std::string> after = rig.backends[0]->own_log.events();
  after.erase(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(first_before.size()));
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), "warmup end");
  // A use_count of 1 means only the rig still holds the first backend.
  EXPECT_EQ(rig.backends[0].use_count(), 1);
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(controller.status_snapshot().capture));

  // A later start shows only its own warm-up.
  ASSERT_TRUE(controller.start_sharing(good_options()).ok());
  // The second start's warm-up is the second thread to pause, so it gets index 1; index 0 was
  // already released.
  ASSERT_TRUE(gate->wait_for_threads(2));
  // The second backend never reports ready, so nothing from the first backend's script shows
  // through.
  EXPECT_TRUE(std::holds_alternative<CaptureWarmingUp>(controller.status_snapshot().capture));
  // Released before the stop, since a stop that waits for its warm-up would otherwise hang on a
  // thread the gate still holds.
  gate->release(1);
  controller.stop_sharing_keep_preferences();
  EXPECT_EQ(rig.backends[1].use_count(), 1);
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(controller.status_snapshot().capture));
}

// The backend reports a 2560x1440 screen. With jpeg_width 1280, the ready state shows the screen
// scaled to that width with its aspect kept, 1440 × 1280 / 2560 = 720, and the options' 12 fps.
TEST(SharingControllerWarmup, TheWarmupReportsIntoTheSnapshotAndATeardownResetsIt) {
  SharingRig rig;
  rig.script_backend = [](testing::MarkedBackend& backend) {
    backend.script->script(
        "status", Step::reply(R"({"ready":true,"displayWidth":2560,"displayHeight":1440})"));
  };
  SharingController controller(rig.services(), std::nullopt);
  HostOptions options = good_options();
  options.jpeg_width = 1280;
  options.fps = 12;
  ASSERT_TRUE(controller.start_sharing(options).ok());
  // The warm-up runs on its own thread, so the ready state is polled.
  ASSERT_TRUE(testing::eventually(
      [&] { return std::holds_alternative<CaptureReady>(controller.status_snapshot().capture); }));
  const CaptureState state = controller.status_snapshot().capture;
  const auto& ready = std::get<CaptureReady>(state);
  EXPECT_EQ(ready.width, 1280u);
  EXPECT_EQ(ready.height, 720u);
  EXPECT_EQ(ready.fps, 12u);
  controller.stop_sharing();
  EXPECT_TRUE(std::holds_alternative<CaptureNotStarted>(controller.status_snapshot().capture));
}

// A begin request goes straight to the backend while the warm-up is held, as a browser session's
// first request would. Once released, the warm-up sends nothing more to it.
TEST(SharingControllerWarmup, ABrowserThatBeginsItsSessionTakesTheBackendOver) {
  SharingRig rig;
  auto gate = std::make_shared<PauseGate>();
  rig.script_backend = [](testing::MarkedBackend& backend) {
    backend.script->script("status", Step::reply(R"({"ready":false})"));
  };
  SharingServices services = rig.services();
  services.warmup_timing.pause = [gate](std::chrono::milliseconds pause) { gate->pause(pause); };
  SharingController controller(std::move(services), std::nullopt);
  ASSERT_TRUE(controller.start_sharing(good_options()).ok());
  ASSERT_TRUE(gate->wait_for_threads(1));
  // A session's first request, as the host server sends it.
  ASSERT_TRUE(rig.backends[0]->handle_desktop_request(R"({"type":"begin"})").ok());
  // The event count before the release is the baseline; the warm-up must add nothing to it.
  const std::size_t before = rig.backends[0]->own_log.events().size();
  gate->release(0);
  // Held by the test, the controller, the server and, until it ends, the warm-up thread.
  ASSERT_TRUE(testing::eventually([&] { return rig.backends[0].use_count() == 3; }));
  EXPECT_EQ(rig.backends[0]->own_log.events().size(), before);  // not even an "end"
  // The snapshot still says warming up, not ready or not started, after the warm-up has let the
  // backend go.
  EXPECT_TRUE(std::holds_alternative<CaptureWarmingUp>(controller.status_snapshot().capture));
}

}  // namespace
}  // namespace corvane
