// The update card: byte sizes at the unit boundaries, the card's items for every state, and
// its buttons against a scripted update service.
#include <gtest/gtest.h>

#include "cards/update_card.h"
#include "support/recording_ui.h"

namespace corvane {
namespace {

// Each row pins one unit boundary: a count stays in the smaller unit until it reaches exactly 1024
// of it, bytes print with no decimal, and larger units print with one decimal. For example,
// 1048575 bytes is 1023.999 KB, which rounds to "1024.0 KB" rather than moving up to MB. GB is the
// largest unit, so UINT64_MAX divided by 2^30 prints as "17179869184.0 GB".
TEST(FormatByteSizeTest, UnitBoundaries) {
  struct Case {
    std::uint64_t bytes;
    std::string_view text;
  };
  // The units step by 1024, not by 1000, although the labels read KB, MB and GB.
  constexpr std::uint64_t kKiB = 1024;
  constexpr std::uint64_t kMiB = kKiB * 1024;
  constexpr std::uint64_t kGiB = kMiB * 1024;
  const Case cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {kMiB - 1, "1024.0 KB"},  // below 1024 KiB, shown with one decimal rounded up
      {kMiB, "1.0 MB"},
      {3145728, "3.0 MB"},
      {kGiB - 1, "1024.0 MB"},
      {kGiB, "1.0 GB"},
      {2147483648, "2.0 GB"},
      {1024 * kGiB, "1024.0 GB"},
      {2048 * kGiB, "2048.0 GB"},  // 2 TiB stays in GB
      {UINT64_MAX, "17179869184.0 GB"},
  };
  for (const auto& c : cases) {
    // When an expectation fails, the trace names the byte count, so the failing row can be found.
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(format_byte_size(c.bytes), c.text);
  }
}

// Every status carries the current version "0.1.3", and each expected "当前版本" line relies on it.
// last_error is empty unless a case passes one, and the last field is false in every test here.
UpdateStatus status_of(UpdateState state, std::optional<std::string> last_error = {}) {
  return UpdateStatus{std::move(state), "0.1.3", std::move(last_error), false};
}

// The items as one line each: "text:id:text:colour[:strong]", "gap:N", "progress:fraction:
// label[:animated]", "button:id:text".
std::vector<std::string> describe(const std::vector<UpdateCardItem>& items) {
  // Known palette constants map to short names, and any other colour maps to "other", so a wrong
  // colour shows up as a changed line. kRunningColour is spelled "success" in the expectations.
  const auto colour_name = [](Colour c) -> std::string {
    if (c == kMutedText) return "muted";
    if (c == kBrightText) return "bright";
    if (c == kErrorColour) return "error";
    if (c == kWarningColour) return "warning";
    if (c == kRunningColour) return "success";
    return "other";
  };
  std::vector<std::string> lines;
  for (const auto& item : items) {
    // An item of an alternative not listed here adds no line, so the comparison reports it as a
    // missing line.
    if (const auto* text = std::get_if<UpdateText>(&item)) {
      lines.push_back("text:" + std::string(text->id) + ":" + text->text + ":" +
                      colour_name(text->colour) + (text->strong ? ":strong" : ""));
    } else if (const auto* gap = std::get_if<UpdateGap>(&item)) {
      // The gap's points are truncated to an int, so a gap of 6 points reads "gap:6".
      lines.push_back("gap:" + std::to_string(static_cast<int>(gap->points)));
    } else if (const auto* progress = std::get_if<UpdateProgress>(&item)) {
      char fraction[16];
      // Two decimals turn the float fraction into an exact string, so 1 MiB of 4 MiB compares as
      // "0.25" without any float tolerance.
      std::snprintf(fraction, sizeof fraction, "%.2f", progress->fraction);
      lines.push_back("progress:" + std::string(fraction) + ":" + progress->label +
                      (progress->animated ? ":animated" : ""));
    } else if (const auto* button = std::get_if<UpdateButton>(&item)) {
      lines.push_back("button:" + std::string(button->id) + ":" + std::string(button->text));
    }
  }
  return lines;
}

// The current version line comes first in every state. The running flag only picks the install
// warning: the disconnect warning while sharing, and the restart-and-keep-settings warning while
// stopped.
TEST(UpdateCardItemsTest, EveryState) {
  const std::string version = "text:current-version:当前版本: 0.1.3:muted";
  struct Case {
    const char* name;
    UpdateStatus status;
    bool running;
    std::vector<std::string> items;
  };
  // The download rows trace the fraction. 1 MiB of 4 MiB gives 0.25. 4096 of 1024 bytes clamps to
  // 1.00, while the label keeps both real sizes. A total of 0, or no total at all, gives 0.00 with
  // an animated bar, and with no total the label shows only the downloaded size. Empty notes and a
  // missing size drop their lines.
  const Case cases[] = {
      {"checking",
       status_of(UpdateChecking{}),
       false,
       {version, "text:update-checking:正在检查新版本…:muted", "progress:0.35::animated"}},
      {"up to date",
       status_of(UpdateUpToDate{}),
       false,
       {version, "text:update-up-to-date:当前已是最新版本 (0.1.3):success",
        "button:check-again:再次检查"}},
      {"available while sharing",
       status_of(UpdateAvailable{3145728, "0.2.0 (Build 42)", "修复了连接问题"}),
       true,
       {version, "text:update-version:发现新版本 0.2.0 (Build 42):bright:strong",
        "text:update-notes:修复了连接问题:muted", "text:update-size:安装包大小: 3.0 MB:muted",
        "text:update-warning:下载不影响当前共享；安装时会断开远程连接，并重启应用。:warning",
        "gap:6", "button:install-update:一键下载并升级"}},
      {"available while stopped, no notes, no size",
       status_of(UpdateAvailable{std::nullopt, "0.2.0", ""}),
       false,
       {version, "text:update-version:发现新版本 0.2.0:bright:strong",
        "text:update-warning:安装完成后将自动重新启动，保留设备码和用户设置。:warning", "gap:6",
        "button:install-update:一键下载并升级"}},
      {"downloading",
       status_of(UpdateDownloading{4 * 1048576, "0.2.0", 1048576}),
       true,
       {version, "text:update-downloading:正在下载 0.2.0…:bright", "progress:0.25:1.0 MB / 4.0 MB",
        "text:update-download-hint:下载完成后将自动启动安装程序。:muted"}},
      {"downloading past a short total",
       status_of(UpdateDownloading{1024, "0.2.0", 4096}),
       false,
       {version, "text:update-downloading:正在下载 0.2.0…:bright", "progress:1.00:4.0 KB / 1.0 KB",
        "text:update-download-hint:下载完成后将自动启动安装程序。:muted"}},
      {"downloading, total 0",
       status_of(UpdateDownloading{0, "0.2.0", 512}),
       false,
       {version, "text:update-downloading:正在下载 0.2.0…:bright",
        "progress:0.00:512 B / 0 B:animated",
        "text:update-download-hint:下载完成后将自动启动安装程序。:muted"}},
      {"downloading, no total",
       status_of(UpdateDownloading{std::nullopt, "0.2.0", 1536}),
       false,
       {version, "text:update-downloading:正在下载 0.2.0…:bright", "progress:0.00:1.5 KB:animated",
        "text:update-download-hint:下载完成后将自动启动安装程序。:muted"}},
      {"installing",
       status_of(UpdateInstalling{"0.2.0"}),
       false,
       {version, "text:update-installing:正在安装 0.2.0，应用即将重启…:success",
        "progress:1.00::animated"}},
      {"failed",
       status_of(UpdateFailed{"下载失败: HTTP 404"}),
       false,
       {version, "text:update-failed:更新失败: 下载失败: HTTP 404:error", "gap:4",
        "button:retry-check:重试检查"}},
      {"last install failed, up to date",
       status_of(UpdateUpToDate{}, "上次更新未完成：安装程序退出码 2"),
       false,
       {version, "text:update-last-error:上次更新未完成：安装程序退出码 2:error",
        "text:update-up-to-date:当前已是最新版本 (0.1.3):success", "button:check-again:再次检查"}},
  };
  // Each case draws nothing. It only compares the item list that update_card_items builds from the
  // status and the running flag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(update_card_items(c.status, c.running)), c.items);
  }
}

// The service records each request in order. When install_refusal is set, request_install_update
// fails with that message. The tests hand the card its status directly, so the idle status
// reported here is never drawn.
class ScriptedUpdateService final : public UpdateService {
 public:
  std::optional<std::string> install_refusal;
  std::vector<std::string> calls;
  UpdateStatus update_status() override { return status_of(UpdateIdle{}); }
  void request_update_check() override { calls.push_back("check"); }
  vantorine::Status request_install_update() override {
    // The call is recorded before the refusal is checked, so a refused install still shows up in
    // calls.
    calls.push_back("install");
    if (install_refusal) return vantorine::make_error(*install_refusal);
    return {};
  }
};

// Both "check-again" and "retry-check" lead to one check request. The notice changes only when the
// install is refused, and then it reads "启动更新失败: " followed by the service's message.
TEST(UpdateCardTest, ButtonsReachTheService) {
  struct Case {
    const char* name;
    UpdateState state;
    std::string click;
    std::optional<std::string> refusal;
    std::vector<std::string> calls;
    std::string notice;
  };
  const Case cases[] = {
      {"check again", UpdateUpToDate{}, "check-again", {}, {"check"}, "before"},
      {"retry", UpdateFailed{"x"}, "retry-check", {}, {"check"}, "before"},
      {"install", UpdateAvailable{10, "0.2.0", ""}, "install-update", {}, {"install"}, "before"},
      {"install refused",
       UpdateAvailable{10, "0.2.0", ""},
       "install-update",
       "没有待安装的更新",
       {"install"},
       "启动更新失败: 没有待安装的更新"},
      {"no click", UpdateAvailable{10, "0.2.0", ""}, "", {}, {}, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUpdateService service;
    service.install_refusal = c.refusal;
    testing::RecordingUi ui;
    // The click is scripted before the draw, so the named button reads as pressed while the card
    // draws it. An empty id clicks nothing, which the "no click" row confirms with no calls and an
    // unchanged notice.
    ui.click(c.click);
    std::string notice = "before";
    draw_update_card(ui, status_of(c.state), false, notice, service);
    EXPECT_EQ(service.calls, c.calls);
    EXPECT_EQ(notice, c.notice);
  }
}

// The card's items sit inside its own frame, after a heading and a gap. With empty notes the
// recording has no notes line.
TEST(UpdateCardTest, TheCardDrawsItsItemsInItsFrame) {
  ScriptedUpdateService service;
  testing::RecordingUi ui;
  std::string notice;
  draw_update_card(ui, status_of(UpdateAvailable{3145728, "0.2.0", ""}), true, notice, service);
  std::vector<std::string> sequence;
  // The recording keeps kind, id and text only, so gaps appear as "gap::" and colours are not
  // compared here.
  for (const auto& item : ui.items) sequence.push_back(item.kind + ":" + item.id + ":" + item.text);
  EXPECT_EQ(sequence,
            (std::vector<std::string>{
                "frame:update-card:",
                "text:update-heading:在线更新",
                "gap::",
                "text:current-version:当前版本: 0.1.3",
                "text:update-version:发现新版本 0.2.0",
                "text:update-size:安装包大小: 3.0 MB",
                "text:update-warning:下载不影响当前共享；安装时会断开远程连接，并重启应用。",
                "gap::",
                "button:install-update:一键下载并升级",
                "end:frame:",
            }));
  // The install button is recorded with a size of 38.
  EXPECT_EQ(ui.find("install-update")->size, 38.0F);
}

}  // namespace
}  // namespace corvane
