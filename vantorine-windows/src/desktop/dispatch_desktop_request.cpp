#include "desktop/dispatch_desktop_request.h"

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/capture_session.h"
#include "capture/jpeg_frame.h"
#include "desktop/input_injection.h"
#include "native/native_desktop_backend.h"

namespace vantorine {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ok_reply() {
  const std::string_view text = R"({"ok":true})";
  return Bytes(text.begin(), text.end());
}

struct Readiness {
  bool ready = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Readiness work_out_readiness(DesktopState& desktop) {
  Readiness out;
  auto capture = desktop.capture.lock();
  if (!capture) return out;
  const bool alive = capture_session_alive(*capture);
  bool held = false;
  auto latest = capture->latest_frame->lock();
  if (latest && latest->held()) {
    held = true;
    out.width = latest->width;
    out.height = latest->height;
  } else {
    out.width = capture->capture_width;
    out.height = capture->capture_height;
  }
  out.ready = alive && held;
  return out;
}

void release_input(DesktopState& desktop, const DesktopServices& services) {
  if (services.input) release_held_input(desktop.held_keys, desktop.held_buttons, *services.input);
}

Result<Bytes> begin_or_stream(DesktopState& desktop, const nlohmann::json& request,
                              const DesktopServices& services) {
  std::string format = "jpeg";
  if (const auto member = request.find("format"); member != request.end() && member->is_string()) {
    format = member->get<std::string>();
  }
  if (format != "jpeg" && format != "hevc-fmp4") return make_error("不支持的画面格式");
  // Video streams start with the encoder lifecycle; until then only pictures are served.
  if (format != "jpeg") return make_error("不支持的画面格式");
  {
    auto capture = desktop.capture.lock();
    if (!capture) return make_error("屏幕采集状态锁不可用");
    capture->capture_format = format;
    if (Status started = ensure_capture_session(*capture, true, services); !started.ok()) {
      return started.error();
    }
    capture->encoder.reset();
    capture->frame_source.reset();
    capture->media_error.reset();
    capture->streaming = true;
  }
  desktop.control_enabled = false;
  desktop.input_armed = false;
  release_input(desktop, services);
  desktop.current_format = format;
  desktop.media_epoch.reset();
  return ok_reply();
}

Result<Bytes> end_request(DesktopState& desktop, const DesktopServices& services) {
  if (auto capture = desktop.capture.lock()) {
    capture->capture_format = "jpeg";
    capture->streaming = false;
    capture->encoder.reset();
    capture->frame_source.reset();
    capture->encoder_restarted_at.reset();
    capture->media_error.reset();
    capture->quiet_restart_at.reset();
    if (auto session = std::move(capture->capture_session)) {
      const bool finished = !session->has_thread() || session->finished();
      const Status stopped = session->stop();
      if (!stopped.ok()) {
        std::fputs(("capture: 采集线程异常退出：" + stopped.error_text() + "\n").c_str(), stderr);
      } else if (finished) {
        std::fputs("capture: 采集线程自行退出，未返回错误\n", stderr);
      } else {
        capture->capture_started_at.reset();
      }
    }
    if (auto latest = capture->latest_frame->lock()) *latest = LatestFrame{};
  }
  desktop.control_enabled = false;
  desktop.input_armed = false;
  release_input(desktop, services);
  return ok_reply();
}

}  // namespace

Result<Bytes> dispatch_desktop_request(NativeDesktopBackend& backend, std::string_view request) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(request);
  } catch (const nlohmann::json::exception& error) {
    return make_error(std::string("请求无效：") + error.what());
  }
  std::string type;
  if (value.is_object()) {
    if (const auto member = value.find("type"); member != value.end() && member->is_string()) {
      type = member->get<std::string>();
    }
  }

  const DesktopServices& services = backend.services();
  auto desktop = backend.desktop().lock();
  if (!desktop) return make_error("桌面状态锁不可用");
  const Readiness readiness = work_out_readiness(*desktop);

  if (type == "begin" || type == "stream") return begin_or_stream(*desktop, value, services);
  if (type == "end") return end_request(*desktop, services);
  if (type == "frame") return encode_jpeg_frame(desktop->capture, services);
  if (type == "control") {
    const auto member = value.find("enabled");
    const bool enabled = member != value.end() && member->is_boolean() && member->get<bool>();
    if (enabled && !readiness.ready) return make_error("屏幕采集或输入权限尚未就绪");
    if (enabled) {
      desktop->input_armed = true;
    } else {
      desktop->input_armed = false;
      release_input(*desktop, services);
    }
    desktop->control_enabled = enabled;
    return ok_reply();
  }
  if (type == "release") {
    release_input(*desktop, services);
    return ok_reply();
  }
  if (type == "pointer" || type == "button" || type == "scroll" || type == "key" ||
      type == "text") {
    if (!desktop->control_enabled || !desktop->input_armed) return make_error("控制尚未开启");
    if (!services.input) return make_error("控制尚未开启");
    platform::InputInjector& input = *services.input;
    Status done;
    if (type == "pointer") done = inject_pointer(value, input);
    if (type == "button") done = inject_button(value, desktop->held_buttons, input);
    if (type == "scroll") done = inject_scroll(value, input);
    if (type == "key") done = inject_key(value, desktop->held_keys, input);
    if (type == "text") done = inject_text(value, input);
    if (!done.ok()) return done.error();
    return ok_reply();
  }
  // "status" and "video_packet" join once the status record and the encoder queue answer them.
  return make_error("未知桌面请求");
}

}  // namespace vantorine
