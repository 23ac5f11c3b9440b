#include "cards/status_lines.h"

#include <array>
#include <variant>

#include "fonts/window_texts.h"
#include "window/main_window.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kCaptureReadyPrefix[] = "采集就绪: ";
constexpr char kTimes[] = "×";
constexpr char kTargetPrefix[] = " · 目标 ";
constexpr char kNotMeasured[] = " FPS（非实测帧率）";
constexpr char kEncoderIdleLine[] = "远程未连接：HEVC/MFT 编码器尚未启动";
constexpr char kCaptureErrorPrefix[] = "采集错误: ";
constexpr char kCodecHint[] = "此选项控制主机编码；浏览器解码由 Windows / 浏览器决定。";

constexpr std::string_view kStartedRemoteNotReady =
    "本机共享服务已启动；设备码注册成功后才能远程访问";
constexpr float kSeparatorGap = 2.0F;

void add_capture_lines(const SharingStatus& status, std::vector<StatusLine>& lines) {
  if (const auto* ready = std::get_if<CaptureReady>(&status.capture)) {
    lines.push_back({"capture",
                     kCaptureReadyPrefix + std::to_string(ready->width) + kTimes +
                         std::to_string(ready->height) + kTargetPrefix +
                         std::to_string(ready->fps) + kNotMeasured,
                     kMutedText});
    if (status.running && !status.viewer_connected) {
      lines.push_back({"capture-encoder", kEncoderIdleLine, kMutedText});
    }
  } else if (const auto* failed = std::get_if<CaptureFailed>(&status.capture)) {
    lines.push_back({"capture", kCaptureErrorPrefix + failed->message, kErrorColour});
  }
}

constexpr auto kStatusLineTexts = std::to_array<std::string_view>(
    {kStartedRemoteNotReady, kCaptureReadyPrefix, kTimes, kTargetPrefix, kNotMeasured,
     kEncoderIdleLine, kCaptureErrorPrefix, kCodecHint});

}  // namespace

std::string_view shown_notice(const SharingStatus& status, std::string_view notice) {
  if (status.running && status.p2p && !status.p2p_url && notice == kSharingStartedNotice) {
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
  lines.push_back({"codec-hint", kCodecHint, kMutedText});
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

std::span<const std::string_view> status_line_texts() {
  return kStatusLineTexts;
}

}  // namespace corvane
