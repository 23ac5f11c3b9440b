// The system input injector (SendInput) under Wine, on a private X display (scripts/test runs the
// Windows tests under xvfb-run). What Wine can check of it is what a window of this process
// receives. Wine maps no scan-code-only keys to virtual keys, so the scan-code rows of the key
// table are held by the recording double's tests; here a virtual-key press and Unicode text are
// checked.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/input_injector.h"

namespace vantorine::platform {
namespace {

// One window message as the window procedure received it, with wparam and lparam kept unchanged so
// the tests can decode coordinates, wheel deltas and characters from them.
struct Received {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// The window procedure can reach the fixture only through this pointer. SetUp points it at
// received_ and TearDown sets it back to null. While it is null, input messages are answered but
// not kept.
std::vector<Received>* g_received = nullptr;

// Keeps only the button, wheel, key and character messages and answers them with 0. Every other
// message goes to DefWindowProcW, so creation, activation and painting still work.
LRESULT CALLBACK record_message(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
      if (g_received != nullptr) g_received->push_back({message, wparam, lparam});
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

class SendInputTest : public ::testing::Test {
 protected:
  // The popup is topmost and covers the whole primary screen from 0,0, so an absolute click lands
  // on it and client coordinates equal screen coordinates. Foreground and focus send keyboard
  // input to it. The 300 ms pump lets the messages from creation and activation arrive, and
  // clear() then drops them so each test sees only its own input.
  void SetUp() override {
    g_received = &received_;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = record_message;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"VantorineInputTest";
    RegisterClassW(&window_class);
    window_ =
        CreateWindowExW(WS_EX_TOPMOST, L"VantorineInputTest", L"input test", WS_POPUP | WS_VISIBLE,
                        0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), nullptr,
                        nullptr, window_class.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    SetForegroundWindow(window_);
    SetFocus(window_);
    pump(std::chrono::milliseconds(300));
    received_.clear();
  }
  // The window is destroyed before the pointer is cleared, so any input message sent during
  // destruction is still recorded into a live vector.
  void TearDown() override {
    if (window_ != nullptr) DestroyWindow(window_);
    g_received = nullptr;
  }

  // Dispatches every queued message, then sleeps 5 ms, until how_long has passed. The window
  // belongs to this thread, so its messages arrive only while this runs. TranslateMessage is what
  // turns WM_KEYDOWN into WM_CHAR.
  void pump(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    while (std::chrono::steady_clock::now() < until) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The recorded messages of one kind, in the order they arrived.
  std::vector<Received> of(UINT message) const {
    std::vector<Received> found;
    for (const Received& entry : received_) {
      if (entry.message == message) found.push_back(entry);
    }
    return found;
  }

  std::vector<Received> received_;
  HWND window_ = nullptr;
};

// data goes into mouse_data, which carries the wheel amount for MOUSEEVENTF_WHEEL.
InputRecord mouse(std::int32_t dx, std::int32_t dy, std::uint32_t flags, std::uint32_t data = 0) {
  InputRecord record;
  record.type = kInputMouse;
  record.mouse.dx = dx;
  record.mouse.dy = dy;
  record.mouse.flags = flags;
  record.mouse.mouse_data = data;
  return record;
}

InputRecord key(std::uint16_t virtual_key, std::uint16_t scan, std::uint32_t flags) {
  InputRecord record;
  record.type = kInputKeyboard;
  record.keyboard.virtual_key = virtual_key;
  record.keyboard.scan = scan;
  record.keyboard.flags = flags;
  return record;
}

// Absolute coordinates run from 0 to 65535 across the virtual desktop. 49152/65536 is 3/4 and
// 16384/65536 is 1/4, so on a 1024 by 768 desktop the click should land at 768,192, give or take 2
// for rounding.
TEST_F(SendInputTest, AnAbsoluteMoveAndAClickLandWhereTheyPoint) {
  auto injector = new_system_input_injector();
  // Three quarters across and a quarter down the virtual desktop.
  const std::vector<InputRecord> records = {
      mouse(49152, 16384, MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK),
      mouse(0, 0, MOUSEEVENTF_LEFTDOWN),
      mouse(0, 0, MOUSEEVENTF_LEFTUP),
      mouse(0, 0, MOUSEEVENTF_WHEEL, static_cast<std::uint32_t>(-WHEEL_DELTA)),
  };
  // send returns how many records were taken, and all four must be taken.
  EXPECT_EQ(injector->send(records), records.size());
  pump(std::chrono::milliseconds(500));
  ASSERT_EQ(of(WM_LBUTTONDOWN).size(), 1u);
  ASSERT_EQ(of(WM_LBUTTONUP).size(), 1u);
  // lparam holds signed 16-bit client coordinates, hence the cast to short.
  const LPARAM at = of(WM_LBUTTONDOWN)[0].lparam;
  const int width = GetSystemMetrics(SM_CXVIRTUALSCREEN);
  const int height = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  EXPECT_NEAR(static_cast<short>(LOWORD(at)), width * 3 / 4, 2);
  EXPECT_NEAR(static_cast<short>(HIWORD(at)), height / 4, 2);
  ASSERT_EQ(of(WM_MOUSEWHEEL).size(), 1u);
  // The -120 that was stored in an unsigned field must come back as -120 in the high word of
  // wparam, one notch toward the user.
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(of(WM_MOUSEWHEEL)[0].wparam), -WHEEL_DELTA);
}

// 'A' with no Shift is translated to the character 'a'. The Unicode records carry one UTF-16 unit
// each in scan with virtual key 0, so the emoji becomes two records whose WM_CHAR units are joined
// again below.
TEST_F(SendInputTest, AVirtualKeyAndUnicodeTextArrive) {
  auto injector = new_system_input_injector();
  const std::vector<InputRecord> records = {
      key('A', 0, 0),
      key('A', 0, KEYEVENTF_KEYUP),
      // "中" and U+1F600 (a surrogate pair, sent as two units) as text.
      key(0, 0x4E2D, KEYEVENTF_UNICODE),
      key(0, 0x4E2D, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP),
      key(0, 0xD83D, KEYEVENTF_UNICODE),
      key(0, 0xD83D, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP),
      key(0, 0xDE00, KEYEVENTF_UNICODE),
      key(0, 0xDE00, KEYEVENTF_UNICODE | KEYEVENTF_KEYUP),
  };
  EXPECT_EQ(injector->send(records), records.size());
  injector->end_text();
  pump(std::chrono::milliseconds(500));
  // Only the first key-down is checked, because it belongs to the 'A' press.
  ASSERT_FALSE(of(WM_KEYDOWN).empty());
  EXPECT_EQ(of(WM_KEYDOWN)[0].wparam, WPARAM{'A'});
  std::wstring text;
  // Each WM_CHAR carries one UTF-16 unit, so appending them in order rebuilds the surrogate pair.
  for (const Received& entry : of(WM_CHAR)) text.push_back(static_cast<wchar_t>(entry.wparam));
  EXPECT_EQ(text, std::wstring(L"a\x4E2D\xD83D\xDE00"));
}

}  // namespace
}  // namespace vantorine::platform
