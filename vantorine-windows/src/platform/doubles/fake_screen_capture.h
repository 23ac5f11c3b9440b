#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/screen_capture.h"

namespace vantorine::platform {

// A captured frame made by the test: BGRA pixels with an optional row padding, a readback that
// may fail, and a graphics-card converter whose steps may fail one by one.
class FakeFrame final : public CapturedFrame {
 public:
  FakeFrame(std::uint32_t width, std::uint32_t height, std::uint32_t row_pitch = 0);

  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  PixelFormat format() const override { return PixelFormat::Bgra8; }
  bool unchanged() const override { return still; }
  Outcome<MappedPixels> read_back() override;
  std::variant<std::unique_ptr<Nv12Converter>, StepError> create_nv12_converter(
      std::uint32_t input_width, std::uint32_t input_height, std::uint32_t width,
      std::uint32_t height) override;

  // Every pixel the same BGRA value.
  void fill(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255);
  std::vector<std::uint8_t>& pixels() { return pixels_; }
  std::size_t row_pitch() const { return pitch_; }

  std::optional<SystemError> readback_error;
  // The frame only confirms that the screen has not changed.
  bool still = false;
  // Pixels the frame lends to the handler instead of letting it copy them.
  PixelBuffer lent;
  // Converter creation fails with this step's error ("cast video device", ...).
  std::optional<StepError> converter_init_error;
  // The converter's blt or map fails with this error ("VideoProcessorBlt", "Map NV12 staging").
  std::optional<StepError> conversion_error;
  int readbacks = 0;
  int converters_made = 0;

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::size_t pitch_;
  std::vector<std::uint8_t> pixels_;
};

// A capture session whose thread the test ends by hand.
class FakeCaptureSession final : public CaptureSession {
 public:
  struct Control {
    std::mutex mutex;
    bool finished = false;
    bool stopped = false;
    Status stop_result;
    FrameCallback on_frame;
    CaptureSettings settings;
  };

  explicit FakeCaptureSession(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  ~FakeCaptureSession() override { (void)stop(); }
  bool has_thread() const override { return true; }
  bool finished() const override;
  Status stop() override;

 private:
  std::shared_ptr<Control> control_;
};

// Screen capture scripted by the test: the monitor, its size, the capability answers, the
// outcome of each start, and frames delivered on demand through the running session's callback.
class FakeScreenCapture final : public ScreenCapture {
 public:
  Outcome<MonitorInfo> primary_monitor() override;
  std::optional<std::uint32_t> display_width(const MonitorInfo& monitor) override;
  std::optional<std::uint32_t> display_height(const MonitorInfo& monitor) override;
  Outcome<std::unique_ptr<MtaUsage>> increment_mta_usage() override;
  std::unique_ptr<CaptureCapabilityQueries> capability_queries() override;
  CaptureStart start_capture(const CaptureSettings& settings, FrameCallback on_frame) override;

  // Scripts.
  std::optional<SystemError> monitor_error;
  std::optional<std::uint32_t> width = 1920;
  std::optional<std::uint32_t> height = 1080;
  std::optional<SystemError> mta_error;
  std::optional<SystemError> runtime_error;
  // The capability worker fails while running.
  bool queries_fail = false;
  // Answers of the capability queries; a SystemError makes that query fail.
  QueryAnswer contract = true;
  QueryAnswer supported = true;
  QueryAnswer cursor = true;
  QueryAnswer border = true;
  QueryAnswer min_interval = true;
  QueryAnswer dirty_region = true;
  // Outcomes of the next starts, oldest first; a success when none is queued.
  std::deque<std::variant<OptionRefused, SystemError>> start_failures;

  // Observations.
  int starts = 0;
  std::vector<CaptureSettings> start_settings;

  // The newest session's controls (null before the first successful start).
  std::shared_ptr<FakeCaptureSession::Control> session();
  // Runs the newest session's frame callback with `frame`, as its capture thread would.
  void deliver(CapturedFrame& frame);
  // The newest session's thread ends by itself with `result`.
  void end_thread(Status result = {});

 private:
  std::mutex mutex_;
  std::shared_ptr<FakeCaptureSession::Control> session_;
};

}  // namespace vantorine::platform
