/*
 * Draws the connection settings card in one of two views, chosen each frame by whether sharing
 * runs. While sharing is stopped, an editable grid writes straight into window.edited_options:
 * port, password, remembering, and LAN and Internet access. While it runs, a read-only grid built
 * by locked_settings shows the same options together with the status's device code. Both views,
 * and the confirmed device code row below them, report copies and password regeneration through
 * window.notice. The card's fixed texts are listed for the window's fonts.
 */
#include "cards/connection_settings.h"

#include <array>

#include "cards/card_heading.h"
#include "cards/main_column.h"
#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kEnabled[] = "已启用";
constexpr char kSettingsLocked[] = "共享运行中,设置已锁定;停止后可修改";
constexpr char kShowCurrentPassword[] = "显示当前访问密码";
constexpr char kCopyCurrentPassword[] = "复制当前密码";
constexpr char kPasswordHint[] = "至少 6 个字符，留空自动生成";
constexpr char kShowPassword[] = "显示";
constexpr char kRegenerate[] = "重新生成";
constexpr char kCopyRefused[] = "无法复制访问密码";
constexpr char kRegenerated[] = "访问密码已重新生成";
constexpr char kGenerateFailedPrefix[] = "生成失败: ";
constexpr char kPortLabel[] = "端口";
constexpr char kPasswordLabel[] = "访问密码";
constexpr char kRememberLabel[] = "记住密码";
constexpr char kRememberPassword[] = "记住访问密码";
constexpr char kRememberHint[] = "Windows 用户加密，不保存明文";
constexpr char kDeviceCodeLabel[] = "设备码";
constexpr char kDeviceCodeRule[] = "新设备默认生成 6 位数字（兼容原设备码）";
constexpr char kDeviceCodeHint[] = "启动共享后由服务器确认并显示，用户不能手动选择。";
constexpr char kDiscoveryLabel[] = "设备发现";
constexpr char kAllowLan[] = "允许内网 / VPN 连接";
constexpr char kAllowP2p[] = "允许互联网 P2P 连接";
constexpr char kDeviceCodeConfirmed[] = "已确认设备码";
constexpr char kRememberedValue[] = "Windows 用户加密保存";
constexpr char kNotRememberedValue[] = "不保存";
constexpr char kDeviceCodePending[] = "正在申请…";
constexpr char kLanLabel[] = "内网 / VPN";
constexpr char kP2pLabel[] = "互联网 P2P";
constexpr char kConnectionHeading[] = "连接设置";

// The port field's range; a lower value is raised to 1024, and 65535 is the largest value a
// uint16_t port can hold.
constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;
// Kept as a string_view so that it can sit in the text list; the locked row turns it into a
// std::string.
constexpr std::string_view kPasswordBullets = "••••••••••••";
// Shared by both views, so a successful copy reads the same whichever view made it.
constexpr std::string_view kPasswordCopied = "访问密码已复制";
constexpr TextStyle kMonospace{.size = kBodyTextSize, .colour = kBrightText, .monospace = true};
constexpr TextStyle kMutedWrapped{.size = kBodyTextSize, .colour = kMutedText, .wrap = true};

// Chooses the value the locked view shows for LAN or Internet access.
std::string_view enabled_text(bool enabled) {
  return enabled ? kEnabled : kNotEnabled;
}

// Draws the read-only grid, a wrapped warning that the settings are locked, and a row for
// revealing or copying the current password. The show-password flag is the same one the editable
// view uses, so the choice carries over when sharing starts or stops.
void draw_locked_view(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  ui.begin_grid(
      "locked-settings",
      GridStyle{.columns = 2, .spacing_x = 18.0F, .spacing_y = 12.0F, .min_row_height = 20.0F});
  bool first = true;
  for (const LabelledValue& row : locked_settings(window.edited_options, window.status)) {
    if (!first) ui.next_row();
    first = false;
    ui.label(row.label_id, row.label, kMutedLabel);
    ui.label(row.value_id, row.value, kBrightValue);
  }
  ui.end_grid();
  ui.gap(2.0F);
  ui.label("settings-locked", kSettingsLocked, TextStyle{.colour = kWarningColour, .wrap = true});

  ui.begin_row("current-password-row");
  ui.checkbox("show-current-password", kShowCurrentPassword, window.show_password);
  // The password appears only while the box is ticked; the copy button works either way.
  if (window.show_password)
    ui.label("current-password", window.edited_options.password, kMonospace);
  // The click is kept and acted on after end_row, so the row is closed before the clipboard is
  // used.
  const bool copy = ui.button("copy-current-password", kCopyCurrentPassword, kSmallButton);
  ui.end_row();
  // A refusal of the clipboard sets no notice here (only the editable view reports it).
  if (copy && clipboard.set_text(window.edited_options.password)) window.notice = kPasswordCopied;
}

// Draws the password field with its show, copy and regenerate actions in a row beneath it. The
// field edits window.edited_options.password in place, so a regenerated password replaces whatever
// was typed.
void draw_password_cell(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  std::string& password = window.edited_options.password;
  ui.begin_stack("password-group");
  ui.text_field("password", password,
                FieldStyle{.width = 210.0F,
                           .min_height = 32.0F,
                           .hidden = !window.show_password,
                           .hint = kPasswordHint});
  ui.begin_row("password-actions");
  ui.checkbox("show-password", kShowPassword, window.show_password);
  const bool copy = ui.button("copy-password", kCopyButton, kSmallButton);
  const bool regenerate = ui.button("regenerate-password", kRegenerate, kSmallButton);
  ui.end_row();
  ui.end_stack();

  // An empty password is not copied and reports nothing.
  if (copy && !password.empty()) {
    window.notice = clipboard.set_text(password) ? kPasswordCopied : kCopyRefused;
  }
  // Regeneration asks the sharing backend for a new password. On success the new password replaces
  // the edited one and a confirmation is set as the notice; on failure the edited password is left
  // as it was and the notice carries the error text after the prefix.
  if (regenerate) {
    auto generated = window.sharing->generate_access_password();
    if (generated) {
      password = std::move(generated.value());
      window.notice = kRegenerated;
    } else {
      window.notice = kGenerateFailedPrefix + generated.error_text();
    }
  }
}

// Draws the two-column grid of the editable view: port, password, remembering, device code rules
// and discovery, one row each. Cells holding more than one item use a stack, so that each stack
// counts as a single grid cell.
void draw_editable_view(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  HostOptions& options = window.edited_options;
  ui.begin_grid(
      "settings",
      GridStyle{.columns = 2, .spacing_x = 14.0F, .spacing_y = 10.0F, .max_cell_width = 225.0F});
  ui.label("port-label", kPortLabel, kMutedLabel);
  // Clamped as soon as it is drawn, also a port below 1024 from the command line, so that a
  // start from the window uses the port the field shows.
  int port = options.port;
  // number_field works on an int, so the uint16_t port goes through a local copy and is written
  // back whatever the field did to it.
  ui.number_field("port", port, kLowestPort, kHighestPort);
  // The cast keeps the value, because the field's range tops out at 65535; for example, a port of
  // 80 becomes 1024 here and stays 1024 from then on.
  options.port = static_cast<std::uint16_t>(port);

  // Each next_row starts the next label-and-value pair of the grid.
  ui.next_row();
  ui.label("password-label", kPasswordLabel, kMutedLabel);
  draw_password_cell(window, ui, clipboard);

  ui.next_row();
  ui.label("remember-label", kRememberLabel, kMutedLabel);
  ui.begin_stack("remember-group");
  // Only the flag is edited here; the hint beside it is a fixed text.
  ui.checkbox("remember-password", kRememberPassword, options.remember_password);
  ui.label("remember-hint", kRememberHint, kMutedWrapped);
  ui.end_stack();

  ui.next_row();
  ui.label("device-code-label", kDeviceCodeLabel, kMutedLabel);
  ui.begin_stack("device-code-group");
  // The device code is not editable, so this row only explains the rule.
  ui.label("device-code-rule", kDeviceCodeRule, kBrightValue);
  ui.label("device-code-hint", kDeviceCodeHint, kMutedWrapped);
  ui.end_stack();

  ui.next_row();
  ui.label("discovery-label", kDiscoveryLabel, kMutedLabel);
  ui.begin_stack("discovery-group");
  // The two checkboxes toggle the access options independently; both can be off at once.
  ui.checkbox("allow-lan", kAllowLan, options.allow_lan);
  ui.checkbox("allow-p2p", kAllowP2p, options.allow_p2p);
  ui.end_stack();
  ui.end_grid();
}

// Drawn below either view, and only once the status has a device code. A copy goes through
// copy_to_clipboard, which reports into window.notice.
void draw_confirmed_device_code(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  if (!window.status.device_code) return;
  const std::string& code = *window.status.device_code;
  ui.gap(4.0F);
  ui.begin_row("confirmed-device-code");
  ui.label("device-code-confirmed", kDeviceCodeConfirmed, kMutedLabel);
  ui.label("device-code", code, kMonospace);
  const bool copy = ui.button("copy-device-code", kCopyButton, kSmallButton);
  ui.end_row();
  // As in the other rows, the copy happens only after the row is closed.
  if (copy) copy_to_clipboard(clipboard, code, window.notice);
}

// Every fixed text the file draws, including the bullets and the copy notice, so that the fonts
// carry all of their glyphs.
constexpr auto kConnectionSettingsTexts = std::to_array<std::string_view>({kPasswordBullets,
                                                                           kPasswordCopied,
                                                                           kEnabled,
                                                                           kSettingsLocked,
                                                                           kShowCurrentPassword,
                                                                           kCopyCurrentPassword,
                                                                           kPasswordHint,
                                                                           kShowPassword,
                                                                           kRegenerate,
                                                                           kCopyRefused,
                                                                           kRegenerated,
                                                                           kGenerateFailedPrefix,
                                                                           kPortLabel,
                                                                           kPasswordLabel,
                                                                           kRememberLabel,
                                                                           kRememberPassword,
                                                                           kRememberHint,
                                                                           kDeviceCodeLabel,
                                                                           kDeviceCodeRule,
                                                                           kDeviceCodeHint,
                                                                           kDiscoveryLabel,
                                                                           kAllowLan,
                                                                           kAllowP2p,
                                                                           kDeviceCodeConfirmed,
                                                                           kRememberedValue,
                                                                           kNotRememberedValue,
                                                                           kDeviceCodePending,
                                                                           kLanLabel,
                                                                           kP2pLabel,
                                                                           kConnectionHeading});

}  // namespace

// Builds the six rows in display order, with fixed identifiers for both cells. The port is
// formatted as a decimal number, so 8080 becomes "8080". Remembering and access are turned into
// fixed texts, and the device code row shows the pending text while the status has no code yet.
std::array<LabelledValue, 6> locked_settings(const HostOptions& options,
                                             const SharingStatus& status) {
  return {{
      {"locked-port-label", "locked-port", kPortLabel, std::to_string(options.port)},
      {"locked-password-label", "locked-password", kPasswordLabel, std::string(kPasswordBullets)},
      {"locked-remember-label", "locked-remember", kRememberLabel,
       options.remember_password ? kRememberedValue : kNotRememberedValue},
      {"locked-device-code-label", "locked-device-code", kDeviceCodeLabel,
       status.device_code ? *status.device_code : kDeviceCodePending},
      {"locked-lan-label", "locked-lan", kLanLabel, std::string(enabled_text(options.allow_lan))},
      {"locked-p2p-label", "locked-p2p", kP2pLabel, std::string(enabled_text(options.allow_p2p))},
  }};
}

// The view follows status.running anew on each frame, so a start or a stop switches the view on
// the next frame drawn; the confirmed device code row sits inside the same card frame in both
// views.
void draw_connection_settings(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  ui.begin_frame("connection-card", card_frame_style());
  draw_card_heading(ui, "connection-heading", kConnectionHeading);
  if (window.status.running) {
    draw_locked_view(window, ui, clipboard);
  } else {
    draw_editable_view(window, ui, clipboard);
  }
  draw_confirmed_device_code(window, ui, clipboard);
  ui.end_frame();
}

// The view points at a constant array, so it stays valid for the whole run of the program.
std::span<const std::string_view> connection_settings_texts() {
  return kConnectionSettingsTexts;
}

}  // namespace corvane
