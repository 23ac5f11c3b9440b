// The connection settings card (its locked values, the editable view's clamps and buttons, the
// confirmed device code) and the addresses card (its rows and copy buttons), with the sharing
// controller and clipboard doubles.
#include <gtest/gtest.h>

#include "cards/addresses_card.h"
#include "cards/connection_settings.h"
#include "support/recording_ui.h"
#include "support/window_doubles.h"

namespace corvane {
namespace {

using testing::RecordingClipboard;
using testing::RecordingUi;

// The values of the locked view, in order.
std::vector<std::string> values_of(const std::array<LabelledValue, 6>& rows) {
  // Keeps only each row's value, in the order locked_settings returns them, so a whole table row
  // can be compared against one expected vector.
  std::vector<std::string> values;
  for (const auto& row : rows) values.push_back(row.value);
  return values;
}

// The labels do not depend on the options: default HostOptions and an empty status give the same
// six labels in this fixed order.
TEST(LockedSettingsTest, LabelsAreFixedAndValuesFollowTheOptions) {
  HostOptions options;
  const auto rows = locked_settings(options, SharingStatus{});
  std::vector<std::string_view> labels;
  for (const auto& row : rows) labels.push_back(row.label);
  EXPECT_EQ(labels, (std::vector<std::string_view>{"端口", "访问密码", "记住密码", "设备码",
                                                   "内网 / VPN", "互联网 P2P"}));
}

// Each case sets every option the locked view reads, marks sharing as running and gives the device
// code, then compares all six values in order.
TEST(LockedSettingsTest, ValuesTable) {
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string password;
    bool remember;
    std::optional<std::string> device_code;
    bool lan;
    bool p2p;
    std::vector<std::string> values;
  };
  // Across these cases the password value is always twelve bullets, whether the password has one
  // character, six, two hundred, or none.
  const Case cases[] = {
      {"defaults, code pending",
       8787,
       "abcdef",
       false,
       std::nullopt,
       false,
       true,
       {"8787", "••••••••••••", "不保存", "正在申请…", "未启用", "已启用"}},
      {"remembered, code confirmed, LAN on, P2P off",
       65535,
       "a",
       true,
       "482913",
       true,
       false,
       {"65535", "••••••••••••", "Windows 用户加密保存", "482913", "已启用", "未启用"}},
      // Started by the automatic start before any frame clamped it.
      {"a port below the field's range",
       80,
       std::string(200, 'x'),
       false,
       std::nullopt,
       true,
       true,
       {"80", "••••••••••••", "不保存", "正在申请…", "已启用", "已启用"}},
      {"empty password still twelve bullets",
       1024,
       "",
       false,
       std::nullopt,
       false,
       false,
       {"1024", "••••••••••••", "不保存", "正在申请…", "未启用", "未启用"}},
  };
  // A fresh HostOptions and SharingStatus per case, so nothing from one case leaks into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostOptions options;
    options.port = c.port;
    options.password = c.password;
    options.remember_password = c.remember;
    options.allow_lan = c.lan;
    options.allow_p2p = c.p2p;
    SharingStatus status;
    status.running = true;
    status.device_code = c.device_code;
    EXPECT_EQ(values_of(locked_settings(options, status)), c.values);
  }
}

// Rows come out as the local address, then one row per LAN address in list order, then the
// Internet row last.
TEST(AddressRowsTest, LocalThenEveryLanAddressThenTheInternetAddress) {
  struct Row {
    std::string_view label;
    std::optional<std::string_view> address;
    bool operator==(const Row&) const = default;
  };
  // The later statuses are built by copying and changing this one, so each differs from the one
  // before in a single way.
  SharingStatus three_lan;
  three_lan.running = true;
  three_lan.local_url = "http://127.0.0.1:8787";
  three_lan.lan_urls = {"http://192.168.1.20:8787", "http://10.8.0.2:8787",
                        "http://172.16.5.9:8787"};
  SharingStatus p2p_pending = three_lan;
  p2p_pending.lan_urls.clear();
  p2p_pending.p2p = true;
  SharingStatus p2p_ready = p2p_pending;
  p2p_ready.p2p_url = "https://relay.example/482913";
  // With p2p false, a p2p_url that is still set must not appear; the Internet row then has no
  // address.
  SharingStatus p2p_off_with_url = p2p_ready;  // an address from before access was turned off
  p2p_off_with_url.p2p = false;
  struct Case {
    const char* name;
    SharingStatus status;
    std::vector<Row> rows;
  };
  // A missing address is nullopt, not an empty string; the Internet row is present in every case,
  // even with no local address.
  const Case cases[] = {
      {"three LAN addresses, no Internet access",
       three_lan,
       {{"本机", "http://127.0.0.1:8787"},
        {"局域网", "http://192.168.1.20:8787"},
        {"局域网", "http://10.8.0.2:8787"},
        {"局域网", "http://172.16.5.9:8787"},
        {"互联网(P2P)", std::nullopt}}},
      {"Internet address pending",
       p2p_pending,
       {{"本机", "http://127.0.0.1:8787"}, {"互联网(P2P)", std::nullopt}}},
      {"Internet address ready",
       p2p_ready,
       {{"本机", "http://127.0.0.1:8787"}, {"互联网(P2P)", "https://relay.example/482913"}}},
      {"Internet access off",
       p2p_off_with_url,
       {{"本机", "http://127.0.0.1:8787"}, {"互联网(P2P)", std::nullopt}}},
      {"no local address",
       SharingStatus{},
       {{"本机", std::nullopt}, {"互联网(P2P)", std::nullopt}}},
  };
  // Only the label and address are compared here; the row ids are checked separately below.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Row> rows;
    for (const auto& row : address_rows(c.status)) rows.push_back({row.label, row.address});
    EXPECT_EQ(rows, c.rows);
  }
  // LAN ids are numbered from zero by position, so the third LAN address at index 3 is
  // address-lan-2, and the Internet row after them is address-p2p.
  const auto ids = address_rows(three_lan);
  EXPECT_EQ(ids[1].id, "address-lan-0");
  EXPECT_EQ(ids[3].id, "address-lan-2");
  EXPECT_EQ(ids[4].id, "address-p2p");
}

// The fixture draws only the connection settings card, with a scripted sharing double owned by the
// window and a recording clipboard.
class ConnectionCardTest : public ::testing::Test {
 protected:
  ConnectionCardTest() {
    // The window takes ownership of the double, and sharing_ keeps a raw pointer so tests can
    // script it. The pointer is valid only while window_ lives. log_ is declared before window_,
    // so it is built before the double and destroyed after it.
    auto sharing = std::make_unique<testing::ScriptedSharing>(log_);
    sharing_ = sharing.get();
    window_.sharing = std::move(sharing);
  }
  // Starts from an empty RecordingUi on every call, so items and clicks from the last frame do not
  // carry over. The clicks are queued before drawing so the card sees them during this frame.
  RecordingUi& draw(std::initializer_list<std::string> clicks = {}) {
    ui_ = RecordingUi();
    for (const auto& id : clicks) ui_.click(id);
    draw_connection_settings(window_, ui_, clipboard_);
    return ui_;
  }

  std::vector<std::string> log_;
  testing::ScriptedSharing* sharing_ = nullptr;
  MainWindow window_;
  RecordingClipboard clipboard_;
  RecordingUi ui_;
};

// Only text, field, checkbox and button items are kept, so layout items do not affect the expected
// order. The password field shows the plain text.
TEST_F(ConnectionCardTest, EditableViewRowsInOrder) {
  window_.edited_options.password = "hunter22";
  draw();
  std::vector<std::string> sequence;
  for (const auto& item : ui_.items) {
    if (item.kind == "text" || item.kind == "field" || item.kind == "checkbox" ||
        item.kind == "button") {
      sequence.push_back(item.kind + ":" + item.id + ":" + item.text);
    }
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "text:connection-heading:连接设置",
                          "text:port-label:端口",
                          "field:port:8787",
                          "text:password-label:访问密码",
                          "field:password:hunter22",
                          "checkbox:show-password:显示",
                          "button:copy-password:复制",
                          "button:regenerate-password:重新生成",
                          "text:remember-label:记住密码",
                          "checkbox:remember-password:记住访问密码",
                          "text:remember-hint:Windows 用户加密，不保存明文",
                          "text:device-code-label:设备码",
                          "text:device-code-rule:新设备默认生成 6 位数字（兼容原设备码）",
                          "text:device-code-hint:启动共享后由服务器确认并显示，用户不能手动选择。",
                          "text:discovery-label:设备发现",
                          "checkbox:allow-lan:允许内网 / VPN 连接",
                          "checkbox:allow-p2p:允许互联网 P2P 连接",
                      }));
  EXPECT_EQ(ui_.find("port-label")->colour, kMutedText);
  EXPECT_EQ(ui_.find("device-code-rule")->colour, kBrightText);
  EXPECT_EQ(ui_.find("device-code-hint")->colour, kMutedText);
}

// With an empty password, the password field's text is the hint itself.
TEST_F(ConnectionCardTest, AnEmptyPasswordShowsTheHint) {
  draw();
  EXPECT_EQ(ui_.find("password")->text, "至少 6 个字符，留空自动生成");
}

// Drawing the editable view writes the clamp back into edited_options, so a port of 80 becomes
// 1024 in both the model and the field.
TEST_F(ConnectionCardTest, ThePortIsClampedWhenTheEditableViewIsDrawn) {
  window_.edited_options.port = 80;
  draw();
  EXPECT_EQ(window_.edited_options.port, 1024);
  EXPECT_EQ(ui_.find("port")->text, "1024");
}

// While running, the same port of 80 is shown unchanged and no editable port field is drawn.
TEST_F(ConnectionCardTest, TheLockedViewLeavesThePortAlone) {
  window_.edited_options.port = 80;
  window_.status.running = true;
  draw();
  EXPECT_EQ(window_.edited_options.port, 80);
  EXPECT_EQ(ui_.find("locked-port")->text, "80");
  EXPECT_EQ(ui_.find("port"), nullptr);
}

// Every item except end and next_row is kept, so the frame, grid, gaps and row appear in the
// expected sequence. The device code is still pending, so its value reads as being applied for.
TEST_F(ConnectionCardTest, LockedViewShowsValuesTheLockAndThePasswordRow) {
  window_.status.running = true;
  window_.edited_options.password = "hunter22";
  draw();
  std::vector<std::string> sequence;
  for (const auto& item : ui_.items) {
    if (item.kind != "end" && item.kind != "next_row") {
      sequence.push_back(item.kind + ":" + item.id + ":" + item.text);
    }
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "frame:connection-card:",
                          "text:connection-heading:连接设置",
                          "gap::",
                          "grid:locked-settings:",
                          "text:locked-port-label:端口",
                          "text:locked-port:8787",
                          "text:locked-password-label:访问密码",
                          "text:locked-password:••••••••••••",
                          "text:locked-remember-label:记住密码",
                          "text:locked-remember:不保存",
                          "text:locked-device-code-label:设备码",
                          "text:locked-device-code:正在申请…",
                          "text:locked-lan-label:内网 / VPN",
                          "text:locked-lan:未启用",
                          "text:locked-p2p-label:互联网 P2P",
                          "text:locked-p2p:已启用",
                          "gap::",
                          "text:settings-locked:共享运行中,设置已锁定;停止后可修改",
                          "row:current-password-row:",
                          "checkbox:show-current-password:显示当前访问密码",
                          "button:copy-current-password:复制当前密码",
                      }));
  // The lock notice uses the warning colour. Values are bright and labels muted, as in the
  // editable view.
  EXPECT_EQ(ui_.find("settings-locked")->colour, kWarningColour);
  EXPECT_EQ(ui_.find("locked-port")->colour, kBrightText);
  EXPECT_EQ(ui_.find("locked-port-label")->colour, kMutedText);
}

// Both views read and toggle the same window_.show_password. A click in the locked view turns it
// on, and a click in the editable view turns it off again. After that, the locked view draws no
// current-password item.
TEST_F(ConnectionCardTest, ShowingThePasswordInOneViewShowsItInTheOther) {
  window_.edited_options.password = "hunter22";
  window_.status.running = true;
  draw({"show-current-password"});
  EXPECT_TRUE(window_.show_password);
  draw();
  ASSERT_NE(ui_.find("current-password"), nullptr);
  EXPECT_EQ(ui_.find("current-password")->text, "hunter22");
  window_.status.running = false;
  draw({"show-password"});
  EXPECT_FALSE(window_.show_password);
  window_.status.running = true;
  draw();
  EXPECT_EQ(ui_.find("current-password"), nullptr);
}

// Each case describes a single click and the notice, password and clipboard contents that follow
// it. An empty expected notice means no notice is set.
TEST_F(ConnectionCardTest, PasswordButtonsTable) {
  struct Case {
    const char* name;
    bool running;
    std::string password;
    std::optional<std::string> clipboard_failure;
    std::optional<std::string> generate_failure;
    std::string click;
    std::string notice;        // after the click
    std::string password_now;  // after the click
    std::vector<std::string> clipboard;
  };
  const Case cases[] = {
      {"copy",
       false,
       "hunter22",
       {},
       {},
       "copy-password",
       "访问密码已复制",
       "hunter22",
       {"hunter22"}},
      {"copy refused",
       false,
       "hunter22",
       "no owner",
       {},
       "copy-password",
       "无法复制访问密码",
       "hunter22",
       {}},
      {"copy of an empty password", false, "", {}, {}, "copy-password", "", "", {}},
      {"regenerate",
       false,
       "hunter22",
       {},
       {},
       "regenerate-password",
       "访问密码已重新生成",
       "generated-pw",
       {}},
      {"regenerate fails",
       false,
       "hunter22",
       {},
       "随机数不可用",
       "regenerate-password",
       "生成失败: 随机数不可用",
       "hunter22",
       {}},
      {"locked copy",
       true,
       "hunter22",
       {},
       {},
       "copy-current-password",
       "访问密码已复制",
       "hunter22",
       {"hunter22"}},
      {"locked copy refused sets no notice",
       true,
       "hunter22",
       "no owner",
       {},
       "copy-current-password",
       "",
       "hunter22",
       {}},
  };
  // The fixture is shared across cases, so the notice, the clipboard's texts and failure, and the
  // generator's failure are reset or set each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window_.notice.clear();
    window_.status.running = c.running;
    window_.edited_options.password = c.password;
    clipboard_.texts.clear();
    clipboard_.failure = c.clipboard_failure;
    sharing_->password_failure = c.generate_failure;
    draw({c.click});
    EXPECT_EQ(window_.notice, c.notice);
    EXPECT_EQ(window_.edited_options.password, c.password_now);
    EXPECT_EQ(clipboard_.texts, c.clipboard);
  }
}

// With a confirmed code, both the locked and the editable view show it under a confirmed label and
// copy it with a notice.
TEST_F(ConnectionCardTest, TheConfirmedDeviceCodeIsShownAndCopiedInBothViews) {
  window_.status.device_code = "482913";
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running ? "locked" : "editable");
    window_.status.running = running;
    clipboard_.texts.clear();
    draw({"copy-device-code"});
    ASSERT_NE(ui_.find("device-code"), nullptr);
    EXPECT_EQ(ui_.find("device-code-confirmed")->text, "已确认设备码");
    EXPECT_EQ(ui_.find("device-code")->text, "482913");
    EXPECT_EQ(clipboard_.texts, std::vector<std::string>{"482913"});
    EXPECT_EQ(window_.notice, "已复制: 482913");
  }
  // running is still true from the last loop pass, so the failure notice is checked in the locked
  // view. It is the prefix followed by the clipboard's own message.
  clipboard_.failure = "X11: no selection owner";
  draw({"copy-device-code"});
  EXPECT_EQ(window_.notice, "复制失败: X11: no selection owner");
}

// With no device code in the status, neither the code nor its copy button is drawn.
TEST_F(ConnectionCardTest, NoConfirmedCodeNoRow) {
  draw();
  EXPECT_EQ(ui_.find("device-code"), nullptr);
  EXPECT_EQ(ui_.find("copy-device-code"), nullptr);
}

// Each click toggles its checkbox. remember_password and allow_lan start off and end on, while
// allow_p2p starts on and ends off. The scripted controller's log stays empty.
TEST_F(ConnectionCardTest, ChecksBindTheEditedOptions) {
  draw({"remember-password", "allow-lan", "allow-p2p"});
  EXPECT_TRUE(window_.edited_options.remember_password);
  EXPECT_TRUE(window_.edited_options.allow_lan);
  EXPECT_FALSE(window_.edited_options.allow_p2p);
  EXPECT_TRUE(log_.empty());  // edits reach the controller only at the next start
}

// The copy click is queued before the only draw, so this single frame both lists the rows and
// handles the copy of the first LAN address.
TEST(AddressesCardTest, RowsWithAddressesHaveCopyButtonsAndTheOthersSayNotEnabled) {
  MainWindow window;
  window.status.running = true;
  window.status.local_url = "http://127.0.0.1:8787";
  window.status.lan_urls = {"http://192.168.1.20:8787"};
  RecordingUi ui;
  RecordingClipboard clipboard;
  ui.click("address-lan-0-copy");
  draw_addresses_card(window, ui, clipboard);
  std::vector<std::string> sequence;
  for (const auto& item : ui.items) {
    if (item.kind != "end") sequence.push_back(item.kind + ":" + item.id + ":" + item.text);
  }
  // Rows that have an address get a copy button. The Internet row, with no address, shows a muted
  // not-enabled text and no button.
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "frame:addresses-card:",
                          "text:addresses-heading:连接地址",
                          "gap::",
                          "grid:addresses:",
                          "text:address-local-label:本机",
                          "text:address-local:http://127.0.0.1:8787",
                          "button:address-local-copy:复制",
                          "next_row::",
                          "text:address-lan-0-label:局域网",
                          "text:address-lan-0:http://192.168.1.20:8787",
                          "button:address-lan-0-copy:复制",
                          "next_row::",
                          "text:address-p2p-label:互联网(P2P)",
                          "text:address-p2p:未启用",
                      }));
  EXPECT_EQ(ui.find("address-p2p")->colour, kMutedText);
  EXPECT_EQ(clipboard.texts, std::vector<std::string>{"http://192.168.1.20:8787"});
  EXPECT_EQ(window.notice, "已复制: http://192.168.1.20:8787");
}

}  // namespace
}  // namespace corvane
