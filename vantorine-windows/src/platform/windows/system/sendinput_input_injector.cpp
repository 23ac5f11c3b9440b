#include <windows.h>

#include <vector>

#include "platform/input_injector.h"

namespace vantorine::platform {
namespace {

// The records are already in the shape of the system's INPUT (absolute moves on the virtual
// desktop, buttons, wheel, scan codes, KEYEVENTF_UNICODE text), so they go in as they are.
// Text typed with KEYEVENTF_UNICODE arrives as its characters whatever modifiers are held, and
// changes no keyboard state, so there is nothing to put back after it.
class SendInputInjector final : public InputInjector {
 public:
  std::uint32_t send(std::span<const InputRecord> records) override {
    if (records.empty()) return 0;
    std::vector<INPUT> inputs(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const InputRecord& record = records[i];
      INPUT& input = inputs[i];
      if (record.type == kInputKeyboard) {
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = record.keyboard.virtual_key;
        input.ki.wScan = record.keyboard.scan;
        input.ki.dwFlags = record.keyboard.flags;
        input.ki.time = record.keyboard.time;
        input.ki.dwExtraInfo = record.keyboard.extra_info;
      } else {
        input.type = INPUT_MOUSE;
        input.mi.dx = record.mouse.dx;
        input.mi.dy = record.mouse.dy;
        input.mi.mouseData = record.mouse.mouse_data;
        input.mi.dwFlags = record.mouse.flags;
        input.mi.time = record.mouse.time;
        input.mi.dwExtraInfo = record.mouse.extra_info;
      }
    }
    // The count of records the system took; the rest were refused (another desktop in front, a
    // program of higher integrity in the foreground).
    return SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  }
};

}  // namespace

std::shared_ptr<InputInjector> new_system_input_injector() {
  return std::make_shared<SendInputInjector>();
}

}  // namespace vantorine::platform
