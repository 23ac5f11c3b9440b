// The latency benchmark of the picture and input paths: drives the real console host on a
// private 1920x1080 Xvfb desktop that shows the frame-stamping test window, as a browser would
// (login, WebSocket, picture requests, control, clicks and keys), and prints a table of
// medians with the bare per-frame limits measured in the same run. Started by bench/latency/run;
// `--help` lists the options.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bare_limits.h"
#include "figures.h"
#include "frame_stamp.h"
#include "host_session.h"
#include "spawned_program.h"
#include "support/http_client.h"
#include "support/xvfb.h"
#include "window_reports.h"

namespace {

using namespace vantorine::bench;
using namespace std::chrono_literals;

// The same password is given to the host on its command line and sent in the login body.
constexpr const char* kPassword = "latency-bench-password";

struct Options {
  std::string host;
  int runs = 3;
  int seconds = 15;
  double warm_up = 2;
  // The process id in the default name keeps the logs of benchmarks run side by side apart.
  std::string log = "/tmp/vantorine-latency-host-" + std::to_string(getpid()) + ".log";
};

void usage() {
  std::puts(
      "bench_latency --host <vantorine-windows> [--runs 3] [--seconds 15] [--warm-up 2]\n"
      "              [--log /tmp/vantorine-latency-host-<pid>.log]\n"
      "Runs each mode (HEVC with one request in flight, HEVC with three, JPEG) --runs times for\n"
      "--seconds measured seconds after --warm-up seconds, modes interleaved, and prints medians.\n"
      "The host's standard error goes to --log.");
}

bool parse_options(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Every option takes a value, so a name left last without one fails, as do --help and unknown
    // names; each failure prints the usage.
    if (name == "--help" || name == "-h" || i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (name == "--host") {
      options.host = value;
    } else if (name == "--runs") {
      options.runs = std::atoi(value.c_str());
    } else if (name == "--seconds") {
      options.seconds = std::atoi(value.c_str());
    } else if (name == "--warm-up") {
      options.warm_up = std::atof(value.c_str());
    } else if (name == "--log") {
      options.log = value;
    } else {
      return false;
    }
  }
  // std::atoi gives 0 for text that is not a number, so "--runs x" or "--seconds x" is rejected
  // here; a warm-up of 0 is allowed.
  return !options.host.empty() && options.runs > 0 && options.seconds > 0 && options.warm_up >= 0;
}

// The test window's program is looked for beside this executable, found through the /proc link to
// it.
std::filesystem::path own_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

// The bound port from the banner's "Browser: http://127.0.0.1:{port}" line.
std::optional<std::uint16_t> banner_port(SpawnedProgram& host) {
  const std::string prefix = "Browser: http://127.0.0.1:";
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  // Each read waits at most 1 s for a line, and lines without the prefix are skipped for up to 20
  // s in all.
  while (std::chrono::steady_clock::now() < give_up) {
    const auto line = host.read_line(1s);
    // rfind(prefix, 0) == 0 tests that the line starts with the prefix; atoi stops at the first
    // character that is not a digit.
    if (line && line->rfind(prefix, 0) == 0) {
      return static_cast<std::uint16_t>(std::atoi(line->c_str() + prefix.size()));
    }
  }
  return std::nullopt;
}

// POST "/api/login" as the page does; answers the "name=token" part of the session cookie.
std::optional<std::string> log_in(std::uint16_t port) {
  vantorine::testing::HttpRequestPlan plan;
  plan.method = "POST";
  plan.target = "/api/login";
  plan.headers = {{"origin", "http://127.0.0.1:" + std::to_string(port)},
                  {"content-type", "application/json"}};
  plan.body = std::string(R"({"password":")") + kPassword + R"("})";
  const auto reply = vantorine::testing::http_request(port, plan);
  if (!reply || reply->status != 200) return std::nullopt;
  const std::string cookie = reply->header("set-cookie");
  // Cuts the cookie attributes: "vantorine_session=abc; Path=/" becomes "vantorine_session=abc";
  // without a ';', the whole header is kept.
  return cookie.substr(0, cookie.find(';'));
}

// Per-run medians, one entry per run, plus counters summed over all runs of one mode.
struct ModeRuns {
  std::vector<double> fps, age, click_change, click_seen, key, answer, header_to_payload;
  int inputs_sent = 0, inputs_lost = 0, unreadable = 0, generations = 0, frames = 0;
  std::vector<std::string> failures;
  std::map<std::string, std::vector<double>> host_timings;
};

// A session without values for a figure adds NaN for it, which format_over_runs leaves out.
void add_run(ModeRuns& runs, const SessionFigures& figures) {
  runs.fps.push_back(figures.frames_per_second);
  runs.age.push_back(median(figures.ages_ms));
  runs.click_change.push_back(median(figures.click_change_ms));
  runs.click_seen.push_back(median(figures.click_seen_ms));
  runs.key.push_back(median(figures.key_ms));
  runs.answer.push_back(median(figures.answer_ms));
  runs.header_to_payload.push_back(median(figures.header_to_payload_ms));
  runs.inputs_sent += figures.inputs_sent;
  runs.inputs_lost += figures.inputs_lost;
  runs.unreadable += figures.unreadable_stamps;
  runs.generations += figures.generations;
  // Counts only frames whose stamps were read and measured.
  runs.frames += static_cast<int>(figures.ages_ms.size());
  if (!figures.failure.empty()) runs.failures.push_back(figures.failure);
  for (const auto& [name, values] : figures.host_timings) {
    runs.host_timings[name].push_back(median(values));
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse_options(argc, argv, options)) {
    usage();
    return 2;
  }
  // The screen matches the geometry the stamps are drawn and read with, at 24-bit depth.
  auto xvfb = vantorine::testing::XvfbServer::start(kScreenWidth, kScreenHeight, 24);
  if (!xvfb) {
    std::fprintf(stderr, "bench_latency: Xvfb did not start\n");
    return 1;
  }
  xvfb->use();

  const std::vector<std::string> environment = environment_without_host_settings();
  // The window and the host get the same environment.
  SpawnedProgram window((own_folder() / "bench_latency_window").string(), {}, environment, "");
  // The window must print a line starting with "ready" within 10 s.
  const auto ready = window.read_line(10s);
  if (!ready || ready->rfind("ready", 0) != 0) {
    std::fprintf(stderr, "bench_latency: the test window did not start\n");
    return 1;
  }
  WindowReports reports;
  std::atomic<bool> stop_reading{false};
  // Drains the window's output every 100 ms into reports, which the sessions poll for input
  // reports; the atomic flag stops the loop from the main thread.
  std::thread reader([&] {
    while (!stop_reading) {
      if (auto line = window.read_line(100ms)) reports.add_line(*line);
    }
  });

  // Removed first, so the log only holds this run's host output.
  std::remove(options.log.c_str());
  // With port 0 given to the host, the port actually used is read from its banner.
  SpawnedProgram host(options.host, {"--port", "0", "--password", kPassword, "--fps", "30"},
                      environment, options.log);
  // Each step runs only when the previous one succeeded, so any failure leaves cookie empty and
  // leads to one message.
  const auto port = host.started() ? banner_port(host) : std::nullopt;
  const auto cookie = port ? log_in(*port) : std::nullopt;
  if (!cookie) {
    std::fprintf(stderr, "bench_latency: the host %s did not start or refused the login (see %s)\n",
                 options.host.c_str(), options.log.c_str());
    // The reader thread is joined before returning: destroying a joinable std::thread terminates
    // the program.
    stop_reading = true;
    reader.join();
    return 1;
  }

  // Every run goes through all three modes in this order, so the runs of each mode are spread over
  // the whole benchmark.
  const StreamMode modes[] = {StreamMode::HevcOneInFlight, StreamMode::HevcThreeInFlight,
                              StreamMode::Jpeg};
  std::map<StreamMode, ModeRuns> results;
  std::vector<double> shm_ms, nv12_ms, x265_ms;
  std::string limits_note;
  for (int run = 1; run <= options.runs; ++run) {
    // The bare limits once per run, beside the sessions, while the host has no session (and so
    // captures and encodes nothing).
    const BareLimits limits = measure_bare_limits();
    shm_ms.push_back(limits.shm_get_image_ms);
    nv12_ms.push_back(limits.nv12_ms);
    x265_ms.push_back(limits.x265_ms);
    // Only the last run's note is kept for the summary line.
    limits_note = limits.note;
    std::fprintf(stderr, "run %d, bare limits: XShmGetImage %s ms, NV12 %s ms, libx265 %s ms\n",
                 run, format_ms(limits.shm_get_image_ms).c_str(), format_ms(limits.nv12_ms).c_str(),
                 format_ms(limits.x265_ms).c_str());
    for (const StreamMode mode : modes) {
      SessionPlan plan;
      plan.port = *port;
      plan.cookie = *cookie;
      plan.mode = mode;
      // Fractional seconds become milliseconds: --warm-up 2.5 gives 2500.
      plan.warm_up = std::chrono::milliseconds(static_cast<int>(options.warm_up * 1000));
      plan.measured = std::chrono::seconds(options.seconds);
      plan.window = &reports;
      // Sessions run one after another against the same host; each waits out the previous one's
      // 409 in open.
      const SessionFigures figures = run_session(plan);
      std::fprintf(stderr,
                   "run %d, %s: %.1f frames/s, age %s ms, click->change %s ms, key->X %s ms, "
                   "answer %s ms, inputs lost %d/%d%s%s\n",
                   run, stream_mode_name(mode), figures.frames_per_second,
                   format_ms(median(figures.ages_ms)).c_str(),
                   format_ms(median(figures.click_change_ms)).c_str(),
                   format_ms(median(figures.key_ms)).c_str(),
                   format_ms(median(figures.answer_ms)).c_str(), figures.inputs_lost,
                   figures.inputs_sent,
                   figures.failure.empty() ? "" : ", ended: ", figures.failure.c_str());
      // operator[] creates the mode's entry on its first run.
      add_run(results[mode], figures);
    }
  }
  // The host is stopped before the reader, which still drains the window's output meanwhile.
  host.stop();
  stop_reading = true;
  reader.join();

  std::printf(
      "Latency of the picture and input paths: console host %s on a 1920x1080 Xvfb with the "
      "30 fps test window; medians of %d runs x %d s (range of the run medians in brackets)\n\n",
      options.host.c_str(), options.runs, options.seconds);
  std::printf(
      "| path | frames/s | frame age at arrival (ms) | click until the change arrives (ms) | "
      "key until X sees it (ms) | click until X sees it (ms) | inputs lost |\n"
      "|---|---|---|---|---|---|---|\n");
  for (const StreamMode mode : modes) {
    const ModeRuns& runs = results[mode];
    // Each cell is the median of the run medians with their range; the key column comes before the
    // click-seen column, as in the header.
    std::printf("| %s | %s | %s | %s | %s | %s | %d of %d |\n", stream_mode_name(mode),
                format_over_runs(runs.fps).c_str(), format_over_runs(runs.age).c_str(),
                format_over_runs(runs.click_change).c_str(), format_over_runs(runs.key).c_str(),
                format_over_runs(runs.click_seen).c_str(), runs.inputs_lost, runs.inputs_sent);
  }
  // Runs whose bare step could not run give NaN and are left out; all NaN prints "-".
  std::printf(
      "\nBare limits in the same runs (median per 1920x1080 frame): XShmGetImage %s ms; "
      "BGRA to NV12 (the host's bgra_to_nv12, caller + 3 helpers) %s ms; libx265 (libavcodec, "
      "the host adapter's options, 2 Mbit/s) %s ms%s%s\n",
      format_over_runs(shm_ms).c_str(), format_over_runs(nv12_ms).c_str(),
      format_over_runs(x265_ms).c_str(), limits_note.empty() ? "" : "; ", limits_note.c_str());
  for (const StreamMode mode : modes) {
    const ModeRuns& runs = results[mode];
    std::printf(
        "%s: a frame request answered after %s ms, a \"video\" message followed by its payload "
        "after %s ms; %d stamped frames, %d unreadable stamps, %d video generations",
        stream_mode_name(mode), format_over_runs(runs.answer).c_str(),
        format_over_runs(runs.header_to_payload).c_str(), runs.frames, runs.unreadable,
        runs.generations);
    // Host timings appear only for modes whose status replies arrived in the measured time.
    if (!runs.host_timings.empty()) {
      std::printf("; the host's status:");
      for (const auto& [name, per_run] : runs.host_timings) {
        std::printf(" %s %s", name.c_str(), format_over_runs(per_run).c_str());
      }
    }
    // Each session that ended early adds its reason.
    for (const auto& failure : runs.failures) std::printf("; ended early: %s", failure.c_str());
    std::printf("\n");
  }
  std::printf("The host's standard error: %s\n", options.log.c_str());
  // Returns 0 even when sessions ended early; their reasons appear in the printed text.
  return 0;
}
