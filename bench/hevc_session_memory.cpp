// How much a host's memory grows over many HEVC sessions: one real desktop backend (X11 capture
// on a private Xvfb at 1920 x 1080, libx265 behind the encoder thread) taken through begin/stream/
// end cycles in one process, as a console host serves one browser after another. Each session
// takes three video packets, so every encoder has opened, encoded and delivered before it closes.
// The resident set is read from /proc/self/statm after a warm-up of five sessions (which fills
// the caches a host keeps), then after 200 and after 1,000 sessions; it reports the growth and
// the growth per session at both. More than 5 MB of growth at either fails (exit code 1).
//
//   bench_hevc_session_memory [--without-process-memory-setup] [--sessions N]
//
// --sessions N ends after N sessions (a check after 200 when N is larger); the first option
// leaves out the programs' allocator set-up, to see the growth it prevents.
// AddressSanitizer and ThreadSanitizer bring allocators of their own, whose figures say nothing
// about the shipped programs: in such a build the program reports that and succeeds.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "native/native_desktop_backend.h"
#include "native/system_services.h"
#include "platform/process_memory.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using vantorine::NativeDesktopBackend;

constexpr double kAllowedGrowthMb = 5.0;
constexpr int kWarmUpSessions = 5;
constexpr int kPacketsPerSession = 3;
constexpr int kFirstCheck = 200;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

double resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

std::string request(NativeDesktopBackend& backend, const char* text) {
  auto reply = backend.handle_desktop_request(text);
  if (!reply) return "error: " + reply.error_text();
  return std::string(reply->begin(), reply->end());
}

// begin, stream "hevc-fmp4", three video packets, end; false (with a line) when one fails.
bool one_session(NativeDesktopBackend& backend) {
  if (request(backend, R"({"type":"begin"})") != R"({"ok":true})" ||
      request(backend, R"({"type":"stream","format":"hevc-fmp4"})") != R"({"ok":true})") {
    std::fprintf(stderr, "the stream did not start\n");
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int packets = 0;
  while (packets < kPacketsPerSession && std::chrono::steady_clock::now() < deadline) {
    auto packet = backend.handle_desktop_request(R"({"type":"video_packet"})");
    if (!packet) {
      std::fprintf(stderr, "video_packet: %s\n", packet.error_text().c_str());
      return false;
    }
    if (packet->empty()) {
      std::this_thread::sleep_for(5ms);
    } else {
      ++packets;
    }
  }
  const bool delivered = packets == kPacketsPerSession;
  (void)request(backend, R"({"type":"end"})");
  if (!delivered) {
    std::fprintf(stderr, "no video packet: %s\n", request(backend, R"({"type":"status"})").c_str());
  }
  return delivered;
}

}  // namespace

// One line for the growth from `before` after `sessions` sessions; false when it is too much.
bool report(double before, int sessions) {
  const double growth = resident_mb() - before;
  std::printf(
      "after %d sessions: %.1f MB resident, %+.2f MB since the warm-up (%+.1f KB per "
      "session)\n",
      sessions, resident_mb(), growth, growth * 1024.0 / sessions);
  if (growth >= kAllowedGrowthMb) {
    std::printf("FAILED: %.0f MB or more of growth after %d sessions\n", kAllowedGrowthMb,
                sessions);
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  bool setup = true;
  int sessions = 1000;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--without-process-memory-setup") {
      setup = false;
    } else if (option == "--sessions" && i + 1 < argc) {
      sessions = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--without-process-memory-setup] [--sessions N]\n", argv[0]);
      return 2;
    }
  }
  if (kSanitizerAllocator) {
    std::printf("skipped: a sanitizer's allocator replaces the C library's in this build\n");
    return 0;
  }
  // As the programs do, before any thread starts.
  if (setup) vantorine::platform::prepare_process_memory();

  auto xvfb = vantorine::testing::XvfbServer::start(1920, 1080, 24);
  if (!xvfb) {
    std::fprintf(stderr, "Xvfb did not start\n");
    return 1;
  }
  xvfb->use();
  auto backend = vantorine::new_desktop_backend_with(
      "auto", 1280, 75, 30, vantorine::EncoderGpu::Auto, vantorine::system_desktop_services());
  for (int warm_up = 0; warm_up < kWarmUpSessions; ++warm_up) {
    if (!one_session(*backend)) return 1;
  }
  const double before = resident_mb();
  std::printf("%s: %.1f MB resident after %d warm-up sessions\n",
              setup ? "with the programs' allocator set-up" : "without the allocator set-up",
              before, kWarmUpSessions);
  bool flat = true;
  for (int session = 1; session <= sessions; ++session) {
    if (!one_session(*backend)) return 1;
    if (session == kFirstCheck || session == sessions) flat = report(before, session) && flat;
  }
  // What of the growth was free memory the allocator still held: each stream's end should have
  // given it back already, so this should be next to nothing.
  vantorine::platform::release_free_memory();
  std::printf("%+.2f MB after giving free memory back once more\n", resident_mb() - before);
  return flat ? 0 : 1;
}
