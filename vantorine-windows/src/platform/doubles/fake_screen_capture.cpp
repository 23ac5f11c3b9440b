/*
 * Scripted screen-capture double. FakeScreenCapture answers monitor, size and capability queries
 * from its public fields, replays queued start failures, and keeps the newest session's state in a
 * Control shared with that session. The test pushes frames through deliver, which runs that
 * session's callback until it is finished. FakeFrame serves BGRA pixels and builds converters
 * whose steps fail as its error fields say.
 */
#include "platform/doubles/fake_screen_capture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantorine::platform {
namespace {

class FakeConverter final : public Nv12Converter {
 public:
  // NV12 holds a full-size luma plane and a half-size interleaved chroma plane: 1920x1080 gives
  // 1920*1080*3/2 = 3,110,400 bytes.
  FakeConverter(FakeFrame& frame, std::uint32_t width, std::uint32_t height)
      : frame_(frame), width_(width), height_(height), nv12_(std::size_t{width} * height * 3 / 2) {}

  ConversionStatus convert(CapturedFrame&) override {
    // One conversion_error serves both steps: the step name "Map NV12 staging" sends it to
    // read_nv12, and any other name fails convert instead.
    if (frame_.conversion_error && frame_.conversion_error->step != "Map NV12 staging") {
      return frame_.conversion_error;
    }
    // Rewritten on each conversion, so a test always reads the same known bytes.
    std::fill(nv12_.begin(), nv12_.end(), std::uint8_t{0x80});
    return std::nullopt;
  }
  std::variant<MappedPixels, StepError> read_nv12() override {
    if (frame_.conversion_error && frame_.conversion_error->step == "Map NV12 staging") {
      return *frame_.conversion_error;
    }
    // The row pitch is the width, since the luma rows here are packed with no padding.
    return MappedPixels{nv12_.data(), width_, nullptr};
  }
  void unmap() override {}

 private:
  FakeFrame& frame_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> nv12_;
};

class FakeMtaUsage final : public MtaUsage {};

class FakeQueries final : public CaptureCapabilityQueries {
 public:
  explicit FakeQueries(FakeScreenCapture& owner) : owner_(owner) {}
  std::optional<SystemError> initialize() override { return owner_.runtime_error; }
  void uninitialize() override {}
  QueryAnswer api_contract_present(std::string_view, std::uint16_t) override {
    return owner_.contract;
  }
  QueryAnswer capture_supported() override { return owner_.supported; }
  QueryAnswer property_present(std::string_view, std::string_view property) override {
    if (property == "IsCursorCaptureEnabled") return owner_.cursor;
    if (property == "IsBorderRequired") return owner_.border;
    if (property == "MinUpdateInterval") return owner_.min_interval;
    // Any other property name gets the dirty-region answer.
    return owner_.dirty_region;
  }

 private:
  FakeScreenCapture& owner_;
};

}  // namespace

FakeFrame::FakeFrame(std::uint32_t width, std::uint32_t height, std::uint32_t row_pitch)
    : width_(width),
      height_(height),
      pitch_(row_pitch != 0 ? row_pitch : std::size_t{width} * 4),
      pixels_(pitch_ * height) {}

void FakeFrame::fill(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  for (std::size_t row = 0; row < height_; ++row) {
    for (std::size_t x = 0; x < width_; ++x) {
      std::uint8_t* pixel = pixels_.data() + row * pitch_ + x * 4;
      pixel[0] = b;
      pixel[1] = g;
      pixel[2] = r;
      pixel[3] = a;
    }
  }
}

Outcome<MappedPixels> FakeFrame::read_back() {
  // Counted before the error check, so failed readbacks count too.
  ++readbacks;
  if (readback_error) return *readback_error;
  // Lent pixels win over the frame's own buffer and use the same pitch.
  if (lent) return MappedPixels{lent->data(), pitch_, lent};
  return MappedPixels{pixels_.data(), pitch_, nullptr};
}

std::variant<std::unique_ptr<Nv12Converter>, StepError> FakeFrame::create_nv12_converter(
    std::uint32_t, std::uint32_t, std::uint32_t width, std::uint32_t height) {
  if (converter_init_error) return *converter_init_error;
  ++converters_made;
  return std::unique_ptr<Nv12Converter>(std::make_unique<FakeConverter>(*this, width, height));
}

bool FakeCaptureSession::finished() const {
  std::lock_guard lock(control_->mutex);
  return control_->finished;
}

Status FakeCaptureSession::stop() {
  std::lock_guard lock(control_->mutex);
  // A repeated stop changes nothing; since the destructor calls stop, destroying an already
  // stopped session keeps its result.
  if (control_->stopped) return control_->stop_result;
  control_->stopped = true;
  control_->finished = true;
  return control_->stop_result;
}

Outcome<MonitorInfo> FakeScreenCapture::primary_monitor() {
  if (monitor_error) return *monitor_error;
  return MonitorInfo{"FAKE-1", 0, 0};
}

std::optional<std::uint32_t> FakeScreenCapture::display_width(const MonitorInfo&) {
  return width;
}

std::optional<std::uint32_t> FakeScreenCapture::display_height(const MonitorInfo&) {
  return height;
}

Outcome<std::unique_ptr<MtaUsage>> FakeScreenCapture::increment_mta_usage() {
  if (mta_error) return *mta_error;
  return std::unique_ptr<MtaUsage>(std::make_unique<FakeMtaUsage>());
}

std::unique_ptr<CaptureCapabilityQueries> FakeScreenCapture::capability_queries() {
  // Throws rather than returning an error, as a worker that fails while running would.
  if (queries_fail) throw std::runtime_error("capability queries failed");
  return std::make_unique<FakeQueries>(*this);
}

CaptureStart FakeScreenCapture::start_capture(const CaptureSettings& settings,
                                              FrameCallback on_frame) {
  std::lock_guard lock(mutex_);
  ++starts;
  start_settings.push_back(settings);
  // Settings are recorded even for a failed start; each start takes one queued failure, and with
  // none queued it succeeds.
  if (!start_failures.empty()) {
    auto failure = std::move(start_failures.front());
    start_failures.pop_front();
    if (auto* refused = std::get_if<OptionRefused>(&failure)) return *refused;
    return std::get<SystemError>(failure);
  }
  auto control = std::make_shared<FakeCaptureSession::Control>();
  control->on_frame = std::move(on_frame);
  control->settings = settings;
  // Only a successful start replaces the newest session.
  session_ = control;
  return std::unique_ptr<CaptureSession>(std::make_unique<FakeCaptureSession>(control));
}

std::shared_ptr<FakeCaptureSession::Control> FakeScreenCapture::session() {
  std::lock_guard lock(mutex_);
  return session_;
}

void FakeScreenCapture::deliver(CapturedFrame& frame) {
  auto control = session();
  if (!control) return;
  FrameCallback callback;
  {
    std::lock_guard lock(control->mutex);
    if (control->finished) return;
    // Copied under the session's lock and run outside it, so the callback can call stop or
    // finished without deadlock.
    callback = control->on_frame;
  }
  callback(frame);
}

void FakeScreenCapture::end_thread(Status result) {
  auto control = session();
  if (!control) return;
  // Sets finished but not stopped, so a later stop still marks stopped and returns this result.
  std::lock_guard lock(control->mutex);
  control->finished = true;
  control->stop_result = std::move(result);
}

}  // namespace vantorine::platform
