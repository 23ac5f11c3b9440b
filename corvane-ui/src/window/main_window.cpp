/*
 * Carries out the window actions shared by the frame loop and the cards: starting or stopping
 * sharing, quitting, and copying to the clipboard. Each reports its outcome by replacing the
 * window's one-line notice, built from the fixed texts gathered in kNoticeTexts so that the fonts
 * can carry their glyphs.
 */
#include "window/main_window.h"

#include <array>

#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kStoppedNotice[] = "共享已停止";
constexpr char kPasswordFailedPrefix[] = "生成密码失败: ";
constexpr char kStartFailedPrefix[] = "启动失败: ";
constexpr char kCopiedPrefix[] = "已复制: ";
constexpr char kCopyFailedPrefix[] = "复制失败: ";
// kSharingStartedNotice comes from the header, so this list holds every fixed notice text this
// file writes.
constexpr auto kNoticeTexts =
    std::to_array<std::string_view>({kStoppedNotice, kPasswordFailedPrefix, kSharingStartedNotice,
                                     kStartFailedPrefix, kCopiedPrefix, kCopyFailedPrefix});

}  // namespace

void quit_window(MainWindow& window) {
  // The flag makes the teardown run at most once; a second quit does not stop sharing again.
  if (window.quitting) return;
  window.sharing->stop_sharing_keep_preferences();
  window.quitting = true;
}

void toggle_sharing(MainWindow& window) {
  // The choice rests on the last snapshot, not on a fresh query; both branches take a new snapshot
  // afterwards so the next frame sees the change.
  if (window.status.running) {
    window.sharing->stop_sharing();
    window.notice = kStoppedNotice;
    window.status = window.sharing->status_snapshot();
    return;
  }
  HostOptions options = window.edited_options;
  if (options.password.empty()) {
    auto generated = window.sharing->generate_access_password();
    // When no password can be generated nothing starts and the snapshot is left as it was.
    if (!generated) {
      window.notice = kPasswordFailedPrefix + generated.error_text();
      return;
    }
    // options takes a copy before the value is moved into edited_options, so the started sharing
    // and the edited form hold the same password.
    options.password = generated.value();
    window.edited_options.password = std::move(generated.value());
  }
  const auto started = window.sharing->start_sharing(options);
  window.notice =
      started ? std::string(kSharingStartedNotice) : kStartFailedPrefix + started.error_text();
  window.status = window.sharing->status_snapshot();
}

void copy_to_clipboard(Clipboard& clipboard, std::string_view text, std::string& notice) {
  const auto copied = clipboard.set_text(text);
  if (copied) {
    notice = kCopiedPrefix;
    notice.append(text);
  } else {
    notice = kCopyFailedPrefix + copied.error_text();
  }
}

std::span<const std::string_view> notice_texts() {
  return kNoticeTexts;
}

}  // namespace corvane
