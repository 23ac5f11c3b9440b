#include "native/native_desktop_backend.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/dispatch_desktop_request.h"
#include "native/program_options.h"
#include "platform/process_memory.h"

namespace vantorine {

std::uint32_t clamp_jpeg_width(std::uint32_t width) {
  return std::clamp<std::uint32_t>(width, 640, 3840);
}

std::uint8_t clamp_jpeg_quality(std::uint8_t quality) {
  return std::clamp<std::uint8_t>(quality, 30, 95);
}

std::uint32_t clamp_fps(std::uint32_t fps) {
  return fps == 0 ? 1 : std::min<std::uint32_t>(fps, 60);
}

NativeDesktopBackend::NativeDesktopBackend(std::string format_preference, std::uint32_t jpeg_width,
                                           std::uint8_t jpeg_quality, std::uint32_t fps,
                                           EncoderGpu gpu_choice, bool gpu_pipeline,
                                           DesktopServices services)
    : format_preference_(std::move(format_preference)), services_(std::move(services)) {
  auto desktop = desktop_.lock();
  auto capture = desktop->capture.lock();
  capture->jpeg_width = clamp_jpeg_width(jpeg_width);
  capture->jpeg_quality = clamp_jpeg_quality(jpeg_quality);
  capture->fps = clamp_fps(fps);
  capture->gpu_choice = gpu_choice;
  // One value serves the capture record and the status record, so the two always agree.
  capture->gpu_pipeline = gpu_pipeline;
  auto status = capture->pipeline_status->lock();
  status->requested_gpu = gpu_pipeline;
  status->pipeline = gpu_pipeline ? CapturePipeline::GpuReadback : CapturePipeline::Cpu;
}

// Dropping the backend releases the capture session (its destructor halts and joins the capture
// thread) and the encoder handle; held input is not released here: owners send "end" first.
NativeDesktopBackend::~NativeDesktopBackend() = default;

Result<std::vector<std::uint8_t>> NativeDesktopBackend::handle_desktop_request(
    std::string_view request) {
  // Declared before the locks so that it is dropped after them: see `join_stopped_encoders`.
  std::vector<std::shared_ptr<EncoderHandle>> stopped;
  Result<std::vector<std::uint8_t>> reply = serve_locked(request, stopped);
  join_stopped_encoders(std::move(stopped));
  return reply;
}

Result<std::vector<std::uint8_t>> NativeDesktopBackend::serve_locked(
    std::string_view request, std::vector<std::shared_ptr<EncoderHandle>>& stopped) {
  try {
    auto lifecycle = lifecycle_.lock();
    if (!lifecycle) return make_error(std::string(kLifecycleLockUnusable));

    Result<DesktopRequest> parsed = parse_desktop_request(request);
    if (!parsed) return parsed.error();
    if (parsed->type == "begin" && !parsed->value.contains("format")) {
      lifecycle->browser_owned = true;
      browser_owned_mark_.store(true);
    }
    const bool ends = parsed->type == "end";
    if (ends) {
      lifecycle->browser_owned = false;
      browser_owned_mark_.store(false);
    }
    Result<std::vector<std::uint8_t>> reply =
        dispatch_parsed_desktop_request(request_scope(), *parsed);
    if (ends) {
      if (auto desktop = desktop_.lock()) {
        if (auto capture = desktop->capture.lock()) stopped.swap(capture->stopped_encoders);
      }
    }
    return reply;
  } catch (const std::exception& error) {
    // The lifecycle lock is unusable from here on; later requests say so.
    return make_error(error.what());
  }
}

// Joining is done here, after every lock of the backend is released, and only for "end", for
// these reasons:
// - "end" is what the server sends when a browser's session is over: no request of a browser
//   waits for its reply (only the closing error text of that session comes after it), and with
//   the locks released a new session's requests go ahead meanwhile. The server runs "end" on
//   one of its workers, which the wait holds as the capture thread's join already does;
// - "begin", "stream" and "video_packet" start encoders while a browser waits for the reply, so
//   the next encoder start is the wrong place to wait out an old encoder's drain (a restart
//   after an encoder error stops one encoder and starts the next within one "video_packet");
//   there only the encoders that have already ended are let go (`retire_encoder`);
// - what "end" does not see (a backend dropped while streaming) the backend's destruction
//   joins.
// The wait is at most the drain's 250 ms after an encoder that was still opening has opened.
//
// Once a stream's encoders are gone, the memory they freed goes back to the system here too (see
// `release_free_memory`): off the request path of any browser for the same reasons.
void NativeDesktopBackend::join_stopped_encoders(
    std::vector<std::shared_ptr<EncoderHandle>> stopped) {
  if (stopped.empty()) return;
  stopped.clear();
  platform::release_free_memory();
}

std::vector<std::string> NativeDesktopBackend::supported_formats() {
  if (format_preference_ == "jpeg") return {"jpeg"};
  auto desktop = desktop_.lock();
  if (!desktop) return {"jpeg"};
  EncoderGpu choice = EncoderGpu::Auto;
  if (auto capture = desktop->capture.lock()) choice = capture->gpu_choice;
  if (!services_.hardware_probe || !services_.hardware_probe(choice).ok()) return {"jpeg"};
  return {"jpeg", "hevc-fmp4"};
}

std::shared_ptr<NativeDesktopBackend> new_desktop_backend_with(
    std::string_view format_preference, std::uint32_t jpeg_width, std::uint8_t jpeg_quality,
    std::uint32_t fps, EncoderGpu gpu_choice, DesktopServices services, bool gpu_pipeline) {
  return std::make_shared<NativeDesktopBackend>(std::string(format_preference), jpeg_width,
                                                jpeg_quality, fps, gpu_choice, gpu_pipeline,
                                                std::move(services));
}

}  // namespace vantorine
