#include "capture/jpeg_frame.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "capture/capture_session.h"
#include "capture/jpeg_encoder.h"
#include "capture/scale_nearest.h"

namespace vantorine {

JpegSize jpeg_picture_size(std::uint32_t jpeg_width, std::uint32_t width, std::uint32_t height) {
  if (width <= jpeg_width) return {width, height};
  const double scaled = std::round(static_cast<double>(height) * jpeg_width / width);
  auto new_height = static_cast<std::uint32_t>(std::min(scaled, 65535.0));
  if (new_height == 0) new_height = 1;
  return {jpeg_width, new_height};
}

Result<std::vector<std::uint8_t>> encode_jpeg_frame(Guarded<CaptureRecord>& capture,
                                                    const DesktopServices& services,
                                                    JpegEncoder encoder) {
  using Bytes = std::vector<std::uint8_t>;
  SharedLatestFrame latest_frame;
  std::shared_ptr<const JpegPicture> made;
  PixelBuffer bgra;
  std::uint32_t width = 0, height = 0, jpeg_width = 0;
  std::uint8_t quality = 0;
  std::int64_t captured_unix_ms = 0;
  {
    auto record = capture.lock();
    if (!record) return Bytes{};
    if (auto demand = record->frame_demand->lock()) {
      demand->last_pull = services.clock->now();
      demand->pulled = false;
    }
    if (!record->streaming) return Bytes{};
    // A capture that cannot be restarted (the X server is gone) ends the session with the
    // capture's text, as the video path does; dropping it here would leave the browser shown
    // the last picture again and again with nothing to say why.
    if (Status alive = ensure_capture_session(*record, false, services); !alive.ok()) {
      return alive.error();
    }
    std::optional<LatestFrame> latest = latest_frame_snapshot(*record->latest_frame);
    if (!latest) return Bytes{};
    latest_frame = record->latest_frame;
    made = std::move(latest->jpeg);
    bgra = std::move(latest->bgra);
    width = latest->width;
    height = latest->height;
    captured_unix_ms = latest->captured_unix_ms;
    jpeg_width = record->jpeg_width;
    quality = record->jpeg_quality;
  }
  if (width == 0 || height == 0 || !has_pixels(bgra)) return Bytes{};

  const JpegSize size = jpeg_picture_size(jpeg_width, width, height);
  if (size.width >= 65536 || size.height >= 65536) {
    return make_error("画面尺寸超出 JPEG 编码范围");
  }
  if (bgra->size() < std::size_t{width} * height * 4) {
    return make_error("JPEG 编码失败：像素缓冲区小于画面尺寸");
  }
  const std::uint64_t stamp =
      captured_unix_ms > 0 ? static_cast<std::uint64_t>(captured_unix_ms) : 0;
  if (made && made->jpeg_width == jpeg_width && made->quality == quality) {
    // The same picture, stamped with the time up to which it is known to show the screen.
    Bytes picture = made->bytes;
    stamp_jpeg_capture_time(picture, stamp);
    return picture;
  }

  const std::uint8_t* pixels = bgra->data();
  if (size.width != width) {
    // Per request thread, so that a steady stream of pictures scales without allocating.
    thread_local std::vector<std::uint8_t> scaled;
    scale_nearest(pixels, width, height, size.width, size.height, scaled);
    pixels = scaled.data();
  }
  auto encoded = encoder(pixels, size.width, size.height, quality, stamp);
  if (!encoded.ok()) return make_error("JPEG 编码失败：" + encoded.error_text());
  // Kept with its frame unless a newer frame replaced it meanwhile. The reference held here keeps
  // the pixels from being recycled, so the same buffer is the same frame.
  if (auto latest = latest_frame->lock(); latest && latest->bgra == bgra) {
    latest->jpeg =
        std::make_shared<const JpegPicture>(JpegPicture{encoded.value(), jpeg_width, quality});
  }
  return std::move(encoded).value();
}

}  // namespace vantorine
