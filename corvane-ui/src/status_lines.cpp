#include "status_lines.h"

#include <variant>

namespace corvane {

namespace {

constexpr std::string_view kStartedNotice = "共享已开始";
constexpr std::string_view kStartedRemoteNotReady =
    "本机共享服务已启动；设备码注册成功后才能远程访问";
constexpr float kSeparatorGap = 2.0F;

void add_capture_lines(const SharingStatus& status, std::vector<StatusLine>& lines) {
  if (const auto* ready = std::get_if<CaptureReady>(&status.capture)) {
    lines.push_back({"capture",
                     "采集就绪: " + std::to_string(ready->width) + "×" +
                         std::to_string(ready->height) + " · 目标 " + std::to_string(ready->fps) +
                         " FPS（非实测帧率）",
                     kMutedText});
    if (status.running && !status.viewer_connected) {
      lines.push_back({"capture-encoder", "远程未连接：HEVC/MFT 编码器尚未启动", kMutedText});
    }
  } else if (const auto* failed = std::get_if<CaptureFailed>(&status.capture)) {
    lines.push_back({"capture", "采集错误: " + failed->message, kErrorColour});
  }
}

}  // namespace

std::string_view shown_notice(const SharingStatus& status, std::string_view notice) {
  if (status.running && status.p2p && !status.p2p_url && notice == kStartedNotice) {
    return kStartedRemoteNotReady;
  }
  return notice;
}

std::vector<StatusLine> status_lines(const SharingStatus& status, std::string_view notice) {
  std::vector<StatusLine> lines;
  add_capture_lines(status, lines);
  // The badge turns to "共享出错" for every error of the status, but only the agent's own errors
  // have a line of their own: without this one, a start whose agent could not be launched, a
  // failed save of the preferences or a server that stopped by itself would show the red badge
  // with no reason anywhere in the window.
  if (status.error && status.error != status.agent_notice) {
    lines.push_back({"error", *status.error, kErrorColour});
  }
  if (status.agent_notice) lines.push_back({"agent-notice", *status.agent_notice, kMutedText});
  if (status.media_notice) lines.push_back({"media-notice", *status.media_notice, kMutedText});
  lines.push_back(
      {"codec-hint", "此选项控制主机编码；浏览器解码由 Windows / 浏览器决定。", kMutedText});
  if (!notice.empty()) {
    lines.push_back({"notice", std::string(shown_notice(status, notice)), kMutedText});
  }
  return lines;
}

void draw_status_lines(const MainWindow& window, Ui& ui) {
  ui.gap(kSeparatorGap);
  ui.separator();
  ui.gap(kSeparatorGap);
  for (const StatusLine& line : status_lines(window.status, window.notice)) {
    ui.label(line.id, line.text, TextStyle{.colour = line.colour, .wrap = true});
  }
}

}  // namespace corvane
