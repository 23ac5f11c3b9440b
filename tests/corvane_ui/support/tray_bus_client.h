#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/sd_bus/sd_bus_handles.h"

namespace corvane::testing {

// What a status-notifier host asks an item, as plain values. One connection to the test's bus,
// used from the test's thread only; every call waits for its answer.
class TrayBusClient {
 public:
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
  };
  struct ToolTip {
    std::string icon_name;
    std::vector<Pixmap> icons;
    std::string title;
    std::string description;
  };
  // One node of a dbusmenu layout; properties that are not texts are shown as "<type>".
  struct MenuItem {
    std::int32_t id = -1;
    std::map<std::string, std::string> properties;
    std::vector<MenuItem> children;
  };

  // Nothing when the bus cannot be reached.
  static std::unique_ptr<TrayBusClient> connect(const std::string& address);

  // A property of type "s" (or another string type, such as "o", named by `type`).
  std::optional<std::string> text_property(const std::string& service, const char* path,
                                           const char* interface, const char* name,
                                           const char* type = "s");
  std::optional<bool> bool_property(const std::string& service, const char* path,
                                    const char* interface, const char* name);
  std::optional<std::vector<Pixmap>> pixmaps_property(const std::string& service, const char* name);
  std::optional<ToolTip> tool_tip(const std::string& service);
  std::optional<MenuItem> layout(const std::string& service, const std::string& menu_path,
                                 std::int32_t parent, std::int32_t depth,
                                 const std::vector<std::string>& names = {});

  // The calls a host makes on clicks. Each answers the D-Bus error name, empty on success.
  std::string menu_event(const std::string& service, const std::string& menu_path, std::int32_t id,
                         const char* event);
  std::string item_call(const std::string& service, const char* method);
  // Clicks the top-level menu entry labelled `label`, as a panel does when the user picks it:
  // the D-Bus error name, empty on success, or "no menu entry {label}" when the layout cannot be
  // read or holds no such entry.
  std::string click_menu_entry(const std::string& service, const std::string& menu_path,
                               const std::string& label);

  // EventGroup: the numbers the menu did not know, or nothing on an error.
  std::optional<std::vector<std::int32_t>> menu_event_group(
      const std::string& service, const std::string& menu_path,
      const std::vector<std::pair<std::int32_t, std::string>>& events);
  // GetGroupProperties: each known item with its properties (no children).
  std::optional<std::vector<MenuItem>> group_properties(const std::string& service,
                                                        const std::string& menu_path,
                                                        const std::vector<std::int32_t>& ids,
                                                        const std::vector<std::string>& names);
  // AboutToShow: whether the host must read the layout again; nothing on an error.
  std::optional<bool> about_to_show(const std::string& service, const std::string& menu_path,
                                    std::int32_t id);

  bool name_has_owner(const std::string& name);
  // The unique connection name that owns `name`, or empty.
  std::string name_owner(const std::string& name);

 private:
  TrayBusClient() = default;
  SdBus bus_;
};

}  // namespace corvane::testing
