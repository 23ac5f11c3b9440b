// How much a host's memory grows over many HEVC sessions: one real desktop backend (X11 capture
// on a private Xvfb, libx265 behind the encoder thread) taken through 200 begin/stream/end
// cycles in one process at 1920 x 1080, as a console host serves one browser after another.
// Each cycle takes ten video packets, so every encoder has opened, run and delivered. The resident
// set is read from /proc/self/statm after one warm-up cycle (which fills the caches a host keeps)
// and after the 200; more than 30 MB of growth fails (exit code 1).
//
//   bench_hevc_session_memory [--without-process-memory-setup] [--cycles N]
//
// The first option leaves out the programs' allocator set-up, to see the growth it prevents.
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
#include "platform/process_memory.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using vantorine::NativeDesktopBackend;

constexpr double kAllowedGrowthMb = 30.0;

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

// begin, stream "hevc-fmp4", ten video packets (a third of a second of video), end; false (with
// a line) when one fails.
bool one_session(NativeDesktopBackend& backend) {
  if (request(backend, R"({"type":"begin"})") != R"({"ok":true})" ||
      request(backend, R"({"type":"stream","format":"hevc-fmp4"})") != R"({"ok":true})") {
    std::fprintf(stderr, "the stream did not start\n");
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  int packets = 0;
  while (packets < 10 && std::chrono::steady_clock::now() < deadline) {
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
  const bool delivered = packets == 10;
  (void)request(backend, R"({"type":"end"})");
  if (!delivered) {
    std::fprintf(stderr, "no video packet: %s\n", request(backend, R"({"type":"status"})").c_str());
  }
  return delivered;
}

}  // namespace

int main(int argc, char** argv) {
  bool setup = true;
  int cycles = 200;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--without-process-memory-setup") {
      setup = false;
    } else if (option == "--cycles" && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--without-process-memory-setup] [--cycles N]\n", argv[0]);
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
  if (!one_session(*backend)) return 1;
  const double before = resident_mb();
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    if (!one_session(*backend)) return 1;
    if (cycle % 50 == 0) std::printf("after %d sessions: %.1f MB resident\n", cycle, resident_mb());
  }
  const double growth = resident_mb() - before;
  std::printf("%s: %.1f MB resident after one session, %+.1f MB over %d more HEVC sessions\n",
              setup ? "with the programs' allocator set-up" : "without the allocator set-up",
              before, growth, cycles);
  // What of the growth was free memory the allocator still held: each stream's end should have
  // given it back already, so this should be next to nothing.
  vantorine::platform::release_free_memory();
  std::printf("%+.1f MB after giving free memory back once more\n", resident_mb() - before);
  if (growth >= kAllowedGrowthMb) {
    std::printf("FAILED: more than %.0f MB of growth\n", kAllowedGrowthMb);
    return 1;
  }
  return 0;
}
