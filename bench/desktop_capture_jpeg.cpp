// Capture + JPEG per frame at 1920x1080 on Xvfb: the host's path ("frame" request on the latest
// frame that the capture thread read back, cursor drawn in, copied into a shared picture) next
// to the bare calls it is built on (XShmGetImage + libjpeg-turbo) on the same screen content.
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
#include "support/xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using namespace std::chrono_literals;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::unique_ptr<vantorine::testing::XvfbServer>& server() {
  static std::unique_ptr<vantorine::testing::XvfbServer> xvfb;
  return xvfb;
}

// A desktop-like background: gradients, blocks of flat colour and some noise, so that the JPEG
// encoder does real work.
void paint_root(Display* display) {
  const Window root = DefaultRootWindow(display);
  XImage* image = XCreateImage(display, DefaultVisual(display, 0), 24, ZPixmap, 0,
                               static_cast<char*>(std::malloc(std::size_t{kWidth} * kHeight * 4)),
                               kWidth, kHeight, 32, 0);
  std::mt19937 random(7);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned long pixel = ((x * 255 / kWidth) << 16) | ((y * 255 / kHeight) << 8) |
                            (((x / 64 + y / 64) % 2) ? 0xC0 : 0x30);
      if ((x / 200 + y / 100) % 7 == 0) pixel ^= random() & 0x3F3F3F;
      XPutPixel(image, x, y, pixel);
    }
  }
  const Pixmap pixmap = XCreatePixmap(display, root, kWidth, kHeight, 24);
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, kWidth, kHeight);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  XFreeGC(display, gc);
  XDestroyImage(image);
  XSync(display, False);
}

bool ensure_display() {
  if (server()) return true;
  server() = vantorine::testing::XvfbServer::start(kWidth, kHeight, 24);
  if (!server()) return false;
  server()->use();
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  paint_root(display);
  // The background must outlive this connection.
  XSetCloseDownMode(display, RetainPermanent);
  XCloseDisplay(display);
  return true;
}

// Bare calls: XShmGetImage of the screen, then libjpeg-turbo with the host's settings.
void BM_RawShmGetImageAndJpeg(benchmark::State& state) {
  if (!ensure_display()) return state.SkipWithError("Xvfb did not start");
  const int quality = static_cast<int>(state.range(0));
  Display* display = XOpenDisplay(nullptr);
  XShmSegmentInfo segment{};
  XImage* image = XShmCreateImage(display, DefaultVisual(display, 0), 24, ZPixmap, nullptr,
                                  &segment, kWidth, kHeight);
  segment.shmid =
      shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * kHeight, IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  XShmAttach(display, &segment);
  XSync(display, False);
  shmctl(segment.shmid, IPC_RMID, nullptr);

  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  std::size_t bytes = 0;
  const bool grab = state.range(1) != 0;
  const bool encode = state.range(2) != 0;
  XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
  for (auto _ : state) {
    if (grab) XShmGetImage(display, DefaultRootWindow(display), image, 0, 0, AllPlanes);
    if (!encode) continue;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    const int factor = quality < 90 ? 2 : 1;
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = factor;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      JSAMPROW row = reinterpret_cast<JSAMPROW>(image->data) +
                     std::size_t(info.next_scanline) * image->bytes_per_line;
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    bytes = size;
    std::free(out);
  }
  state.counters["jpeg_bytes"] = static_cast<double>(bytes);
  jpeg_destroy_compress(&info);
  XShmDetach(display, &segment);
  shmdt(segment.shmaddr);
  image->data = nullptr;
  XDestroyImage(image);
  XCloseDisplay(display);
}

// The host: each iteration waits for the capture thread's next frame, then counts that frame's
// readback (grab, cursor, copy into the shared picture, as the handler measured it) plus the
// "frame" request that scales nothing at this width and encodes it.
void BM_HostCaptureAndJpeg(benchmark::State& state) {
  if (!ensure_display()) return state.SkipWithError("Xvfb did not start");
  auto services = vantorine::system_desktop_services();
  services.hardware_probe = [](vantorine::EncoderGpu) -> vantorine::Result<std::string> {
    return vantorine::make_error("none");
  };
  auto backend =
      vantorine::new_desktop_backend_with("jpeg", kWidth, static_cast<std::uint8_t>(state.range(0)),
                                          30, vantorine::EncoderGpu::Auto, services);
  (void)backend->handle_desktop_request(R"({"type":"begin"})");
  auto capture_state = [&] {
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    auto latest = capture->latest_frame->lock();
    const auto* buffer = latest->bgra.get();
    return std::pair{buffer, capture->pipeline_status->lock()->capture_readback_ms};
  };
  (void)backend->handle_desktop_request(R"({"type":"frame"})");
  const void* last = nullptr;
  std::size_t bytes = 0;
  double readback_total = 0, encode_total = 0;
  for (auto _ : state) {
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

// Arguments: quality, grab (0/1), encode (0/1); the last two rows split the bare cost.
BENCHMARK(BM_RawShmGetImageAndJpeg)
    ->Args({75, 1, 1})
    ->Args({90, 1, 1})
    ->Args({75, 1, 0})
    ->Args({75, 0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostCaptureAndJpeg)->Arg(75)->Arg(90)->UseManualTime()->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that the closing note can quote the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.iterations > 0) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* quality : {"75", "90"}) {
      const auto raw = times_.find(std::string("BM_RawShmGetImageAndJpeg/") + quality + "/1/1");
      const auto host =
          times_.find(std::string("BM_HostCaptureAndJpeg/") + quality + "/manual_time");
      if (raw == times_.end() || host == times_.end() || raw->second <= 0) continue;
      std::printf(
          "quality %s: host capture + JPEG %.2f ms, bare calls %.2f ms, ratio %.2f "
          "(target at most 1.30)\n",
          quality, host->second, raw->second, host->second / raw->second);
    }
  }

 private:
  std::map<std::string, double> times_;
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
