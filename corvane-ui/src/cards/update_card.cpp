/*
 * Builds and draws the online-update card. update_card_items turns one UpdateStatus into a flat
 * list of UpdateCardItem variants: the current version, any last error, then the lines add_state
 * chooses for the current state. draw_update_card walks that list, drawing each alternative with
 * its matching Ui call. Button clicks are only recorded while drawing and acted on after
 * end_frame, so the service gets at most one request per frame, after the card's frame is closed.
 * format_byte_size supplies the sizes shown while an update is available or downloading.
 */
#include "cards/update_card.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "cards/card_heading.h"
#include "cards/main_column.h"
#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kNewVersionPrefix[] = "发现新版本 ";
constexpr char kInstallerSizePrefix[] = "安装包大小: ";
constexpr char kWhileSharingWarning[] = "下载不影响当前共享；安装时会断开远程连接，并重启应用。";
constexpr char kRestartWarning[] = "安装完成后将自动重新启动，保留设备码和用户设置。";
constexpr char kInstallButton[] = "一键下载并升级";
constexpr char kDownloadingPrefix[] = "正在下载 ";
constexpr char kEllipsis[] = "…";
constexpr char kDownloadHint[] = "下载完成后将自动启动安装程序。";
constexpr char kChecking[] = "正在检查新版本…";
constexpr char kUpToDatePrefix[] = "当前已是最新版本 (";
constexpr char kCheckAgain[] = "再次检查";
constexpr char kInstallingPrefix[] = "正在安装 ";
constexpr char kInstallingSuffix[] = "，应用即将重启…";
constexpr char kUpdateFailedPrefix[] = "更新失败: ";
constexpr char kRetryCheck[] = "重试检查";
constexpr char kCurrentVersionPrefix[] = "当前版本: ";
constexpr char kUpdateHeading[] = "在线更新";
constexpr char kStartUpdateFailedPrefix[] = "启动更新失败: ";
constexpr auto kUpdateCardTexts = std::to_array<std::string_view>(
    {kNewVersionPrefix, kInstallerSizePrefix, kWhileSharingWarning, kRestartWarning, kInstallButton,
     kDownloadingPrefix, kEllipsis, kDownloadHint, kChecking, kUpToDatePrefix, kCheckAgain,
     kInstallingPrefix, kInstallingSuffix, kUpdateFailedPrefix, kRetryCheck, kCurrentVersionPrefix,
     kUpdateHeading, kStartUpdateFailedPrefix});

// Success lines reuse the running colour of the status badge.
constexpr Colour kSuccessColour = kRunningColour;
constexpr Colour kInstallButtonFill = kStartButtonFill;
constexpr float kInstallButtonHeight = 38.0F;
// Where the animated bars of the states without a measurable progress stand.
constexpr float kCheckingFraction = 0.35F;
// The installing bar stands full but animated, since no progress is measured there.
constexpr float kInstallingFraction = 1.0F;

// Order: version, notes if any, size if the status has one, the warning, a gap, then the install
// button.
void add_available(const UpdateAvailable& available, bool running,
                   std::vector<UpdateCardItem>& items) {
  items.push_back(
      UpdateText{"update-version", kNewVersionPrefix + available.version, kBrightText, true});
  if (!available.notes.empty()) {
    items.push_back(UpdateText{"update-notes", available.notes, kMutedText});
  }
  if (available.size) {
    items.push_back(UpdateText{
        "update-size", kInstallerSizePrefix + format_byte_size(*available.size), kMutedText});
  }
  // While sharing runs, the warning says the install will cut the remote connection; otherwise it
  // only mentions the restart.
  items.push_back(UpdateText{"update-warning", running ? kWhileSharingWarning : kRestartWarning,
                             kWarningColour});
  items.push_back(UpdateGap{6.0F});
  items.push_back(UpdateButton{"install-update", kInstallButton, UpdateAction::Install});
}

void add_downloading(const UpdateDownloading& downloading, std::vector<UpdateCardItem>& items) {
  items.push_back(UpdateText{"update-downloading",
                             kDownloadingPrefix + downloading.version + kEllipsis, kBrightText});
  UpdateProgress progress;
  // No known total: an animated bar at 0 whose label is just the downloaded size, such as "3.0
  // MB".
  if (!downloading.total) {
    progress = UpdateProgress{0.0F, format_byte_size(downloading.downloaded), true};
  } else {
    const std::uint64_t total = *downloading.total;
    std::string label = format_byte_size(downloading.downloaded) + " / " + format_byte_size(total);
    // A total of zero would divide by zero, so it shows the label on an animated bar instead of a
    // fraction.
    if (total == 0) {
      progress = UpdateProgress{0.0F, std::move(label), true};
    } else {
      // A total below what arrived shows a full bar, not more.
      const double fraction =
          std::min(1.0, static_cast<double>(downloading.downloaded) / static_cast<double>(total));
      progress = UpdateProgress{static_cast<float>(fraction), std::move(label), false};
    }
  }
  items.push_back(std::move(progress));
  items.push_back(UpdateText{"update-download-hint", kDownloadHint, kMutedText});
}

// One branch per state alternative; Idle matches none and adds nothing, which fits the column
// skipping the card for Idle.
void add_state(const UpdateStatus& status, bool running, std::vector<UpdateCardItem>& items) {
  const UpdateState& state = status.state;
  if (std::holds_alternative<UpdateChecking>(state)) {
    items.push_back(UpdateText{"update-checking", kChecking, kMutedText});
    items.push_back(UpdateProgress{kCheckingFraction, "", true});
  } else if (std::holds_alternative<UpdateUpToDate>(state)) {
    items.push_back(UpdateText{"update-up-to-date", kUpToDatePrefix + status.current_version + ")",
                               kSuccessColour});
    items.push_back(UpdateButton{"check-again", kCheckAgain, UpdateAction::Check});
  } else if (const auto* available = std::get_if<UpdateAvailable>(&state)) {
    add_available(*available, running, items);
  } else if (const auto* downloading = std::get_if<UpdateDownloading>(&state)) {
    add_downloading(*downloading, items);
  } else if (const auto* installing = std::get_if<UpdateInstalling>(&state)) {
    items.push_back(UpdateText{"update-installing",
                               kInstallingPrefix + installing->version + kInstallingSuffix,
                               kSuccessColour});
    // Each state emits at most one progress item, so the shared "update-progress" id never repeats
    // within a frame.
    items.push_back(UpdateProgress{kInstallingFraction, "", true});
  } else if (const auto* failed = std::get_if<UpdateFailed>(&state)) {
    items.push_back(
        UpdateText{"update-failed", kUpdateFailedPrefix + failed->message, kErrorColour});
    items.push_back(UpdateGap{4.0F});
    items.push_back(UpdateButton{"retry-check", kRetryCheck, UpdateAction::Check});
  }
}

// Only Install gets the full-width filled style; Check buttons use the default ButtonStyle.
ButtonStyle button_style(UpdateAction action) {
  if (action == UpdateAction::Install) {
    // Transparent border, so only the fill outlines the button.
    return ButtonStyle{.text = {.colour = kBrightText, .strong = true},
                       .fill = kInstallButtonFill,
                       .border = Colour{0, 0, 0, 0},
                       .width = kFullWidth,
                       .height = kInstallButtonHeight};
  }
  return ButtonStyle{};
}

}  // namespace

std::string format_byte_size(std::uint64_t bytes) {
  // For example, 1023 gives "1023 B".
  if (bytes < 1024) return std::to_string(bytes) + " B";
  constexpr std::array<const char*, 3> kUnits = {"KB", "MB", "GB"};
  // 1536 bytes gives 1.5, shown as "1.5 KB"; 3 MiB divides twice to 3.0, shown as "3.0 MB".
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  // unit + 1 < 3 stops at GB, so very large sizes keep growing in GB instead of running past the
  // array.
  while (value >= 1024.0 && unit + 1 < kUnits.size()) {
    value /= 1024.0;
    ++unit;
  }
  // to_chars, unlike printf, never takes a decimal comma from the process's locale.
  std::array<char, 48> digits{};
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                     std::chars_format::fixed, 1);
  // The text ends where to_chars stopped writing.
  std::string text(digits.data(), written.ptr);
  text.push_back(' ');
  text.append(kUnits[unit]);
  return text;
}

std::vector<UpdateCardItem> update_card_items(const UpdateStatus& status, bool running) {
  std::vector<UpdateCardItem> items;
  items.push_back(
      UpdateText{"current-version", kCurrentVersionPrefix + status.current_version, kMutedText});
  // A failed last installation shows above the lines of whichever state follows it.
  if (status.last_error) {
    items.push_back(UpdateText{"update-last-error", *status.last_error, kErrorColour});
  }
  add_state(status, running, items);
  return items;
}

void draw_update_card(Ui& ui, const UpdateStatus& status, bool running, std::string& notice,
                      UpdateService& updater) {
  ui.begin_frame("update-card", card_frame_style());
  draw_card_heading(ui, "update-heading", kUpdateHeading);
  // Holds the last clicked button's action; the states offer at most one button, so there is never
  // a choice to make.
  std::optional<UpdateAction> clicked;
  for (const UpdateCardItem& item : update_card_items(status, running)) {
    if (const auto* text = std::get_if<UpdateText>(&item)) {
      ui.label(text->id, text->text,
               TextStyle{.colour = text->colour, .strong = text->strong, .wrap = true});
    } else if (const auto* gap = std::get_if<UpdateGap>(&item)) {
      ui.gap(gap->points);
    } else if (const auto* progress = std::get_if<UpdateProgress>(&item)) {
      ui.progress_bar("update-progress", progress->fraction, progress->label, progress->animated);
    } else if (const auto* button = std::get_if<UpdateButton>(&item)) {
      if (ui.button(button->id, button->text, button_style(button->action))) {
        clicked = button->action;
      }
    }
  }
  // The frame is closed before the service is called, so the card is drawn entirely from this
  // frame's snapshot.
  ui.end_frame();
  // Comparing the optional with the enum is false when nothing was clicked.
  if (clicked == UpdateAction::Check) updater.request_update_check();
  if (clicked == UpdateAction::Install) {
    // On success the next frames show the download; only a refusal is reported here.
    if (const auto started = updater.request_install_update(); !started) {
      // Replaces whatever notice was showing with the service's error text.
      notice = kStartUpdateFailedPrefix + started.error_text();
    }
  }
}

std::span<const std::string_view> update_card_texts() {
  return kUpdateCardTexts;
}

}  // namespace corvane
