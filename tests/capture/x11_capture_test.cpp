// The real X11 capture layer against a private Xvfb.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <jpeglib.h>

#include <gtest/gtest.h>

#include "capture/capture_session.h"
#include "capture/frame_source.h"
#include "native/backend_fixture.h"
#include "native/system_services.h"
#include "platform/process_signals.h"
#include "support/process_resources.h"
#include "support/refusing_display.h"
#include "support/xvfb.h"

// After the host's and the test framework's headers: Xlib's macros (None, Status) clash with them.
#include <X11/Xlib.h>
#include <X11/cursorfont.h>

namespace vantorine::testing {
namespace {

using namespace std::chrono_literals;

struct Decoded {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
  const std::uint8_t* at(std::uint32_t x, std::uint32_t y) const {
    return rgb.data() + (std::size_t{y} * width + x) * 3;
  }
};

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded out;
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  out.width = info.output_width;
  out.height = info.output_height;
  out.rgb.resize(std::size_t{out.width} * out.height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.rgb.data() + std::size_t{info.output_scanline} * out.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return out;
}

class X11Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    xvfb_ = XvfbServer::start(1280, 720, 24);
    ASSERT_TRUE(xvfb_) << "Xvfb did not start";
    xvfb_->use();
    DesktopServices services = system_desktop_services();
    services.hardware_probe = [](EncoderGpu) -> Result<std::string> { return make_error("none"); };
    backend_ = new_desktop_backend_with("auto", 1920, 90, 30, EncoderGpu::Auto, services);
  }

  std::string request(const char* text) {
    return reply_text(backend_->handle_desktop_request(text));
  }

  // Pulls pictures until one arrives, as a browser does.
  std::vector<std::uint8_t> next_picture() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      auto reply = backend_->handle_desktop_request(R"({"type":"frame"})");
      if (reply.ok() && !reply.value().empty()) return std::move(reply).value();
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  bool session_finished() {
    auto desktop = backend_->desktop().lock();
    auto capture = desktop->capture.lock();
    return capture->capture_session && capture->capture_session->finished();
  }

  std::unique_ptr<XvfbServer> xvfb_;
  std::shared_ptr<NativeDesktopBackend> backend_;
};

TEST_F(X11Capture, RootColourComesBackInThePicture) {
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#3366cc'"), 0);
  ASSERT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
  const std::vector<std::uint8_t> jpeg = next_picture();
  ASSERT_FALSE(jpeg.empty());
  const Decoded picture = decode(jpeg);
  ASSERT_EQ(picture.width, 1280u);
  ASSERT_EQ(picture.height, 720u);
  for (const auto& [x, y] : {std::pair{10u, 10u}, {1270u, 710u}, {100u, 600u}}) {
    const std::uint8_t* rgb = picture.at(x, y);
    EXPECT_NEAR(rgb[0], 0x33, 6) << x << "," << y;
    EXPECT_NEAR(rgb[1], 0x66, 6) << x << "," << y;
    EXPECT_NEAR(rgb[2], 0xCC, 6) << x << "," << y;
  }
  // The status readiness: a running session holding a frame.
  auto desktop = backend_->desktop().lock();
  auto capture = desktop->capture.lock();
  EXPECT_EQ(capture->capture_width, 1280u);
  EXPECT_EQ(capture->capture_height, 720u);
  auto status = capture->pipeline_status->lock();
  const nlohmann::json report = *status->wgc_startup;
  EXPECT_EQ(report["capabilities"]["captureSupported"], true);
  EXPECT_EQ(report["capabilities"]["cursorSettingsSupported"], true);
  EXPECT_EQ(report["cursorMode"], "with-cursor");
  EXPECT_EQ(status->capture_frame_errors, 0u);
}

TEST_F(X11Capture, PointerIsDrawnIntoThePicture) {
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#00ff00' -cursor_name left_ptr"), 0);
  ASSERT_EQ(xvfb_->run("xdotool mousemove 300 200"), 0);
  ASSERT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
  ASSERT_FALSE(next_picture().empty());
  const Decoded picture = decode(next_picture());
  int differing = 0;
  for (std::uint32_t y = 200; y < 216; ++y) {
    for (std::uint32_t x = 300; x < 312; ++x) {
      const std::uint8_t* rgb = picture.at(x, y);
      if (rgb[1] < 160 || rgb[0] > 100) ++differing;
    }
  }
  EXPECT_GT(differing, 10);
  EXPECT_NEAR(picture.at(600, 500)[1], 255, 6);
}

// Pixels that are not the green root near (x, y): left of and above the hot spot, where a
// left_ptr arrow draws nothing and a crosshair draws its arms.
int off_green_beside(const Decoded& picture, std::uint32_t x, std::uint32_t y) {
  int count = 0;
  auto check = [&](std::uint32_t px, std::uint32_t py) {
    const std::uint8_t* rgb = picture.at(px, py);
    if (rgb[1] < 160 || rgb[0] > 100) ++count;
  };
  for (std::uint32_t dx = 2; dx <= 10; ++dx) {
    for (std::uint32_t row = y - 2; row <= y + 2; ++row) check(x - dx, row);
  }
  for (std::uint32_t dy = 2; dy <= 10; ++dy) {
    for (std::uint32_t column = x - 2; column <= x + 2; ++column) check(column, y - dy);
  }
  return count;
}

// Pixels that are not the green root below and right of (x, y), where a left_ptr arrow lies.
int off_green_below(const Decoded& picture, std::uint32_t x, std::uint32_t y) {
  int count = 0;
  for (std::uint32_t row = y; row < y + 16; ++row) {
    for (std::uint32_t column = x; column < x + 12; ++column) {
      const std::uint8_t* rgb = picture.at(column, row);
      if (rgb[1] < 160 || rgb[0] > 100) ++count;
    }
  }
  return count;
}

// The cursor's picture is kept between frames: a move alone must still move it, and a new cursor
// must replace it.
TEST_F(X11Capture, PointerFollowsMovesAndCursorChanges) {
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#00ff00' -cursor_name left_ptr"), 0);
  ASSERT_EQ(xvfb_->run("xdotool mousemove 300 200"), 0);
  ASSERT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
  ASSERT_FALSE(next_picture().empty());
  Decoded picture = decode(next_picture());
  EXPECT_GT(off_green_below(picture, 300, 200), 10);
  EXPECT_LE(off_green_beside(picture, 300, 200), 2);

  // Pictures may still show the earlier state for a frame or two.
  auto picture_until = [&](auto shows) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    Decoded latest;
    do {
      latest = decode(next_picture());
      if (shows(latest)) break;
      std::this_thread::sleep_for(20ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return latest;
  };

  ASSERT_EQ(xvfb_->run("xdotool mousemove 800 500"), 0);
  picture = picture_until([](const Decoded& p) { return off_green_below(p, 800, 500) > 10; });
  EXPECT_GT(off_green_below(picture, 800, 500), 10);
  EXPECT_LE(off_green_below(picture, 300, 200), 2);

  // A green window with its own cursor comes up under the pointer; its client stays connected
  // (Xvfb stops reporting a cursor whose client left).
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = 0x00FF00;
  attributes.cursor = XCreateFontCursor(display, XC_crosshair);
  const Window window = XCreateWindow(display, DefaultRootWindow(display), 700, 400, 200, 200, 0,
                                      CopyFromParent, InputOutput, CopyFromParent,
                                      CWOverrideRedirect | CWBackPixel | CWCursor, &attributes);
  XMapRaised(display, window);
  XSync(display, False);
  picture = picture_until([](const Decoded& p) { return off_green_beside(p, 800, 500) > 10; });
  EXPECT_GT(off_green_beside(picture, 800, 500), 10);
  XDestroyWindow(display, window);
  XFreeCursor(display, attributes.cursor);
  XCloseDisplay(display);
}

// Pixels that are not the green root in the 16 x 16 square centred on (x, y), where the server's
// default "X" cursor lies around its hot spot.
int off_green_around(const Decoded& picture, std::uint32_t x, std::uint32_t y) {
  int count = 0;
  for (std::uint32_t row = y - 8; row < y + 8; ++row) {
    for (std::uint32_t column = x - 8; column < x + 8; ++column) {
      const std::uint8_t* rgb = picture.at(column, row);
      if (rgb[1] < 160 || rgb[0] > 100) ++count;
    }
  }
  return count;
}

// A client that sets the root cursor and exits (xsetroot) leaves the server unable to describe the
// cursor: XFixes answers the next fetch with nothing. The pictures keep the last cursor the host
// fetched, at the pointer's place.
TEST_F(X11Capture, PointerStaysWhenTheCursorCannotBeFetched) {
  ASSERT_EQ(xvfb_->run("xsetroot -solid '#00ff00'"), 0);
  ASSERT_EQ(xvfb_->run("xdotool mousemove 300 200"), 0);
  ASSERT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
  ASSERT_FALSE(next_picture().empty());
  ASSERT_GT(off_green_around(decode(next_picture()), 300, 200), 10);

  ASSERT_EQ(xvfb_->run("xsetroot -cursor_name left_ptr"), 0);
  // The capture takes the change notice within a frame or two; every picture after it must
  // still show a cursor.
  const auto until = std::chrono::steady_clock::now() + 1s;
  int pictures = 0;
  while (std::chrono::steady_clock::now() < until) {
    EXPECT_GT(off_green_around(decode(next_picture()), 300, 200), 10) << "picture " << pictures;
    ++pictures;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(pictures, 5);

  ASSERT_EQ(xvfb_->run("xdotool mousemove 800 500"), 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Decoded picture;
  do {
    picture = decode(next_picture());
  } while (off_green_around(picture, 800, 500) <= 10 &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_GT(off_green_around(picture, 800, 500), 10);
  EXPECT_LE(off_green_around(picture, 300, 200), 2);
}

TEST_F(X11Capture, LostServerEndsTheCaptureThreadNotTheProcess) {
  ASSERT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
  ASSERT_FALSE(next_picture().empty());
  xvfb_->kill();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The capture thread notices the loss by itself. No picture is pulled meanwhile: a pull that
  // came between the thread's end and this check would replace the dead session at once.
  while (!session_finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(session_finished());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(request(R"({"type":"end"})"), R"({"ok":true})");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("capture: 采集线程异常退出：X server connection lost"), std::string::npos)
      << err;
  // The dead session ended by itself, so the 5-second restart throttle still applies.
  EXPECT_EQ(request(R"({"type":"begin"})"), "error: 屏幕采集正在重启，请稍候");
}

// An X server refuses a connection now and then. A start whose display open is refused a few
// times in a row still starts (the refusal is tried again), so no session is held back by the
// restart throttle; a display that refuses every time fails the start, and the throttle then
// holds the next announced start back as before.
TEST(X11CaptureRefusedConnections, ARefusedDisplayOpenIsTriedAgainBeforeTheStartFails) {
  // A refused connection is closed under Xlib's first write; the programs ignore SIGPIPE for
  // that reason, and this process must too, or the refusal ends the test instead of the open.
  platform::ignore_broken_pipe_signal();
  auto xvfb = XvfbServer::start(640, 480, 24);
  ASSERT_TRUE(xvfb);
  // Each case points $DISPLAY at its own refusing display; the real server's comes back after.
  struct RestoreDisplay {
    std::string display;
    ~RestoreDisplay() { setenv("DISPLAY", display.c_str(), 1); }
  } restore{xvfb->display()};
  struct Case {
    int refusals;
    bool starts;
  };
  for (const Case& c : {Case{1, true}, Case{4, true}, Case{-1, false}}) {
    SCOPED_TRACE("refusals " + std::to_string(c.refusals));
    auto refusing = RefusingDisplay::start(xvfb->display(), c.refusals);
    ASSERT_TRUE(refusing);
    setenv("DISPLAY", refusing->display().c_str(), 1);
    DesktopServices services = system_desktop_services();
    services.hardware_probe = [](EncoderGpu) -> Result<std::string> { return make_error("none"); };
    auto backend = new_desktop_backend_with("auto", 1920, 75, 30, EncoderGpu::Auto, services);
    auto request = [&](const char* text) {
      return reply_text(backend->handle_desktop_request(text));
    };
    if (c.starts) {
      EXPECT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
      EXPECT_EQ(refusing->refused(), c.refusals);
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      std::string picture;
      while (picture.empty() && std::chrono::steady_clock::now() < deadline) {
        picture = request(R"({"type":"frame"})");
        std::this_thread::sleep_for(10ms);
      }
      EXPECT_FALSE(picture.empty());
    } else {
      const std::string reply = request(R"({"type":"begin"})");
      EXPECT_EQ(reply.rfind(
                    "error: [capture/monitor-primary] 无法打开主显示器：cannot open X display", 0),
                0u)
          << reply;
      EXPECT_GE(refusing->refused(), 2);
      EXPECT_EQ(request(R"({"type":"begin"})"),
                "error: 屏幕采集正在重启，请稍候（" + reply.substr(7) + "）");
    }
    EXPECT_EQ(request(R"({"type":"end"})"), R"({"ok":true})");
  }
}

TEST(X11CaptureDepth, OtherPixelLayoutsAreCountedAsReadbackErrors) {
  auto xvfb = XvfbServer::start(640, 480, 16);
  ASSERT_TRUE(xvfb);
  xvfb->use();
  DesktopServices services = system_desktop_services();
  services.hardware_probe = [](EncoderGpu) -> Result<std::string> { return make_error("none"); };
  auto backend = new_desktop_backend_with("auto", 1920, 75, 30, EncoderGpu::Auto, services);
  ASSERT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"begin"})")), R"({"ok":true})");
  auto errors = [&] {
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    return *capture->pipeline_status->lock();
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (errors().capture_frame_errors == 0 && std::chrono::steady_clock::now() < deadline) {
    EXPECT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"frame"})")), "");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_GE(errors().capture_frame_errors, 1u);
  EXPECT_EQ(errors().last_capture_error,
            "WGC/DXGI frame readback failed: unsupported pixel layout: 16 bits per pixel");
}

TEST(X11CaptureGpu, GraphicsCardPathFallsBackAtItsFirstStep) {
  auto xvfb = XvfbServer::start(640, 480, 24);
  ASSERT_TRUE(xvfb);
  xvfb->use();
  DesktopServices services = system_desktop_services();
  services.hardware_probe = [](EncoderGpu) -> Result<std::string> { return make_error("none"); };
  auto backend = new_desktop_backend_with("auto", 1920, 75, 30, EncoderGpu::Auto, services,
                                          /*gpu_pipeline=*/true);
  ASSERT_EQ(reply_text(backend->handle_desktop_request(R"({"type":"begin"})")), R"({"ok":true})");
  std::shared_ptr<FrameSource> source;
  SharedPipelineStatus status;
  {
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    status = capture->pipeline_status;
    source = std::make_shared<FrameSource>(capture->frame_demand, capture->latest_frame, status,
                                           capture->jpeg_width, true, *services.clock);
  }
  // The encoder's pulls ask for NV12, which X11 cannot make on a graphics card.
  std::optional<SourceFrame> frame;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!frame && std::chrono::steady_clock::now() < deadline) {
    frame = (*source)();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->kind, SourceFrame::Kind::Bgra);
  EXPECT_EQ(frame->width, 640u);
  const CapturePipelineStatus now = *status->lock();
  EXPECT_EQ(now.pipeline, CapturePipeline::CpuFallback);
  EXPECT_EQ(now.gpu_fallback_count, 1u);
  EXPECT_EQ(now.last_gpu_error,
            "GPU NV12 converter init: cast video device [0x80004002]: No such interface "
            "supported");
}

TEST_F(X11Capture, RepeatedStartAndStopLeaksNoSegmentAndNoThread) {
  ASSERT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})");
  ASSERT_FALSE(next_picture().empty());
  ASSERT_EQ(request(R"({"type":"end"})"), R"({"ok":true})");
  const int threads = threads_of_this_process();
  for (int round = 0; round < 8; ++round) {
    ASSERT_EQ(request(R"({"type":"begin"})"), R"({"ok":true})") << round;
    (void)backend_->handle_desktop_request(R"({"type":"frame"})");
    EXPECT_GE(shm_segments_of_this_process(), 0);
    ASSERT_EQ(request(R"({"type":"end"})"), R"({"ok":true})") << round;
  }
  EXPECT_EQ(shm_segments_of_this_process(), 0);
  EXPECT_EQ(threads_of_this_process(), threads);
}

}  // namespace
}  // namespace vantorine::testing
