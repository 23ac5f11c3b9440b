#include "bare_limits.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "figures.h"
#include "hevc_engine/bgra_to_nv12.h"
#include "hevc_engine/encoder_thread.h"
#include "hevc_engine/row_pool.h"
#include "platform/threads.h"

// After the host's headers: Xlib defines Status as a macro.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace vantorine::bench {
namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

constexpr int kFrames = 60;
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();

// XShmGetImage of the whole root window, kFrames times at 30 per second; keeps every frame.
double capture_frames(std::vector<std::vector<std::uint8_t>>& frames, int& width, int& height,
                      std::string& note) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr || !XShmQueryExtension(display)) {
    note += "no X display with MIT-SHM; ";
    if (display != nullptr) XCloseDisplay(display);
    return kNone;
  }
  const int screen = DefaultScreen(display);
  width = DisplayWidth(display, screen);
  height = DisplayHeight(display, screen);
  XShmSegmentInfo segment{};
  XImage* image =
      XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &segment,
                      static_cast<unsigned>(width), static_cast<unsigned>(height));
  segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                         IPC_CREAT | 0600);
  segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  XShmAttach(display, &segment);
  XSync(display, False);
  // Marked for removal at once: the segment goes when both sides have let go of it.
  shmctl(segment.shmid, IPC_RMID, nullptr);

  std::vector<double> times;
  auto next = Clock::now();
  for (int i = 0; i < kFrames; ++i) {
    std::this_thread::sleep_until(next);
    next += std::chrono::microseconds(33'333);
    const auto start = Clock::now();
    XShmGetImage(display, RootWindow(display, screen), image, 0, 0, AllPlanes);
    times.push_back(elapsed_ms(start));
    const auto* data = reinterpret_cast<const std::uint8_t*>(image->data);
    frames.emplace_back(data, data + static_cast<std::size_t>(width) * height * 4);
  }
  XShmDetach(display, &segment);
  XDestroyImage(image);
  shmdt(segment.shmaddr);
  XCloseDisplay(display);
  return median(times);
}

double convert_frames(const std::vector<std::vector<std::uint8_t>>& frames, int width, int height,
                      std::vector<std::vector<std::uint8_t>>& nv12_frames) {
  RowPool pool(platform::system_threads(), 3, "nv12-rows");
  std::vector<double> times;
  for (const auto& frame : frames) {
    std::vector<std::uint8_t> nv12(static_cast<std::size_t>(width) * height * 3 / 2);
    const auto start = Clock::now();
    convert_bgra_to_nv12(frame.data(), static_cast<std::uint32_t>(width),
                         static_cast<std::uint32_t>(height), nv12.data(),
                         static_cast<std::size_t>(width), pool);
    times.push_back(elapsed_ms(start));
    nv12_frames.push_back(std::move(nv12));
  }
  return median(times);
}

// libx265 through libavcodec as the host's encoder adapter opens it; the NV12 frames are split
// into planar 4:2:0 beforehand (the adapter does that split too, but it is not libx265's cost).
double encode_frames(const std::vector<std::vector<std::uint8_t>>& nv12_frames, int width,
                     int height, std::string& note) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx265");
  if (codec == nullptr) {
    note += "no libx265 in libavcodec; ";
    return kNone;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = width;
  c->height = height;
  c->time_base = AVRational{1, 10'000'000};
  c->framerate = AVRational{30, 1};
  c->bit_rate = hevc_bitrate_for(std::nullopt);
  c->gop_size = 30;
  c->max_b_frames = 0;
  c->profile = FF_PROFILE_HEVC_MAIN;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  av_opt_set(c, "preset", "ultrafast", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(c, "tune", "zerolatency", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(c, "profile", "main", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(c, "forced-idr", "1", AV_OPT_SEARCH_CHILDREN);
  av_opt_set(c, "x265-params", "repeat-headers=1:open-gop=0:log-level=error",
             AV_OPT_SEARCH_CHILDREN);
  if (avcodec_open2(c, codec, nullptr) < 0) {
    note += "libx265 did not open; ";
    avcodec_free_context(&c);
    return kNone;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* packet = av_packet_alloc();
  std::vector<double> times;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  for (std::size_t i = 0; i < nv12_frames.size(); ++i) {
    const auto& nv12 = nv12_frames[i];
    av_frame_make_writable(frame);
    for (int y = 0; y < height; ++y) {
      std::copy_n(nv12.data() + static_cast<std::size_t>(y) * width, width,
                  frame->data[0] + static_cast<std::size_t>(y) * frame->linesize[0]);
    }
    for (int y = 0; y < height / 2; ++y) {
      const std::uint8_t* uv = nv12.data() + luma + static_cast<std::size_t>(y) * width;
      std::uint8_t* u = frame->data[1] + static_cast<std::size_t>(y) * frame->linesize[1];
      std::uint8_t* v = frame->data[2] + static_cast<std::size_t>(y) * frame->linesize[2];
      for (int x = 0; x < width / 2; ++x) {
        u[x] = uv[2 * x];
        v[x] = uv[2 * x + 1];
      }
    }
    frame->pts = static_cast<std::int64_t>(i) * 333'333;
    const auto start = Clock::now();
    if (avcodec_send_frame(c, frame) < 0) break;
    bool got = false;
    while (avcodec_receive_packet(c, packet) == 0) {
      got = true;
      av_packet_unref(packet);
    }
    // The first frames fill libx265's look-ahead and thread start-up; they are left out.
    if (got && i >= 5) times.push_back(elapsed_ms(start));
  }
  av_packet_free(&packet);
  av_frame_free(&frame);
  avcodec_free_context(&c);
  if (times.empty()) note += "libx265 gave no packet per frame; ";
  return median(times);
}

}  // namespace

BareLimits measure_bare_limits() {
  BareLimits limits;
  std::vector<std::vector<std::uint8_t>> frames;
  int width = 0;
  int height = 0;
  limits.shm_get_image_ms = capture_frames(frames, width, height, limits.note);
  if (frames.empty()) return limits;
  std::vector<std::vector<std::uint8_t>> nv12_frames;
  limits.nv12_ms = convert_frames(frames, width, height, nv12_frames);
  frames.clear();
  limits.x265_ms = encode_frames(nv12_frames, width, height, limits.note);
  return limits;
}

}  // namespace vantorine::bench
