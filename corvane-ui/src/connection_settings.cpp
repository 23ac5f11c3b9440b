/*
 * Draws the connection-settings card: an editable grid of port, password, remember and discovery
 * options while sharing is stopped, or the read-only rows of locked_settings while it runs. Both
 * views read and write window.edited_options and report copies and password generation through
 * window.notice. After either view, a device code the server has confirmed is shown with its own
 * copy button. One flag, window.show_password, drives the locked view's checkbox, the editable
 * field's hidden state and the editable "显示" checkbox, so a choice carries over between the two
 * views.
 */
#include "connection_settings.h"

#include "card_heading.h"
#include "main_column.h"

namespace corvane {

namespace {

// Port bounds for the number field; both fit in the uint16_t the options keep.
constexpr int kLowestPort = 1024;
constexpr int kHighestPort = 65535;
// A fixed run of bullets, so the locked row never reveals the password's length.
constexpr std::string_view kPasswordBullets = "••••••••••••";
constexpr std::string_view kPasswordCopied = "访问密码已复制";
constexpr TextStyle kMonospace{.size = kBodyTextSize, .colour = kBrightText, .monospace = true};
constexpr TextStyle kMutedWrapped{.size = kBodyTextSize, .colour = kMutedText, .wrap = true};

std::string_view enabled_text(bool enabled) {
  return enabled ? "已启用" : "未启用";
}

void draw_locked_view(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  ui.begin_grid(
      "locked-settings",
      GridStyle{.columns = 2, .spacing_x = 18.0F, .spacing_y = 12.0F, .min_row_height = 20.0F});
  bool first = true;
  // next_row runs only between rows, so the grid has no empty trailing row.
  for (const LabelledValue& row : locked_settings(window.edited_options, window.status)) {
    if (!first) ui.next_row();
    first = false;
    ui.label(row.label_id, row.label, kMutedLabel);
    ui.label(row.value_id, row.value, kBrightValue);
  }
  ui.end_grid();
  ui.gap(2.0F);
  ui.label("settings-locked", "共享运行中,设置已锁定;停止后可修改",
           TextStyle{.colour = kWarningColour, .wrap = true});

  ui.begin_row("current-password-row");
  ui.checkbox("show-current-password", "显示当前访问密码", window.show_password);
  // The password is shown as plain text only while the checkbox is ticked.
  if (window.show_password)
    ui.label("current-password", window.edited_options.password, kMonospace);
  const bool copy = ui.button("copy-current-password", "复制当前密码", kSmallButton);
  ui.end_row();
  // A refusal of the clipboard sets no notice here (only the editable view reports it).
  if (copy && clipboard.set_text(window.edited_options.password)) window.notice = kPasswordCopied;
}

void draw_password_cell(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  std::string& password = window.edited_options.password;
  ui.begin_stack("password-group");
  // Edits the options' password in place; while show_password is off, the field is hidden.
  ui.text_field("password", password,
                FieldStyle{.width = 210.0F,
                           .min_height = 32.0F,
                           .hidden = !window.show_password,
                           .hint = "至少 6 个字符，留空自动生成"});
  ui.begin_row("password-actions");
  ui.checkbox("show-password", "显示", window.show_password);
  const bool copy = ui.button("copy-password", "复制", kSmallButton);
  const bool regenerate = ui.button("regenerate-password", "重新生成", kSmallButton);
  ui.end_row();
  ui.end_stack();

  // An empty password is not copied and reports nothing.
  if (copy && !password.empty()) {
    // Both outcomes are reported, unlike in the locked view.
    window.notice = clipboard.set_text(password) ? kPasswordCopied : "无法复制访问密码";
  }
  if (regenerate) {
    auto generated = window.sharing->generate_access_password();
    if (generated) {
      // On success the new password replaces the edited one; on failure the old one stays and only
      // the notice changes.
      password = std::move(generated.value());
      window.notice = "访问密码已重新生成";
    } else {
      window.notice = "生成失败: " + generated.error_text();
    }
  }
}

void draw_editable_view(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  HostOptions& options = window.edited_options;
  ui.begin_grid(
      "settings",
      GridStyle{.columns = 2, .spacing_x = 14.0F, .spacing_y = 10.0F, .max_cell_width = 225.0F});
  ui.label("port-label", "端口", kMutedLabel);
  // Clamped as soon as it is drawn, also a port below 1024 from the command line, so that a
  // start from the window uses the port the field shows.
  int port = options.port;
  ui.number_field("port", port, kLowestPort, kHighestPort);
  // The narrowing cast relies on the field keeping port within 1024..65535.
  options.port = static_cast<std::uint16_t>(port);

  ui.next_row();
  ui.label("password-label", "访问密码", kMutedLabel);
  draw_password_cell(window, ui, clipboard);

  ui.next_row();
  ui.label("remember-label", "记住密码", kMutedLabel);
  ui.begin_stack("remember-group");
  ui.checkbox("remember-password", "记住访问密码", options.remember_password);
  ui.label("remember-hint", "Windows 用户加密，不保存明文", kMutedWrapped);
  ui.end_stack();

  ui.next_row();
  ui.label("device-code-label", "设备码", kMutedLabel);
  ui.begin_stack("device-code-group");
  ui.label("device-code-rule", "新设备默认生成 6 位数字（兼容原设备码）", kBrightValue);
  ui.label("device-code-hint", "启动共享后由服务器确认并显示，用户不能手动选择。", kMutedWrapped);
  ui.end_stack();

  ui.next_row();
  ui.label("discovery-label", "设备发现", kMutedLabel);
  ui.begin_stack("discovery-group");
  ui.checkbox("allow-lan", "允许内网 / VPN 连接", options.allow_lan);
  ui.checkbox("allow-p2p", "允许互联网 P2P 连接", options.allow_p2p);
  ui.end_stack();
  ui.end_grid();
}

void draw_confirmed_device_code(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  // Nothing is drawn, not even the gap, until the status carries a confirmed code.
  if (!window.status.device_code) return;
  const std::string& code = *window.status.device_code;
  ui.gap(4.0F);
  ui.begin_row("confirmed-device-code");
  ui.label("device-code-confirmed", "已确认设备码", kMutedLabel);
  ui.label("device-code", code, kMonospace);
  const bool copy = ui.button("copy-device-code", "复制", kSmallButton);
  ui.end_row();
  // copy_to_clipboard receives window.notice and reports the outcome there itself.
  if (copy) copy_to_clipboard(clipboard, code, window.notice);
}

}  // namespace

std::array<LabelledValue, 6> locked_settings(const HostOptions& options,
                                             const SharingStatus& status) {
  return {{
      {"locked-port-label", "locked-port", "端口", std::to_string(options.port)},
      {"locked-password-label", "locked-password", "访问密码", std::string(kPasswordBullets)},
      {"locked-remember-label", "locked-remember", "记住密码",
       options.remember_password ? "Windows 用户加密保存" : "不保存"},
      {"locked-device-code-label", "locked-device-code", "设备码",
       status.device_code ? *status.device_code : "正在申请…"},
      {"locked-lan-label", "locked-lan", "内网 / VPN",
       std::string(enabled_text(options.allow_lan))},
      {"locked-p2p-label", "locked-p2p", "互联网 P2P",
       std::string(enabled_text(options.allow_p2p))},
  }};
}

void draw_connection_settings(MainWindow& window, Ui& ui, Clipboard& clipboard) {
  ui.begin_frame("connection-card", card_frame_style());
  draw_card_heading(ui, "connection-heading", "连接设置");
  if (window.status.running) {
    draw_locked_view(window, ui, clipboard);
  } else {
    draw_editable_view(window, ui, clipboard);
  }
  // Drawn in both views, so the confirmed code stays copyable while the settings are locked.
  draw_confirmed_device_code(window, ui, clipboard);
  ui.end_frame();
}

}  // namespace corvane
