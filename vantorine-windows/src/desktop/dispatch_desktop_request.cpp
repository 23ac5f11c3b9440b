#include "desktop/dispatch_desktop_request.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "capture/capture_session.h"
#include "capture/jpeg_frame.h"
#include "desktop/desktop_status.h"
#include "desktop/input_injection.h"
#include "desktop/next_video_packet.h"
#include "desktop/video_stream.h"
#include "platform/diagnostics.h"

namespace vantorine {
namespace {

using Reply = Result<std::vector<std::uint8_t>>;

// What a branch hands back before the desktop mutex is released: bytes as they are, or a JSON
// value that is written only afterwards, so that a writer failure cannot leave a lock unusable.
struct Answer {
  std::optional<nlohmann::json> json;
  std::vector<std::uint8_t> bytes;
};

Answer ok_answer() {
  return Answer{nlohmann::json{{"ok", true}}, {}};
}

bool member_is_true(const nlohmann::json& request, const char* name) {
  const auto member = request.find(name);
  return member != request.end() && member->is_boolean() && member->get<bool>();
}

// The screen as every request sees it: the capture thread runs and a frame is held. The display
// size follows the frames, so it changes with the resolution before the next capture start.
ScreenReadiness work_out_readiness(DesktopState& state) {
  ScreenReadiness screen;
  auto record = state.capture.lock();
  if (!record) return screen;
  const bool alive = capture_session_alive(*record);
  screen.display_width = record->capture_width;
  screen.display_height = record->capture_height;
  bool held = false;
  if (auto frame = record->latest_frame->lock(); frame && frame->held()) {
    held = true;
    screen.display_width = frame->width;
    screen.display_height = frame->height;
  }
  screen.ready = alive && held;
  return screen;
}

void release_input(DesktopState& state, const DesktopServices& services) {
  if (services.input) release_held_input(state.held_keys, state.held_buttons, *services.input);
}

void drop_control(DesktopState& state, const DesktopServices& services) {
  state.control_enabled = false;
  state.input_armed = false;
  release_input(state, services);
}

Status inject_input(DesktopState& state, const DesktopServices& services, const std::string& type,
                    const nlohmann::json& request) {
  // A backend built without an input queue refuses input the way a switched-off one does.
  if (!services.input) return make_error("控制尚未开启");
  platform::InputInjector& input = *services.input;
  if (type == "pointer") return inject_pointer(request, input);
  if (type == "button") return inject_button(request, state.held_buttons, input);
  if (type == "scroll") return inject_scroll(request, input);
  if (type == "key") return inject_key(request, state.held_keys, input);
  return inject_text(request, input);
}

Result<Answer> begin_or_stream(const DesktopRequestScope& scope, DesktopState& state,
                               const nlohmann::json& request) {
  const auto member = request.find("format");
  const std::string format =
      member != request.end() && member->is_string() ? member->get<std::string>() : "jpeg";
  if (format != "jpeg" && format != "hevc-fmp4") return make_error("不支持的画面格式");
  // The owner chose pictures only: no browser may start the encoder against that choice.
  if (format == "hevc-fmp4" && scope.format_preference == "jpeg") {
    return make_error("不支持的画面格式");
  }
  const DesktopServices& services = scope.services;
  {
    auto record = state.capture.lock();
    if (!record) return make_error("屏幕采集状态锁不可用");
    CaptureRecord& capture = *record;
    capture.capture_format = format;
    if (Status started = ensure_capture_session(capture, true, services); !started) {
      return started.error();
    }
    if (format == "jpeg") {
      stop_running_encoder(capture);
      capture.frame_source.reset();
      capture.media_error.reset();
    } else {
      start_stream_encoder(capture, services);
    }
    capture.streaming = true;
  }
  drop_control(state, services);
  state.current_format = format;
  state.media_epoch.reset();
  return ok_answer();
}

void end_stream(DesktopState& state, const DesktopServices& services) {
  if (auto record = state.capture.lock()) {
    CaptureRecord& capture = *record;
    capture.capture_format = "jpeg";
    capture.streaming = false;
    stop_running_encoder(capture);
    capture.frame_source.reset();
    capture.encoder_restarted_at.reset();
    capture.media_error.reset();
    capture.quiet_restart_at.reset();
    if (std::unique_ptr<platform::CaptureSession> session = std::move(capture.capture_session)) {
      const bool ended_by_itself = !session->has_thread() || session->finished();
      // Joined with the desktop and capture mutexes held: other requests wait for the join.
      const Status stopped = session->stop();
      if (!stopped) {
        platform::write_diagnostic_line("capture: 采集线程异常退出：" + stopped.error_text());
      } else if (ended_by_itself) {
        platform::write_diagnostic_line("capture: 采集线程自行退出，未返回错误");
      } else {
        // The session was stopped on purpose, so the next "begin" need not wait out the
        // restart throttle.
        capture.capture_started_at.reset();
      }
    }
    if (auto frame = capture.latest_frame->lock()) *frame = LatestFrame{};
  }
  drop_control(state, services);
}

Result<Answer> control(DesktopState& state, const DesktopServices& services,
                       const nlohmann::json& request, const ScreenReadiness& screen) {
  const bool enabled = member_is_true(request, "enabled");
  if (enabled && !screen.ready) return make_error("屏幕采集或输入权限尚未就绪");
  if (enabled) {
    state.input_armed = true;
  } else {
    state.input_armed = false;
    release_input(state, services);
  }
  state.control_enabled = enabled;
  return ok_answer();
}

Result<Answer> dispatch_locked(const DesktopRequestScope& scope, DesktopState& state,
                               const std::string& type, const nlohmann::json& request) {
  const DesktopServices& services = scope.services;
  const ScreenReadiness screen = work_out_readiness(state);

  if (type == "begin" || type == "stream") return begin_or_stream(scope, state, request);
  if (type == "end") {
    end_stream(state, services);
    return ok_answer();
  }
  if (type == "frame") {
    auto picture = encode_jpeg_frame(state.capture, services);
    if (!picture) return picture.error();
    return Answer{std::nullopt, std::move(*picture)};
  }
  if (type == "video_packet") {
    auto packet = next_video_packet(state.capture, services, services.encoder);
    if (!packet) return packet.error();
    if (!packet->empty()) state.media_epoch = encoder_media_epoch(state.capture);
    return Answer{std::nullopt, std::move(*packet)};
  }
  if (type == "status") {
    return Answer{
        desktop_status_json(state, screen, scope.format_preference, services.clock->now()), {}};
  }
  if (type == "control") return control(state, services, request, screen);
  if (type == "release") {
    release_input(state, services);
    return ok_answer();
  }
  if (type == "pointer" || type == "button" || type == "scroll" || type == "key" ||
      type == "text") {
    if (!state.control_enabled || !state.input_armed) return make_error("控制尚未开启");
    if (Status injected = inject_input(state, services, type, request); !injected) {
      return injected.error();
    }
    return ok_answer();
  }
  return make_error("未知桌面请求");
}

}  // namespace

Reply dispatch_desktop_request(const DesktopRequestScope& scope, std::string_view request) {
  Result<DesktopRequest> parsed = parse_desktop_request(request);
  if (!parsed) return make_error("请求无效：" + parsed.error_text());
  return dispatch_parsed_desktop_request(scope, *parsed);
}

Reply dispatch_parsed_desktop_request(const DesktopRequestScope& scope,
                                      const DesktopRequest& request) {
  Result<Answer> answer = make_error(std::string());
  {
    auto state = scope.desktop.lock();
    if (!state) return make_error("桌面状态锁不可用");
    answer = dispatch_locked(scope, *state, request.type, request.value);
  }
  if (!answer) return answer.error();
  if (!answer->json) return std::move(answer->bytes);
  try {
    const std::string text = answer->json->dump();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  } catch (const nlohmann::json::exception& error) {
    return make_error(std::string("响应序列化失败：") + error.what());
  }
}

}  // namespace vantorine
