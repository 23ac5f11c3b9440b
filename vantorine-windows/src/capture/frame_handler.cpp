/*
 * Turns each captured frame into the latest-frame record that readers share.
 * `handle_captured_frame` drops frames while nobody has pulled within 3 seconds. It refreshes only
 * the timestamp of an unchanged frame and paces the rest by the frame interval. A paced frame goes
 * to `gpu_path` for NV12 when a reader wants it and the GPU path is still active; otherwise
 * `processor_path` copies BGRA. `gpu_failed` switches the GPU path off for the rest of this
 * handler's life, so later frames take the processor path and the status shows the fallback.
 */
#include "capture/frame_handler.h"

#include <cstring>
#include <utility>
#include <variant>

namespace vantorine {
namespace {

using namespace std::chrono_literals;

// Frames are accepted when they are no faster than the frame rate less this slack.
constexpr auto kPacingSlack = 2ms;
// Nobody pulled for this many whole seconds: frames are not converted at all.
constexpr std::int64_t kDemandWindowSeconds = 3;

}  // namespace

std::string describe_step_error(const platform::StepError& error) {
  // A non-empty null text wins. Otherwise the text reads as step, hex code in brackets, then
  // message.
  if (!error.null_text.empty()) return error.null_text;
  return error.step + " [" + platform::hex_code(error.code) + "]: " + error.message;
}

double elapsed_ms(std::chrono::nanoseconds elapsed) {
  // Splitting off whole seconds keeps the fraction precise. For example, 1.5e9 ns becomes 1 s plus
  // 500,000,000 ns, which gives 1000 + 500 = 1500 ms.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - seconds;
  return static_cast<double>(seconds.count()) * 1000.0 +
         static_cast<double>(nanos.count()) / 1'000'000.0;
}

// `gpu_requested_` stays fixed, while `gpu_active_` starts equal to it and is only ever cleared.
FrameHandler::FrameHandler(FrameHandlerConfig config, const platform::Clock& clock)
    : frame_interval_(config.frame_interval),
      latest_frame_(std::move(config.latest_frame)),
      frame_demand_(std::move(config.frame_demand)),
      pipeline_status_(std::move(config.pipeline_status)),
      target_width_(config.target_width),
      target_height_(config.target_height),
      gpu_requested_(config.gpu_pipeline),
      gpu_active_(config.gpu_pipeline),
      clock_(clock) {}

void FrameHandler::handle_captured_frame(platform::CapturedFrame& frame) {
  bool pulled = false;
  {
    auto demand = frame_demand_->lock();
    // With an unusable lock or no pull ever, the frame is dropped unconverted.
    if (!demand || !demand->last_pull) return;
    const auto idle = clock_.now() - *demand->last_pull;
    // An idle time of 2.9 s counts as 2, so the frame is converted; 3.0 s stops conversion.
    if (std::chrono::duration_cast<std::chrono::seconds>(idle).count() >= kDemandWindowSeconds) {
      return;
    }
    // The flag is copied so that the demand lock is released before any conversion work.
    pulled = demand->pulled;
  }

  if (frame.unchanged()) {
    // The picture already taken still shows the screen. Not an accepted frame: a change right
    // after this must not wait for the pacing.
    if (auto latest = latest_frame_->lock(); latest && has_pixels(latest->bgra)) {
      latest->captured_unix_ms = clock_.unix_millis();
    }
    return;
  }

  const platform::MonoTime now = clock_.now();
  // At 30 fps the interval is 33 ms, and less the slack that is 31 ms. A frame 30 ms after the
  // last accepted one is dropped.
  if (last_accepted_ && now - *last_accepted_ < frame_interval_ - kPacingSlack) return;

  // When the GPU path fails, the same frame still goes through the processor path, so no frame is
  // lost to the failure.
  if (pulled && gpu_active_ && gpu_path(frame, now)) return;
  processor_path(frame, now);
}

bool FrameHandler::gpu_path(platform::CapturedFrame& frame, platform::MonoTime now) {
  // The converter is created on first use, sized from the captured frame to the target.
  if (!converter_) {
    auto created =
        frame.create_nv12_converter(frame.width(), frame.height(), target_width_, target_height_);
    if (auto* error = std::get_if<platform::StepError>(&created)) {
      gpu_failed("GPU NV12 converter init: " + describe_step_error(*error));
      return false;
    }
    converter_ = std::move(std::get<0>(created));
  }

  const platform::MonoTime t1 = clock_.now();
  if (const platform::ConversionStatus error = converter_->convert(frame)) {
    gpu_failed("GPU NV12 conversion: " + describe_step_error(*error));
    return false;
  }
  const double convert_ms = elapsed_ms(clock_.now() - t1);

  const platform::MonoTime t2 = clock_.now();
  auto mapped = converter_->read_nv12();
  if (auto* error = std::get_if<platform::StepError>(&mapped)) {
    gpu_failed("GPU NV12 conversion: " + describe_step_error(*error));
    return false;
  }
  const platform::MappedPixels pixels = std::get<platform::MappedPixels>(mapped);
  const std::size_t width = target_width_;
  const std::size_t height = target_height_;
  // Luma plus half as much chroma, so 1920x1080 takes 2,073,600 + 1,036,800 = 3,110,400 bytes. The
  // target's even sides keep the halving exact.
  auto nv12 = nv12_pool_.acquire(width * height * 3 / 2);
  std::uint8_t* out = nv12->storage().data();
  // Rows are copied one at a time, so the mapped row pitch's padding is dropped.
  for (std::size_t row = 0; row < height; ++row) {
    std::memcpy(out + row * width, pixels.data + row * pixels.row_pitch, width);
  }
  // The chroma rows are read starting height rows past the luma, at the same pitch, as height/2
  // rows of width bytes.
  const std::uint8_t* chroma = pixels.data + height * pixels.row_pitch;
  for (std::size_t row = 0; row < height / 2; ++row) {
    std::memcpy(out + (height + row) * width, chroma + row * pixels.row_pitch, width);
  }
  // The mapping is released once the copy is done, and `pixels` is not read again after this.
  converter_->unmap();
  const double readback_ms = elapsed_ms(clock_.now() - t2);

  // Only a frame read back completely counts for the pacing.
  last_accepted_ = now;
  if (auto status = pipeline_status_->lock()) {
    status->gpu_convert_ms = convert_ms;
    status->nv12_readback_ms = readback_ms;
  }
  auto latest = latest_frame_->lock();
  // Still reported as handled, so the frame does not go on to the processor path.
  if (!latest) return true;
  // Only the NV12 fields change here; BGRA and JPEG keep the previous frame's values.
  latest->nv12 = std::move(nv12);
  latest->nv12_width = target_width_;
  latest->nv12_height = target_height_;
  latest->width = frame.width();
  latest->height = frame.height();
  return true;
}

// Dropping the converter and clearing the flag means no later frame tries the GPU path again.
void FrameHandler::gpu_failed(const std::string& text) {
  gpu_active_ = false;
  converter_.reset();
  if (auto status = pipeline_status_->lock()) {
    status->pipeline = CapturePipeline::CpuFallback;
    add_saturating(status->gpu_fallback_count);
    status->last_gpu_error = text;
  }
}

void FrameHandler::processor_path(platform::CapturedFrame& frame, platform::MonoTime now) {
  const platform::MonoTime t0 = clock_.now();
  const std::int64_t captured_unix_ms = clock_.unix_millis();
  auto mapped = frame.read_back();
  // A failed readback is counted but not accepted, so the next frame is not held back by the
  // pacing.
  if (!mapped.ok()) {
    if (auto status = pipeline_status_->lock()) {
      add_saturating(status->capture_frame_errors);
      status->last_capture_error = "WGC/DXGI frame readback failed: " + mapped.error().text;
    }
    return;
  }
  platform::MappedPixels pixels = std::move(mapped.value());
  // 16-bit float RGBA takes 8 bytes a pixel, and every other format takes 4.
  const std::size_t bytes_per_pixel = frame.format() == platform::PixelFormat::Rgba16Float ? 8 : 4;
  const std::size_t row_bytes = std::size_t{frame.width()} * bytes_per_pixel;
  const std::size_t rows = frame.height();

  // Packed pixels that the capture layer lends are published as they are; anything else is
  // copied once into a recycled buffer, padded rows losing their padding on the way.
  PixelBuffer bgra;
  // Pixels are shared without a copy only when they are lent, tightly packed and exactly the
  // expected size.
  if (pixels.shared && pixels.row_pitch == row_bytes && pixels.shared->size() == row_bytes * rows) {
    bgra = std::move(pixels.shared);
  } else {
    auto copy = bgra_pool_.acquire(row_bytes * rows);
    std::uint8_t* out = copy->storage().data();
    // A tight pitch allows one copy for the whole picture.
    if (pixels.row_pitch == row_bytes) {
      std::memcpy(out, pixels.data, row_bytes * rows);
    } else {
      for (std::size_t row = 0; row < rows; ++row) {
        std::memcpy(out + row * row_bytes, pixels.data + row * pixels.row_pitch, row_bytes);
      }
    }
    bgra = std::move(copy);
  }

  last_accepted_ = now;
  if (auto status = pipeline_status_->lock()) {
    status->capture_readback_ms = elapsed_ms(clock_.now() - t0);
  }
  if (auto latest = latest_frame_->lock()) {
    latest->bgra = std::move(bgra);
    // Any encoded JPEG belonged to the older picture, so it is dropped.
    latest->jpeg.reset();
    latest->width = frame.width();
    latest->height = frame.height();
    latest->captured_unix_ms = captured_unix_ms;
    // While the GPU path is still active, the earlier NV12 picture is kept next to the new BGRA
    // one.
    if (!gpu_active_) {
      latest->nv12.reset();
      latest->nv12_width = 0;
      latest->nv12_height = 0;
    }
  }
  // Once the GPU path is off, each CPU frame marks the pipeline as the fallback again.
  if (gpu_requested_ && !gpu_active_) {
    if (auto status = pipeline_status_->lock()) status->pipeline = CapturePipeline::CpuFallback;
  }
}

}  // namespace vantorine
