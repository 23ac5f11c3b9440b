#include "desktop/input_injection.h"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "contracts/key_codes.h"

namespace vantorine {
namespace {

using platform::InputRecord;

InputRecord mouse_record(std::int32_t dx, std::int32_t dy, std::uint32_t data,
                         std::uint32_t flags) {
  InputRecord record;
  record.type = platform::kInputMouse;
  record.mouse.dx = dx;
  record.mouse.dy = dy;
  record.mouse.mouse_data = data;
  record.mouse.flags = flags;
  return record;
}

InputRecord key_record(std::uint16_t scan, std::uint32_t flags) {
  InputRecord record;
  record.type = platform::kInputKeyboard;
  record.keyboard.scan = scan;
  record.keyboard.flags = flags;
  return record;
}

std::int32_t coordinate(const nlohmann::json& request, std::string_view name) {
  return to_i32(std::round(number_member(request, name) * 65535.0));
}

bool is_true(const nlohmann::json& request, std::string_view name) {
  const auto member = request.find(name);
  return member != request.end() && member->is_boolean() && member->get<bool>();
}

// UTF-8 (valid, as the JSON reader checked it) to UTF-16 code units.
std::vector<std::uint16_t> utf16_units(std::string_view text) {
  std::vector<std::uint16_t> units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::uint32_t point = lead;
    std::size_t length = 1;
    if (lead >= 0xF0) {
      point = lead & 0x07;
      length = 4;
    } else if (lead >= 0xE0) {
      point = lead & 0x0F;
      length = 3;
    } else if (lead >= 0xC0) {
      point = lead & 0x1F;
      length = 2;
    }
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += length;
    if (point >= 0x10000) {
      point -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 + (point >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 + (point & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(point));
    }
  }
  return units;
}

}  // namespace

std::optional<ScanCode> key_code_to_scan_code(std::string_view code) {
  const std::optional<KeyCode> key = find_key_code(code);
  if (!key) return std::nullopt;
  return ScanCode{key->scan, key->extended};
}

double number_member(const nlohmann::json& request, std::string_view name) {
  if (!request.is_object()) return 0.0;
  const auto member = request.find(name);
  if (member == request.end() || !member->is_number()) return 0.0;
  return member->get<double>();
}

std::int32_t to_i32(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  if (rounded <= -2147483648.0) return INT32_MIN;
  if (rounded >= 2147483647.0) return INT32_MAX;
  return static_cast<std::int32_t>(rounded);
}

Status send_inputs(std::span<const InputRecord> records, platform::InputInjector& injector) {
  while (!records.empty()) {
    const std::size_t batch = std::min(records.size(), kInputBatch);
    const std::uint32_t accepted = injector.send(records.first(batch));
    if (accepted < batch) {
      return make_error("系统拒绝了输入注入（" + std::to_string(accepted) + "/" +
                        std::to_string(batch) + "）");
    }
    records = records.subspan(batch);
  }
  return {};
}

Status inject_pointer(const nlohmann::json& request, platform::InputInjector& injector) {
  const InputRecord record = mouse_record(coordinate(request, "x"), coordinate(request, "y"), 0,
                                          kMouseMove | kMouseAbsolute);
  return send_inputs({&record, 1}, injector);
}

Status inject_button(const nlohmann::json& request, std::set<std::uint8_t>& held_buttons,
                     platform::InputInjector& injector) {
  std::uint32_t button = 0;
  if (const auto member = request.find("button");
      member != request.end() && member->is_number_integer()) {
    if (member->is_number_unsigned()) {
      button = static_cast<std::uint32_t>(member->get<std::uint64_t>() & 0xFF);
    } else if (member->get<std::int64_t>() >= 0) {
      button = static_cast<std::uint32_t>(member->get<std::int64_t>() & 0xFF);
    }
  }
  const bool pressed = is_true(request, "down");
  if (button >= 3) return make_error("不支持此鼠标按钮");

  static constexpr std::uint32_t kPress[3] = {kMouseLeftDown, kMouseMiddleDown, kMouseRightDown};
  static constexpr std::uint32_t kRelease[3] = {kMouseLeftUp, kMouseMiddleUp, kMouseRightUp};
  const auto number = static_cast<std::uint8_t>(button);
  std::uint32_t flag = 0;
  if (pressed) {
    held_buttons.insert(number);
    flag = kPress[button];
  } else {
    held_buttons.erase(number);
    flag = kRelease[button];
  }
  const std::int32_t x = coordinate(request, "x");
  const std::int32_t y = coordinate(request, "y");
  const InputRecord records[2] = {mouse_record(x, y, 0, kMouseMove | kMouseAbsolute),
                                  mouse_record(x, y, 0, flag | kMouseMove | kMouseAbsolute)};
  return send_inputs(records, injector);
}

Status inject_scroll(const nlohmann::json& request, platform::InputInjector& injector) {
  const double dx = number_member(request, "dx");
  const double dy = number_member(request, "dy");
  InputRecord records[2];
  std::size_t count = 0;
  if (dy != 0.0) {
    records[count++] =
        mouse_record(0, 0, static_cast<std::uint32_t>(to_i32(std::round(-dy))), kMouseWheel);
  }
  if (dx != 0.0) {
    records[count++] =
        mouse_record(0, 0, static_cast<std::uint32_t>(to_i32(std::round(dx))), kMouseHWheel);
  }
  return send_inputs({records, count}, injector);
}

Status inject_key(const nlohmann::json& request, std::set<std::string>& held_keys,
                  platform::InputInjector& injector) {
  const auto member = request.find("code");
  if (member == request.end() || !member->is_string()) return make_error("按键请求缺少 code");
  const std::string& code = member->get_ref<const std::string&>();
  const std::optional<ScanCode> scan = key_code_to_scan_code(code);
  if (!scan) return make_error("不支持此按键");
  const bool pressed = is_true(request, "down");
  if (pressed && is_true(request, "repeat")) return {};

  std::uint32_t flags = kKeyScanCode | (scan->extended ? kKeyExtended : 0);
  if (pressed) {
    held_keys.insert(code);
  } else {
    held_keys.erase(code);
    flags |= kKeyUp;
  }
  const InputRecord record = key_record(scan->scan, flags);
  return send_inputs({&record, 1}, injector);
}

Status inject_text(const nlohmann::json& request, platform::InputInjector& injector) {
  const auto member = request.find("text");
  if (member == request.end() || !member->is_string()) return make_error("文本请求缺少 text");
  const std::vector<std::uint16_t> units = utf16_units(member->get_ref<const std::string&>());
  std::vector<InputRecord> records;
  records.reserve(units.size() * 2);
  for (const std::uint16_t unit : units) {
    records.push_back(key_record(unit, kKeyUnicode));
    records.push_back(key_record(unit, kKeyUnicode | kKeyUp));
  }
  if (records.empty()) return {};
  Status sent = send_inputs(records, injector);
  // Also after a refused batch: the queue puts back what it changed for the text.
  injector.end_text();
  return sent;
}

void release_held_input(std::set<std::string>& held_keys, std::set<std::uint8_t>& held_buttons,
                        platform::InputInjector& injector) {
  static constexpr std::uint32_t kRelease[3] = {kMouseLeftUp, kMouseMiddleUp, kMouseRightUp};
  std::vector<InputRecord> records;
  for (const std::string& code : held_keys) {
    const std::optional<ScanCode> scan = key_code_to_scan_code(code);
    if (!scan) continue;
    records.push_back(
        key_record(scan->scan, kKeyScanCode | kKeyUp | (scan->extended ? kKeyExtended : 0)));
  }
  for (const std::uint8_t button : held_buttons) {
    if (button < 3) records.push_back(mouse_record(0, 0, 0, kRelease[button]));
  }
  held_keys.clear();
  held_buttons.clear();
  (void)send_inputs(records, injector);
}

}  // namespace vantorine
