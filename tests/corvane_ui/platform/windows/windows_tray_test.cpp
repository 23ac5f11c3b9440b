// The tray against Wine's shell, driven as a user drives it: the mouse (SendInput) hovers over
// and clicks the icon window that the shell shows for the tray's icon, and clicks the entries of
// the popup menu that opens; the test reads the tray's command channel and counts the window's
// wake-ups. The shell's own notices that a mouse cannot make (a new taskbar, a double click
// without a menu in the way) are sent as the shell sends them.
#include <gtest/gtest.h>

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "look/app_icon.h"
#include "platform/doubles/fake_threads.h"
#include "platform/windows/system/wide_text.h"
#include "platform/windows/windows_tray.h"
#include "platform/windows/windows_tray_icon.h"
#include "tray/tray.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using vantorine::platform::utf8_to_wide;

// Generous: Wine's shell answers slowly on a busy machine, and every wait ends at success.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::wstring class_name(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return name;
}

DWORD process_of(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

// Starts threads as the system does and records when their bodies have returned, so that a
// test sees whether the tray's owner waited for its thread.
class EndRecordingThreads final : public vantorine::platform::ThreadStarter {
 public:
  vantorine::Result<std::unique_ptr<vantorine::platform::JoinHandle>> start(
      std::string name, std::function<void()> body) override {
    names.push_back(name);
    return vantorine::platform::system_threads().start(std::move(name), [this, body] {
      body();
      ++ended;
    });
  }
  std::vector<std::string> names;
  std::atomic<int> ended{0};
};

// The mouse, as SendInput moves and presses it.
void move_mouse_to(POINT at) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = at.x * 65535 / (GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = at.y * 65535 / (GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &input, sizeof input);
}

void press_and_release(DWORD down, DWORD up) {
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = down;
  inputs[1].mi.dwFlags = up;
  SendInput(2, inputs, sizeof inputs[0]);
}

void click_at(POINT at, bool right = false) {
  move_mouse_to(at);
  std::this_thread::sleep_for(50ms);
  if (right) {
    press_and_release(MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP);
  } else {
    press_and_release(MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP);
  }
}

POINT centre_of(const RECT& rect) {
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

// One entry of the open popup menu as the user sees it.
struct ShownEntry {
  std::wstring text;
  bool separator;
  RECT rect;
};

class WindowsTrayTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tray_.reset();  // closes a menu left open
    // No tooltip left over the icon's place for the next case.
    move_mouse_to({600, 600});
  }

  void build(vantorine::platform::ThreadStarter& threads) {
    tray_ = build_notify_icon_tray(TrayContext{[this] { ++wakes_; }}, threads);
  }
  // As the window builds it.
  void build() {
    tray_ = build_tray(TrayContext{[this] { ++wakes_; }});
  }

  // The tray's hidden window, found as any program finds a window: by its class, in this
  // process.
  static HWND tray_window() {
    for (HWND window = nullptr;
         (window = FindWindowExW(nullptr, window, kTrayWindowClass, nullptr)) != nullptr;) {
      if (process_of(window) == GetCurrentProcessId()) return window;
    }
    return nullptr;
  }

  // Whether the shell holds an icon under the tray window's identifier: it accepts a change
  // only to an icon it holds.
  static bool shell_holds_icon(HWND owner) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = kTrayIconId;
    return owner && Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  // The window in which the shell shows the icon (the only icon in this test's own Wine prefix):
  // a visible window of the shell's process whose class names a tray icon, at the top or one
  // level down.
  static HWND shell_icon_window() {
    const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!taskbar) return nullptr;
    struct Search {
      DWORD shell;
      HWND found = nullptr;

      static BOOL CALLBACK visit(HWND window, LPARAM data) {
        auto& search = *reinterpret_cast<Search*>(data);
        const std::wstring name = class_name(window);
        const std::wstring_view suffix = L"tray_icon";
        if (process_of(window) == search.shell && IsWindowVisible(window) &&
            name.ends_with(suffix)) {
          search.found = window;
          return FALSE;
        }
        return TRUE;
      }
      static BOOL CALLBACK visit_top(HWND window, LPARAM data) {
        if (!visit(window, data)) return FALSE;
        EnumChildWindows(window, visit, data);
        return reinterpret_cast<Search*>(data)->found ? FALSE : TRUE;
      }
    } search{process_of(taskbar)};
    EnumWindows(Search::visit_top, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

  static POINT icon_centre() {
    RECT rect{};
    GetWindowRect(shell_icon_window(), &rect);
    return centre_of(rect);
  }

  // The popup menu open in this process, if any.
  static HWND open_menu_window() {
    for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, L"#32768", nullptr));) {
      if (process_of(window) == GetCurrentProcessId() && IsWindowVisible(window)) return window;
    }
    return nullptr;
  }

  static std::vector<ShownEntry> shown_menu(HWND menu_window) {
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    std::vector<ShownEntry> entries;
    const int count = GetMenuItemCount(menu);
    for (int at = 0; at < count; ++at) {
      ShownEntry entry{};
      wchar_t text[64] = {};
      GetMenuStringW(menu, at, text, 64, MF_BYPOSITION);
      entry.text = text;
      entry.separator = (GetMenuState(menu, at, MF_BYPOSITION) & MF_SEPARATOR) != 0;
      GetMenuItemRect(nullptr, menu, at, &entry.rect);
      entries.push_back(entry);
    }
    return entries;
  }

  std::vector<TrayCommand> commands() {
    std::vector<TrayCommand> taken;
    while (const auto command = tray_->commands().try_receive()) taken.push_back(*command);
    return taken;
  }

  std::unique_ptr<Tray> tray_;
  std::atomic<int> wakes_{0};
};

TEST_F(WindowsTrayTest, TheShellShowsTheIconWithItsTooltipUntilTheTrayIsDestroyed) {
  EndRecordingThreads threads;
  build(threads);
  ASSERT_TRUE(tray_) << "the shell refused the icon";
  EXPECT_TRUE(tray_->icon_shown());
  EXPECT_EQ(threads.names, std::vector<std::string>{"corvane-tray"});
  const HWND owner = tray_window();
  ASSERT_NE(owner, nullptr);
  EXPECT_FALSE(IsWindowVisible(owner));
  EXPECT_TRUE(shell_holds_icon(owner));
  ASSERT_TRUE(wait_until([] { return shell_icon_window() != nullptr; }));

  // The picture reaches the shell: once painted, the icon on screen is mostly the tile's blue.
  int blue = 0;
  int pixels = 0;
  EXPECT_TRUE(wait_until([&] {
    RECT rect{};
    GetWindowRect(shell_icon_window(), &rect);
    const HDC screen = GetDC(nullptr);
    blue = 0;
    pixels = 0;
    for (LONG y = rect.top; y < rect.bottom; ++y) {
      for (LONG x = rect.left; x < rect.right; ++x) {
        const COLORREF colour = GetPixel(screen, x, y);
        ++pixels;
        if (GetBValue(colour) > GetRValue(colour) + 60 && GetBValue(colour) > GetGValue(colour)) {
          ++blue;
        }
      }
    }
    ReleaseDC(nullptr, screen);
    return blue * 4 > pixels;
  })) << blue
      << " of " << pixels << " pixels are blue";

  // Hovering shows the tooltip and sends nothing.
  const POINT centre = icon_centre();
  move_mouse_to({centre.x - 4, centre.y});
  std::this_thread::sleep_for(50ms);
  move_mouse_to(centre);
  std::wstring tooltip;
  EXPECT_TRUE(wait_until([&] {
    for (HWND tip = nullptr; (tip = FindWindowExW(nullptr, tip, L"tooltips_class32", nullptr));) {
      wchar_t text[128] = {};
      DWORD_PTR length = 0;
      if (IsWindowVisible(tip) &&
          SendMessageTimeoutW(tip, WM_GETTEXT, 128, reinterpret_cast<LPARAM>(text),
                              SMTO_ABORTIFHUNG, 1000, &length)) {
        tooltip = text;
        if (!tooltip.empty()) return true;
      }
    }
    return false;
  }));
  EXPECT_EQ(tooltip, L"Corvane");
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(wakes_.load(), 0);

  // Destroying the tray waits for its thread, which takes the icon and its window away.
  tray_.reset();
  EXPECT_EQ(threads.ended.load(), 1);
  EXPECT_FALSE(IsWindow(owner));
  EXPECT_FALSE(shell_holds_icon(owner));
  EXPECT_TRUE(wait_until([] { return shell_icon_window() == nullptr; }));
}

TEST_F(WindowsTrayTest, ALeftClickShowsTheWindowAndOpensTheMenuWhoseEntriesSendTheirCommands) {
  build();
  ASSERT_TRUE(tray_);
  ASSERT_TRUE(wait_until([] { return shell_icon_window() != nullptr; }));
  const std::vector<std::wstring> texts = {utf8_to_wide("打开 Corvane"),
                                           utf8_to_wide("开始 / 停止共享"),
                                           utf8_to_wide("复制本机地址"), L"", utf8_to_wide("退出")};
  const struct {
    int position;
    TrayCommand command;
  } cases[] = {{0, TrayCommand::Show},
               {1, TrayCommand::Toggle},
               {2, TrayCommand::CopyAddr},
               {4, TrayCommand::Quit}};
  int expected_wakes = 0;
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.position);
    click_at(icon_centre());
    HWND menu = nullptr;
    ASSERT_TRUE(wait_until([&] { return (menu = open_menu_window()) != nullptr; }));
    // The click itself asked for the window, before the menu opened.
    EXPECT_EQ(commands(), std::vector<TrayCommand>{TrayCommand::Show});
    EXPECT_EQ(wakes_.load(), ++expected_wakes);

    const std::vector<ShownEntry> shown = shown_menu(menu);
    ASSERT_EQ(shown.size(), texts.size());
    for (std::size_t at = 0; at < texts.size(); ++at) {
      EXPECT_EQ(shown[at].text, texts[at]) << at;
      EXPECT_EQ(shown[at].separator, at == 3) << at;
    }

    click_at(centre_of(shown[entry.position].rect));
    EXPECT_TRUE(wait_until([] { return open_menu_window() == nullptr; }));
    std::vector<TrayCommand> sent;
    EXPECT_TRUE(wait_until([&] {
      for (const TrayCommand command : commands()) sent.push_back(command);
      return !sent.empty();
    }));
    EXPECT_EQ(sent, std::vector<TrayCommand>{entry.command});
    // Every command brings the window back.
    ++expected_wakes;
    EXPECT_TRUE(wait_until([&] { return wakes_.load() == expected_wakes; })) << wakes_.load();
  }
  EXPECT_TRUE(tray_->icon_shown());
}

TEST_F(WindowsTrayTest, ARightClickOpensTheMenuAndSendsNothing) {
  build();
  ASSERT_TRUE(tray_);
  ASSERT_TRUE(wait_until([] { return shell_icon_window() != nullptr; }));
  click_at(icon_centre(), /*right=*/true);
  HWND menu = nullptr;
  ASSERT_TRUE(wait_until([&] { return (menu = open_menu_window()) != nullptr; }));
  EXPECT_EQ(shown_menu(menu).size(), 5U);
  // A click beside the menu closes it without a choice.
  click_at({900, 700});
  EXPECT_TRUE(wait_until([] { return open_menu_window() == nullptr; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(wakes_.load(), 0);

  // The menu opens again on the next click: the tray let go of the foreground properly.
  click_at(icon_centre(), /*right=*/true);
  EXPECT_TRUE(wait_until([] { return open_menu_window() != nullptr; }));
  EXPECT_TRUE(commands().empty());
}

TEST_F(WindowsTrayTest, TheShellsOtherNoticesSendNothing) {
  build();
  ASSERT_TRUE(tray_);
  const HWND owner = tray_window();
  ASSERT_NE(owner, nullptr);
  // What the shell sends for presses, double clicks, moves, the middle button and the version 4
  // selection notices, in its version 4 form: the event and the icon's identifier in lParam,
  // the anchor point in wParam.
  const UINT events[] = {WM_LBUTTONDOWN,   WM_LBUTTONDBLCLK, WM_RBUTTONDOWN, WM_RBUTTONUP,
                         WM_RBUTTONDBLCLK, WM_MBUTTONDOWN,   WM_MBUTTONUP,   WM_MOUSEMOVE,
                         NIN_SELECT,       NIN_KEYSELECT,    NIN_POPUPOPEN,  NIN_POPUPCLOSE};
  for (const UINT event : events) {
    SendMessageW(owner, kTrayIconMessage, MAKEWPARAM(40, 40), MAKELPARAM(event, kTrayIconId));
  }
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(wakes_.load(), 0);
  EXPECT_EQ(open_menu_window(), nullptr);
}

TEST_F(WindowsTrayTest, ANewTaskbarGetsTheIconAgain) {
  build();
  ASSERT_TRUE(tray_);
  const HWND owner = tray_window();
  ASSERT_TRUE(wait_until([] { return shell_icon_window() != nullptr; }));
  const UINT taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
  // The shell also announces a new taskbar with the icons still there (a change of the
  // display's scale): the icon stays, and the tray still counts it as shown. (Wine's shell
  // takes a second add of an icon it holds, where Windows refuses it; only Windows shows why
  // the tray removes the icon before adding it again.)
  SendMessageW(owner, taskbar_created, 0, 0);
  EXPECT_TRUE(shell_holds_icon(owner));
  EXPECT_TRUE(tray_->icon_shown());

  // A restarted shell has forgotten every icon, then tells every top-level window so.
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = owner;
  data.uID = kTrayIconId;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
  ASSERT_FALSE(shell_holds_icon(owner));
  ASSERT_TRUE(wait_until([] { return shell_icon_window() == nullptr; }));
  PostMessageW(HWND_BROADCAST, taskbar_created, 0, 0);

  EXPECT_TRUE(wait_until([&] { return tray_->icon_shown() && shell_holds_icon(owner); }));
  // The icon works as before: a click asks for the window.
  ASSERT_TRUE(wait_until([] { return shell_icon_window() != nullptr; }));
  click_at(icon_centre());
  EXPECT_TRUE(wait_until([&] { return !commands().empty(); }));
}

TEST_F(WindowsTrayTest, DestroyingTheTrayWithItsMenuOpenClosesTheMenuAndEndsTheThread) {
  EndRecordingThreads threads;
  build(threads);
  ASSERT_TRUE(tray_);
  const HWND owner = tray_window();
  ASSERT_TRUE(wait_until([] { return shell_icon_window() != nullptr; }));
  click_at(icon_centre(), /*right=*/true);
  ASSERT_TRUE(wait_until([] { return open_menu_window() != nullptr; }));

  tray_.reset();
  EXPECT_EQ(threads.ended.load(), 1);
  EXPECT_EQ(open_menu_window(), nullptr);
  EXPECT_FALSE(shell_holds_icon(owner));
}

TEST_F(WindowsTrayTest, NoTrayAndNoIconWhenItsThreadCannotStart) {
  vantorine::platform::FakeThreadStarter threads;
  threads.refuse_next(1);
  build(threads);
  EXPECT_FALSE(tray_);
  EXPECT_EQ(tray_window(), nullptr);
  EXPECT_EQ(shell_icon_window(), nullptr);
}

// The picture as the system holds it: each pixel's colour and alpha where they were drawn, and
// the mask that marks the transparent ones.
TEST(WindowsTrayIconTest, TheIconHoldsThePictureRowsFromTheTop) {
  const std::vector<std::uint8_t> rgba = draw_app_icon(32, AppIconVariant::Tray);
  const TrayIconHandle icon = make_tray_icon(rgba, 32);
  ASSERT_TRUE(icon);

  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(icon.get(), &info));
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = 32;
  format.bmiHeader.biHeight = -32;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> bgra(32 * 32 * 4);
  std::vector<std::uint8_t> mask(32 * 32 * 4);
  const HDC screen = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(screen, info.hbmColor, 0, 32, bgra.data(), &format, DIB_RGB_COLORS), 32);
  EXPECT_EQ(GetDIBits(screen, info.hbmMask, 0, 32, mask.data(), &format, DIB_RGB_COLORS), 32);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);

  int transparent = 0;
  for (std::size_t at = 0; at < rgba.size(); at += 4) {
    SCOPED_TRACE(at / 4);
    ASSERT_EQ(bgra[at], rgba[at + 2]);
    ASSERT_EQ(bgra[at + 1], rgba[at + 1]);
    ASSERT_EQ(bgra[at + 2], rgba[at]);
    ASSERT_EQ(bgra[at + 3], rgba[at + 3]);
    // The mask read as colours: white where transparent.
    const bool masked = mask[at] == 0xFF;
    ASSERT_EQ(masked, rgba[at + 3] < 128);
    transparent += masked ? 1 : 0;
  }
  // The corners are outside the rounded tile, the middle inside.
  EXPECT_GT(transparent, 0);
  EXPECT_LT(transparent, 32 * 32 / 4);

  // A picture that does not fit the size makes no icon.
  EXPECT_FALSE(make_tray_icon(std::span(rgba).first(rgba.size() - 4), 32));
}

}  // namespace
}  // namespace corvane
