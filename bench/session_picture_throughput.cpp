// Pictures a browser gets per second from a host at 60 fps on a 1920x1080 Xvfb, pulling as fast
// as the host's pacing allows (one "frame" request in flight, the next sent as soon as the
// picture arrives), and the CPU each picture costs: the host process (server, backend, capture
// thread, and this scripted client) and the X server.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "native/native_desktop_backend.h"
#include "native/system_services.h"
#include "platform/doubles/fake_environment.h"
#include "server/host_server.h"
#include "server/server_state.h"
#include "support/painted_desktop.h"
#include "support/ws_test_client.h"

namespace {

using namespace std::chrono_literals;
using vantorine::testing::WsTestClient;

// The size of the Xvfb screen, and the width handed to the backend.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The token is entered straight into the server's session table, so the client connects without
// logging in.
constexpr const char* kToken = "9d8c7b6a5f4e3d2c1b0a99887766554433221100ffeeddccbbaa998877665544";

// RUSAGE_SELF covers every thread of this process, which here holds the server, the backend and
// the client.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// User plus system time of another process, from /proc.
double other_cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  // The command name in parentheses may contain spaces, so parsing starts after the last ')' and
  // its following space, at field 3.
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int index = 3; fields >> field; ++index) {
    // Fields 14 and 15 are user and system time in clock ticks; for example, 250 ticks at 100 per
    // second is 2.5 seconds.
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      stime = std::stoull(field);
      break;
    }
  }
  return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

void BM_PicturesDeliveredAt60Fps(benchmark::State& state) {
  auto xvfb = vantorine::testing::start_painted_desktop(kWidth, kHeight, 11);
  if (!xvfb) return state.SkipWithError("Xvfb did not start");

  auto services = vantorine::system_desktop_services();
  // Every hardware probe answers with an error.
  services.hardware_probe = [](vantorine::EncoderGpu) -> vantorine::Result<std::string> {
    return vantorine::make_error("none");
  };
  auto backend = vantorine::new_desktop_backend_with("auto", kWidth, 75, 60,
                                                     vantorine::EncoderGpu::Auto, services);
  vantorine::ServerConfig config;
  config.password = "correct-horse";
  config.port = 0;
  config.fps = 60;
  vantorine::ServerEnvironment environment = vantorine::system_server_environment();
  const vantorine::platform::FakeEnvironment no_variables;
  // An empty environment means no variable of the caller's shell reaches the server, and error
  // lines are dropped.
  environment.environment = &no_variables;
  environment.error_line = [](std::string_view) {};
  auto started = vantorine::start_host_server(config, backend, std::move(environment));
  if (!started.ok()) return state.SkipWithError(started.error_text().c_str());
  auto server = std::make_unique<vantorine::ServerHandle>(std::move(started.value()));
  {
    vantorine::ServerState& server_state = *server->state();
    // The expiry is one hour ahead on the server's own clock, written under its auth mutex.
    std::lock_guard lock(server_state.auth_mutex);
    server_state.auth.sessions[kToken] = server_state.clock->now() + std::chrono::hours(1);
  }

  WsTestClient client(server->port());
  const std::string origin = "http://127.0.0.1:" + std::to_string(server->port());
  // 101 is the WebSocket upgrade; the Origin names the server's own address.
  if (client.connect({{"Origin", origin}, {"Cookie", std::string("vantorine_session=") + kToken}})
          .status != 101) {
    return state.SkipWithError("no session");
  }
  (void)client.read_text();  // hello
  // Warm up until pictures flow.
  for (int i = 0; i < 200; ++i) {
    // Up to 200 requests; the first binary reply ends the warm-up, and text replies are skipped.
    client.send_text(R"({"type":"frame"})");
    if (client.read().kind == WsTestClient::Message::Kind::Binary) break;
  }

  std::size_t bytes = 0;
  std::int64_t pictures = 0;
  // The baselines come after the warm-up, so start-up and the first pictures are not charged.
  const double host_cpu_start = process_cpu_seconds();
  const double xvfb_cpu_start = other_cpu_seconds(xvfb->pid());
  for (auto _ : state) {
    client.send_text(R"({"type":"frame"})");
    auto reply = client.read();
    // A non-binary reply still uses up an iteration but is not counted as a picture.
    if (reply.kind != WsTestClient::Message::Kind::Binary) continue;
    // Only the last picture's size is kept.
    bytes = reply.data.size();
    ++pictures;
  }
  const double host_cpu = process_cpu_seconds() - host_cpu_start;
  const double xvfb_cpu = other_cpu_seconds(xvfb->pid()) - xvfb_cpu_start;
  state.SetItemsProcessed(pictures);
  // kIsRate divides by the elapsed time, which is wall-clock time because of UseRealTime.
  state.counters["pictures_per_s"] =
      benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
  // For example, 2.0 CPU seconds over 400 pictures gives 5 ms each; with no pictures it reports 0.
  state.counters["host_cpu_ms_per_picture"] = pictures ? host_cpu * 1000.0 / pictures : 0.0;
  state.counters["xvfb_cpu_ms_per_picture"] = pictures ? xvfb_cpu * 1000.0 / pictures : 0.0;
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  client.close();
}
// Runs for at least five seconds of measurement.
BENCHMARK(BM_PicturesDeliveredAt60Fps)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace

BENCHMARK_MAIN();
