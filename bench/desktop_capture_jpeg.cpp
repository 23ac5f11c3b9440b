// Capture + JPEG per frame at 1920x1080 on Xvfb: the host's path ("frame" request on the latest
// frame that the capture thread read back, cursor drawn in, lent without a copy) next to the
// bare calls it is built on (XShmGetImage + libjpeg-turbo) on the same screen content. The bare
// calls run twice: at the capture's frame rate (the like-for-like figure) and back to back.
// On a busy machine run with --benchmark_repetitions=4 --benchmark_enable_random_interleaving=true;
// the closing note then quotes medians.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include "capture/jpeg_encoder.h"
#include "native/native_desktop_backend.h"
#include "native/system_services.h"
#include "support/painted_desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The host captures at this rate; the paced bare calls follow it.
constexpr int kFps = 30;
constexpr auto kFrameInterval = std::chrono::nanoseconds(1'000'000'000 / kFps);

std::unique_ptr<vantorine::testing::XvfbServer>& server() {
  static std::unique_ptr<vantorine::testing::XvfbServer> xvfb;
  return xvfb;
}

bool ensure_display() {
  if (!server()) server() = vantorine::testing::start_painted_desktop(kWidth, kHeight, 7);
  return server() != nullptr;
}

// The bare calls the host is built on: one MIT-SHM image of the screen and a libjpeg-turbo
// compressor with the host's settings.
class BareCalls {
 public:
  explicit BareCalls(int quality) : quality_(quality) {
    display_ = XOpenDisplay(nullptr);
    image_ = XShmCreateImage(display_, DefaultVisual(display_, 0), 24, ZPixmap, nullptr, &segment_,
                             kWidth, kHeight);
    segment_.shmid =
        shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * kHeight, IPC_CREAT | 0600);
    segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
    XShmAttach(display_, &segment_);
    XSync(display_, False);
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    info_.err = jpeg_std_error(&errors_);
    jpeg_create_compress(&info_);
  }
  ~BareCalls() {
    jpeg_destroy_compress(&info_);
    XShmDetach(display_, &segment_);
    shmdt(segment_.shmaddr);
    image_->data = nullptr;
    XDestroyImage(image_);
    XCloseDisplay(display_);
  }
  BareCalls(const BareCalls&) = delete;
  BareCalls& operator=(const BareCalls&) = delete;

  // Out of line, so that an instruction profile (callgrind) counts each frame's calls.
  [[gnu::noinline]] void grab() {
    XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
  }

  [[gnu::noinline]] std::size_t encode() {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info_, &out, &size);
    info_.image_width = kWidth;
    info_.image_height = kHeight;
    info_.input_components = 4;
    info_.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info_);
    jpeg_set_quality(&info_, quality_, TRUE);
    const int factor = quality_ < 90 ? 2 : 1;
    info_.comp_info[0].h_samp_factor = info_.comp_info[0].v_samp_factor = factor;
    jpeg_start_compress(&info_, TRUE);
    while (info_.next_scanline < info_.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(image_->data) +
                     std::size_t(info_.next_scanline) * image_->bytes_per_line;
      jpeg_write_scanlines(&info_, &row, 1);
    }
    jpeg_finish_compress(&info_);
    std::free(out);
    return size;
  }

 private:
  int quality_;
  Display* display_ = nullptr;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  jpeg_compress_struct info_{};
  jpeg_error_mgr errors_{};
};

// Bare calls back to back: the screen and the image stay hot in the caches between frames,
// which a capture at a frame rate never sees. Arguments: quality, grab (0/1), encode (0/1); the
// last two rows split the cost.
void BM_RawShmGetImageAndJpeg(benchmark::State& state) {
  if (!ensure_display()) return state.SkipWithError("Xvfb did not start");
  BareCalls bare(static_cast<int>(state.range(0)));
  const bool grab = state.range(1) != 0;
  const bool encode = state.range(2) != 0;
  std::size_t bytes = 0;
  bare.grab();
  for (auto _ : state) {
    if (grab) bare.grab();
    if (encode) bytes = bare.encode();
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
}

// Bare calls at the host's pace: one grab per frame interval, as the capture thread polls,
// then the picture. This is the like-for-like figure for the host's frame.
void BM_RawPacedShmGetImageAndJpeg(benchmark::State& state) {
  if (!ensure_display()) return state.SkipWithError("Xvfb did not start");
  BareCalls bare(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  double grab_total = 0, encode_total = 0;
  auto next = std::chrono::steady_clock::now();
  for (auto _ : state) {
    next += kFrameInterval;
    std::this_thread::sleep_until(next);
    const auto start = std::chrono::steady_clock::now();
    bare.grab();
    const auto grabbed = std::chrono::steady_clock::now();
    bytes = bare.encode();
    const auto end = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    grab_total += std::chrono::duration<double, std::milli>(grabbed - start).count();
    encode_total += std::chrono::duration<double, std::milli>(end - grabbed).count();
    if (next < end) next = end;
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  state.counters["readback_ms"] = grab_total / static_cast<double>(state.iterations());
  state.counters["encode_ms"] = encode_total / static_cast<double>(state.iterations());
}

// The host: each iteration changes a corner of the screen (the capture reads only what changed),
// waits for the capture thread's next frame, then counts that frame's readback (grab, cursor,
// publication, as the handler measured it) plus the "frame" request that scales nothing at this
// width and encodes it.
void BM_HostCaptureAndJpeg(benchmark::State& state) {
  if (!ensure_display()) return state.SkipWithError("Xvfb did not start");
  auto services = vantorine::system_desktop_services();
  services.hardware_probe = [](vantorine::EncoderGpu) -> vantorine::Result<std::string> {
    return vantorine::make_error("none");
  };
  auto backend =
      vantorine::new_desktop_backend_with("jpeg", kWidth, static_cast<std::uint8_t>(state.range(0)),
                                          kFps, vantorine::EncoderGpu::Auto, services);
  (void)backend->handle_desktop_request(R"({"type":"begin"})");
  auto capture_state = [&] {
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    auto latest = capture->latest_frame->lock();
    const auto* buffer = latest->bgra.get();
    return std::pair{buffer, capture->pipeline_status->lock()->capture_readback_ms};
  };
  (void)backend->handle_desktop_request(R"({"type":"frame"})");
  // A small square drawn over whatever lies in the corner, in a new colour every iteration.
  Display* painter = XOpenDisplay(nullptr);
  if (painter == nullptr) return state.SkipWithError("no painter connection");
  XGCValues values{};
  values.subwindow_mode = IncludeInferiors;
  GC gc = XCreateGC(painter, DefaultRootWindow(painter), GCSubwindowMode, &values);
  unsigned long colour = 0;
  const void* last = nullptr;
  std::size_t bytes = 0;
  double readback_total = 0, encode_total = 0;
  for (auto _ : state) {
    colour = (colour + 0x101010) & 0xFFFFFF;
    XSetForeground(painter, gc, colour);
    XFillRectangle(painter, DefaultRootWindow(painter), gc, 0, 0, 16, 16);
    XFlush(painter);
    auto [frame, readback_ms] = capture_state();
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (frame == last && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200us);
      std::tie(frame, readback_ms) = capture_state();
    }
    last = frame;
    const auto start = std::chrono::steady_clock::now();
    auto jpeg = backend->handle_desktop_request(R"({"type":"frame"})");
    const std::chrono::duration<double> encode = std::chrono::steady_clock::now() - start;
    if (!jpeg.ok() || jpeg.value().empty()) return state.SkipWithError("no picture");
    bytes = jpeg.value().size();
    state.SetIterationTime(encode.count() + readback_ms / 1000.0);
    readback_total += readback_ms;
    encode_total += encode.count() * 1000.0;
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  state.counters["readback_ms"] = readback_total / static_cast<double>(state.iterations());
  state.counters["encode_ms"] = encode_total / static_cast<double>(state.iterations());
  XFreeGC(painter, gc);
  XCloseDisplay(painter);
  (void)backend->handle_desktop_request(R"({"type":"end"})");
}

// The host's encoder alone on a generated picture of the same kind.
void BM_EncodeOnly(benchmark::State& state) {
  std::vector<std::uint8_t> pixels(std::size_t{kWidth} * kHeight * 4);
  std::mt19937 random(7);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = pixels.data() + (std::size_t(y) * kWidth + x) * 4;
      p[0] = ((x / 64 + y / 64) % 2) ? 0xC0 : 0x30;
      p[1] = y * 255 / kHeight;
      p[2] = x * 255 / kWidth;
      if ((x / 200 + y / 100) % 7 == 0) {
        p[0] ^= random() & 0x3F;
        p[1] ^= random() & 0x3F;
      }
    }
  }
  for (auto _ : state) {
    auto out = vantorine::encode_bgra_jpeg(pixels.data(), kWidth, kHeight, 75, 1);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_RawShmGetImageAndJpeg)
    ->Args({75, 1, 1})
    ->Args({90, 1, 1})
    ->Args({75, 1, 0})
    ->Args({75, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPacedShmGetImageAndJpeg)
    ->Arg(75)
    ->Arg(90)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCaptureAndJpeg)->Arg(75)->Arg(90)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that the closing note can quote the ratios; with
// repetitions (best interleaved on a busy machine) the note takes the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median")
          medians_[run.run_name.str()] = run.GetAdjustedRealTime();
      } else if (run.iterations > 0) {
        times_[run.run_name.str()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* quality : {"75", "90"}) {
      const double host = time_of(std::string("BM_HostCaptureAndJpeg/") + quality + "/manual_time");
      const double paced =
          time_of(std::string("BM_RawPacedShmGetImageAndJpeg/") + quality + "/manual_time");
      const double back_to_back =
          time_of(std::string("BM_RawShmGetImageAndJpeg/") + quality + "/1/1");
      if (host <= 0 || paced <= 0) continue;
      std::printf(
          "quality %s: host capture + JPEG %.2f ms, bare calls at the same frame rate %.2f ms, "
          "ratio %.2f (target at most 1.30)",
          quality, host, paced, host / paced);
      if (back_to_back > 0) {
        std::printf("; bare calls back to back %.2f ms, ratio %.2f", back_to_back,
                    host / back_to_back);
      }
      std::printf("\n");
    }
  }

 private:
  double time_of(const std::string& name) const {
    if (const auto median = medians_.find(name); median != medians_.end()) return median->second;
    const auto found = times_.find(name);
    return found == times_.end() ? 0 : found->second;
  }

  std::map<std::string, double> times_;
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
