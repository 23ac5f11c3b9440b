// One real desktop backend (X11 capture on a private Xvfb, libx265 behind the encoder thread)
// taken through many begin/stream/end cycles in one process, as the desktop program does when
// the owner starts and stops sharing again and again: every cycle must give back each thread,
// file descriptor and shared-memory segment it took, by the time its "end" has returned.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "native/native_desktop_backend.h"
#include "native/system_services.h"
#include "platform/threads.h"
#include "support/process_resources.h"
#include "support/video_packet_check.h"
#include "support/xvfb.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;

struct ProcessResources {
  int threads = 0;
  int fds = 0;
  int shm_segments = 0;

  static ProcessResources now() {
    // The directory stream's own descriptor is counted each time alike.
    return {testing::threads_of_this_process(), testing::fds_of_this_process(),
            testing::shm_segments_of_this_process()};
  }
  bool operator==(const ProcessResources&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProcessResources& r) {
  return out << r.threads << " threads, " << r.fds << " fds, " << r.shm_segments << " SHM segments";
}

class BackendCycles : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = testing::XvfbServer::start(640, 480, 24);
    ASSERT_TRUE(xvfb_);
    xvfb_->use();
    backend_ =
        new_desktop_backend_with("auto", 640, 75, 30, EncoderGpu::Auto, system_desktop_services());
  }

  std::string request(const char* text) {
    auto reply = backend_->handle_desktop_request(text);
    if (!reply) return "error: " + reply.error_text();
    return std::string(reply->begin(), reply->end());
  }

  // begin, stream "hevc-fmp4", the first video packet (so that the encoder has opened, run and
  // delivered), end. Answers what the process held while the stream ran.
  ProcessResources one_cycle() {
    EXPECT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
    EXPECT_EQ(request(R"({"type":"stream","format":"hevc-fmp4"})"), R"({"ok":true})");
    bool delivered = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!delivered && std::chrono::steady_clock::now() < deadline) {
      auto packet = backend_->handle_desktop_request(R"({"type":"video_packet"})");
      if (!packet) {
        ADD_FAILURE() << packet.error_text();
        break;
      }
      if (!packet->empty()) {
        const testing::PacketVerdict verdict = testing::check_video_packet(*packet);
        EXPECT_TRUE(verdict.accepted) << verdict.refusal;
        delivered = true;
      } else {
        std::this_thread::sleep_for(5ms);
      }
    }
    EXPECT_TRUE(delivered) << request(R"({"type":"status"})");
    const ProcessResources streaming = ProcessResources::now();
    EXPECT_EQ(request(R"({"type":"end"})"), R"({"ok":true})");
    return streaming;
  }

  std::unique_ptr<testing::XvfbServer> xvfb_;
  std::shared_ptr<NativeDesktopBackend> backend_;
};

TEST_F(BackendCycles, FiftyCyclesGiveBackEveryThreadDescriptorAndSegment) {
  // The encoder's start and reset lines, a hundred of them; the capture's file is open
  // throughout, so it counts in every figure alike.
  ::testing::internal::CaptureStderr();
  // ThreadSanitizer's runtime starts a helper thread of its own with the process's first thread;
  // one thread started and joined first lets the baseline include it.
  auto first = platform::system_threads().start("", [] {});
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->join());
  const ProcessResources before = ProcessResources::now();
  for (int cycle = 1; cycle <= 50; ++cycle) {
    const ProcessResources streaming = one_cycle();
    // The capture thread and the encoder thread at least ran; the count would see a leak.
    EXPECT_GE(streaming.threads, before.threads + 2) << "cycle " << cycle;
    EXPECT_GT(streaming.shm_segments, before.shm_segments) << "cycle " << cycle;
    // Right after "end": no waiting, nothing still draining.
    EXPECT_EQ(ProcessResources::now(), before) << "after cycle " << cycle;
    if (::testing::Test::HasFailure()) break;
  }
  backend_.reset();
  EXPECT_EQ(ProcessResources::now(), before);
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vantorine
