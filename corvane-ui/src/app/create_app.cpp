#include "app/create_app.h"

#include <array>
#include <utility>

#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kAutostartPasswordFailedPrefix[] = "自动共享失败: 生成密码出错(";
constexpr char kAutostartFailedPrefix[] = "自动开始共享失败: ";
constexpr char kAutostarted[] = "已自动开始共享";
constexpr auto kAutostartTexts = std::to_array<std::string_view>(
    {kAutostartPasswordFailedPrefix, kAutostartFailedPrefix, kAutostarted});

void autostart(MainWindow& window) {
  if (window.edited_options.password.empty()) {
    auto generated = window.sharing->generate_access_password();
    if (!generated) {
      window.notice = kAutostartPasswordFailedPrefix + generated.error_text() + ")";
      return;
    }
    window.edited_options.password = std::move(generated.value());
  }
  const HostOptions options = window.edited_options;
  const auto started = window.sharing->start_sharing(options);
  if (!started) {
    window.notice = kAutostartFailedPrefix + started.error_text();
    return;
  }
  // The first frame shows the running share; the refresh cadence keeps its first instant.
  window.status = window.sharing->status_snapshot();
  window.notice = kAutostarted;
}

}  // namespace

MainWindow create_app(const AppLaunch& launch, const AppServices& services,
                      const TrayContext& tray_context) {
  MainWindow window;
  window.sharing = services.make_sharing(launch.device_id);
  window.status = window.sharing->status_snapshot();
  window.last_refresh = services.clock->now();
  window.edited_options = launch.options;
  window.updater = services.make_update_service ? services.make_update_service() : nullptr;
  if (!window.updater) window.updater = make_idle_update_service();

  if (launch.autostart && !window.status.running) autostart(window);

  window.tray = services.build_tray ? services.build_tray(tray_context) : nullptr;
  return window;
}

std::span<const std::string_view> autostart_texts() {
  return kAutostartTexts;
}

}  // namespace corvane
