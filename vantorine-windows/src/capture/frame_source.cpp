/*
 * Gives an encoder the newest captured frame on each call. It records the pull in the shared
 * demand and takes a snapshot of the latest frame. It hands over NV12 when the status reports GPU
 * readback and the GPU pipeline is enabled, and otherwise BGRA at the even target size. Scaled
 * BGRA copies are kept in a locked cache and handed out again while the snapshot still carries the
 * same source buffer.
 */
#include "capture/frame_source.h"

#include <utility>
#include <vector>

#include "capture/capture_session.h"
#include "capture/scale_nearest.h"

namespace vantorine {

FrameSource::FrameSource(SharedFrameDemand frame_demand, SharedLatestFrame latest_frame,
                         SharedPipelineStatus pipeline_status, std::uint32_t jpeg_width,
                         bool gpu_pipeline, const platform::Clock& clock)
    : frame_demand_(std::move(frame_demand)),
      latest_frame_(std::move(latest_frame)),
      pipeline_status_(std::move(pipeline_status)),
      jpeg_width_(jpeg_width),
      gpu_pipeline_(gpu_pipeline),
      clock_(clock) {}

std::optional<SourceFrame> FrameSource::frame_snapshot() {
  // An unusable demand lock only skips recording the pull; the snapshot still goes ahead.
  if (auto demand = frame_demand_->lock()) {
    demand->last_pull = clock_.now();
    demand->pulled = true;
  }

  std::optional<LatestFrame> latest = latest_frame_snapshot(*latest_frame_);
  if (!latest) return std::nullopt;
  PixelBuffer& bgra = latest->bgra;
  PixelBuffer& nv12 = latest->nv12;
  const std::uint32_t width = latest->width, height = latest->height;

  if (auto status = pipeline_status_->lock()) {
    if (has_pixels(nv12) && status->pipeline == CapturePipeline::GpuReadback && gpu_pipeline_) {
      return SourceFrame{SourceFrame::Kind::Nv12, std::move(nv12), latest->nv12_width,
                         latest->nv12_height};
    }
  }
  if (!has_pixels(bgra)) return std::nullopt;

  const EvenSize target = even_target_size(jpeg_width_, width, height);
  if (target.width == width && target.height == height) {
    return SourceFrame{SourceFrame::Kind::Bgra, std::move(bgra), width, height};
  }

  auto cache = cache_.lock();
  if (!cache) return std::nullopt;
  if (cache->source == bgra && cache->width == target.width && cache->height == target.height) {
    // The cached buffer is shared, not moved, so it stays in the cache for the next call.
    return SourceFrame{SourceFrame::Kind::Bgra, cache->scaled, target.width, target.height};
  }
  // Scaling reads width x height x 4 bytes, e.g. 8,294,400 for 1920 x 1080, so a shorter buffer
  // gives nothing.
  if (bgra->size() < std::size_t{width} * height * 4) return std::nullopt;
  auto scaled = std::make_shared<PixelBytes>();
  scale_nearest(bgra->data(), width, height, target.width, target.height, scaled->storage());
  cache->source = bgra;
  cache->source_length = bgra->size();
  cache->scaled = scaled;
  cache->scaled_length = scaled->size();
  cache->width = target.width;
  cache->height = target.height;
  return SourceFrame{SourceFrame::Kind::Bgra, std::move(scaled), target.width, target.height};
}

}  // namespace vantorine
