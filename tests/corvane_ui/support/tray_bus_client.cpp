/*
 * Plays the panel's side of the tray protocol against a program on a test bus. A plain client
 * connection reads StatusNotifierItem properties, calls item methods and drives the dbusmenu
 * interface at a given menu path, all through blocking sd-bus calls. The local readers parse each
 * reply by entering and leaving containers in signature order and copy what they need out of the
 * message. Any failure while reading maps to nullopt. Calls that only need to report success
 * answer an empty string or the D-Bus error name, so a test can assert on the exact error.
 */
#include "support/tray_bus_client.h"

#include <cstdlib>
#include <map>

namespace corvane::testing {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Frees the error on every return path. name() falls back to "failed" when a call failed without
// setting an error name, so a failure never reads as the empty success string.
struct BusError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  ~BusError() { sd_bus_error_free(&error); }
  std::string name() const { return error.name ? error.name : "failed"; }
};

// Reads one (iiay) after the caller entered nothing: the struct itself.
bool read_pixmap(sd_bus_message* message, TrayBusClient::Pixmap& pixmap) {
  // enter_container returns 0 when the next value is not such a struct, and that counts as failure
  // just as an error does.
  if (sd_bus_message_enter_container(message, 'r', "iiay") <= 0) return false;
  if (sd_bus_message_read(message, "ii", &pixmap.width, &pixmap.height) < 0) return false;
  const void* data = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(message, 'y', &data, &size) < 0) return false;
  // The array is a pointer into the message, so its bytes are copied out here.
  pixmap.argb.assign(static_cast<const std::uint8_t*>(data),
                     static_cast<const std::uint8_t*>(data) + size);
  return sd_bus_message_exit_container(message) >= 0;
}

std::optional<std::vector<TrayBusClient::Pixmap>> read_pixmaps(sd_bus_message* message) {
  if (sd_bus_message_enter_container(message, 'a', "(iiay)") < 0) return std::nullopt;
  std::vector<TrayBusClient::Pixmap> pixmaps;
  for (;;) {
    TrayBusClient::Pixmap pixmap;
    char type = 0;
    const char* contents = nullptr;
    // peek_type returns 0 at the end of the array, which ends the loop; an empty array gives an
    // empty vector.
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) break;
    if (!read_pixmap(message, pixmap)) return std::nullopt;
    pixmaps.push_back(std::move(pixmap));
  }
  if (sd_bus_message_exit_container(message) < 0) return std::nullopt;
  return pixmaps;
}

// a{sv}, the texts as they are and other values as "<type>".
bool read_properties(sd_bus_message* message, std::map<std::string, std::string>& properties) {
  if (sd_bus_message_enter_container(message, 'a', "{sv}") < 0) return false;
  while (sd_bus_message_enter_container(message, 'e', "sv") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read(message, "s", &name) < 0) return false;
    const std::string key = name;
    char type = 0;
    const char* contents = nullptr;
    if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return false;
    // contents is the variant's inner signature. Strings are kept as they are; any other value is
    // recorded as its signature in angle brackets, e.g. a boolean becomes "<b>", and then skipped.
    if (std::string(contents) == "s") {
      const char* text = nullptr;
      if (sd_bus_message_read(message, "v", "s", &text) < 0) return false;
      properties[key] = text;
    } else {
      properties[key] = "<" + std::string(contents) + ">";
      if (sd_bus_message_skip(message, "v") < 0) return false;
    }
    if (sd_bus_message_exit_container(message) < 0) return false;
  }
  return sd_bus_message_exit_container(message) >= 0;
}

bool read_menu_item(sd_bus_message* message, TrayBusClient::MenuItem& item) {
  if (sd_bus_message_enter_container(message, 'r', "ia{sv}av") <= 0) return false;
  if (sd_bus_message_read(message, "i", &item.id) < 0) return false;
  if (!read_properties(message, item.properties)) return false;
  if (sd_bus_message_enter_container(message, 'a', "v") < 0) return false;
  // Each child is a variant that wraps the same struct, so the reader recurses for every level and
  // leaves the variant after each child.
  while (sd_bus_message_enter_container(message, 'v', "(ia{sv}av)") > 0) {
    TrayBusClient::MenuItem child;
    if (!read_menu_item(message, child)) return false;
    item.children.push_back(std::move(child));
    if (sd_bus_message_exit_container(message) < 0) return false;
  }
  // Leaves the child array and then the item's struct, in reverse order of the enters.
  if (sd_bus_message_exit_container(message) < 0) return false;
  return sd_bus_message_exit_container(message) >= 0;
}

// Builds the null-terminated char* array that append_strv takes. The pointers point into texts,
// which must outlive the call; an empty list gives just the terminator.
std::vector<char*> string_list(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (const auto& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

}  // namespace

std::unique_ptr<TrayBusClient> TrayBusClient::connect(const std::string& address) {
  auto client = std::unique_ptr<TrayBusClient>(new TrayBusClient);
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  client->bus_.reset(bus);
  // set_bus_client makes the connection say Hello and get a unique name; this client never
  // requests a well-known one.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return nullptr;
  }
  return client;
}

std::optional<std::string> TrayBusClient::text_property(const std::string& service,
                                                        const char* path, const char* interface,
                                                        const char* name, const char* type) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_get_property(bus_.get(), service.c_str(), path, interface, name, &error.error, &raw,
                          type) < 0) {
    return std::nullopt;
  }
  const SdBusMessage reply(raw);
  const char* text = nullptr;
  // type[0] picks the basic type to read, e.g. "s" or "o". The text points into the reply and is
  // copied into the result here.
  if (sd_bus_message_read_basic(raw, type[0], &text) < 0) return std::nullopt;
  return std::string(text);
}

std::optional<bool> TrayBusClient::bool_property(const std::string& service, const char* path,
                                                 const char* interface, const char* name) {
  BusError error;
  int value = 0;
  // The D-Bus boolean is read into an int, and any non-zero value counts as true.
  if (sd_bus_get_property_trivial(bus_.get(), service.c_str(), path, interface, name, &error.error,
                                  'b', &value) < 0) {
    return std::nullopt;
  }
  return value != 0;
}

std::optional<std::vector<TrayBusClient::Pixmap>> TrayBusClient::pixmaps_property(
    const std::string& service, const char* name) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_get_property(bus_.get(), service.c_str(), kItemPath, kItemInterface, name,
                          &error.error, &raw, "a(iiay)") < 0) {
    return std::nullopt;
  }
  const SdBusMessage reply(raw);
  return read_pixmaps(raw);
}

// Reads the (sa(iiay)ss) struct field by field: the icon name, then the pixmaps through
// read_pixmaps, then the title and description.
std::optional<TrayBusClient::ToolTip> TrayBusClient::tool_tip(const std::string& service) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_get_property(bus_.get(), service.c_str(), kItemPath, kItemInterface, "ToolTip",
                          &error.error, &raw, "(sa(iiay)ss)") < 0) {
    return std::nullopt;
  }
  const SdBusMessage reply(raw);
  ToolTip tip;
  if (sd_bus_message_enter_container(raw, 'r', "sa(iiay)ss") <= 0) return std::nullopt;
  const char* icon_name = nullptr;
  if (sd_bus_message_read(raw, "s", &icon_name) < 0) return std::nullopt;
  tip.icon_name = icon_name;
  auto icons = read_pixmaps(raw);
  if (!icons) return std::nullopt;
  tip.icons = std::move(*icons);
  const char* title = nullptr;
  const char* description = nullptr;
  if (sd_bus_message_read(raw, "ss", &title, &description) < 0) return std::nullopt;
  tip.title = title;
  tip.description = description;
  return tip;
}

std::optional<TrayBusClient::MenuItem> TrayBusClient::layout(
    const std::string& service, const std::string& menu_path, std::int32_t parent,
    std::int32_t depth, const std::vector<std::string>& names) {
  BusError error;
  sd_bus_message* call_raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &call_raw, service.c_str(), menu_path.c_str(),
                                     "com.canonical.dbusmenu", "GetLayout") < 0) {
    return std::nullopt;
  }
  const SdBusMessage call(call_raw);
  // GetLayout takes the parent id, the depth and a list of property names, e.g. parent 0 and depth
  // -1 as click_menu_entry passes them.
  if (sd_bus_message_append(call_raw, "ii", parent, depth) < 0) return std::nullopt;
  auto list = string_list(names);
  if (sd_bus_message_append_strv(call_raw, list.data()) < 0) return std::nullopt;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call(bus_.get(), call_raw, 0, &error.error, &raw) < 0) return std::nullopt;
  const SdBusMessage reply(raw);
  std::uint32_t revision = 0;
  // The reply is (u(ia{sv}av)); the revision is read only to get past it to the root item.
  if (sd_bus_message_read(raw, "u", &revision) < 0) return std::nullopt;
  MenuItem root;
  if (!read_menu_item(raw, root)) return std::nullopt;
  return root;
}

std::string TrayBusClient::menu_event(const std::string& service, const std::string& menu_path,
                                      std::int32_t id, const char* event) {
  BusError error;
  if (sd_bus_call_method(bus_.get(), service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                         "Event", &error.error, nullptr, "isvu", id, event, "s", "", 0U) < 0) {
    return error.name();
  }
  return "";
}

std::string TrayBusClient::item_call(const std::string& service, const char* method) {
  BusError error;
  const std::string name = method;
  int r = 0;
  // Only the name Scroll is special: it takes a delta and an orientation. Every other method gets
  // the two ints 10 and 20.
  if (name == "Scroll") {
    r = sd_bus_call_method(bus_.get(), service.c_str(), kItemPath, kItemInterface, method,
                           &error.error, nullptr, "is", 1, "vertical");
  } else {
    r = sd_bus_call_method(bus_.get(), service.c_str(), kItemPath, kItemInterface, method,
                           &error.error, nullptr, "ii", 10, 20);
  }
  return r < 0 ? error.name() : "";
}

std::string TrayBusClient::click_menu_entry(const std::string& service,
                                            const std::string& menu_path,
                                            const std::string& label) {
  // Looks at the root's direct children only and clicks the first one whose label equals label; a
  // failed layout call also yields the "no menu entry" text.
  if (const auto root = layout(service, menu_path, 0, -1)) {
    for (const auto& entry : root->children) {
      const auto found = entry.properties.find("label");
      if (found != entry.properties.end() && found->second == label) {
        return menu_event(service, menu_path, entry.id, "clicked");
      }
    }
  }
  return "no menu entry " + label;
}

std::optional<std::vector<std::int32_t>> TrayBusClient::menu_event_group(
    const std::string& service, const std::string& menu_path,
    const std::vector<std::pair<std::int32_t, std::string>>& events) {
  BusError error;
  sd_bus_message* call_raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &call_raw, service.c_str(), menu_path.c_str(),
                                     "com.canonical.dbusmenu", "EventGroup") < 0) {
    return std::nullopt;
  }
  const SdBusMessage call(call_raw);
  // One (isvu) struct per event, each with an empty string as data and timestamp 0.
  if (sd_bus_message_open_container(call_raw, 'a', "(isvu)") < 0) return std::nullopt;
  for (const auto& [id, event] : events) {
    if (sd_bus_message_append(call_raw, "(isvu)", id, event.c_str(), "s", "", 0U) < 0) {
      return std::nullopt;
    }
  }
  if (sd_bus_message_close_container(call_raw) < 0) return std::nullopt;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call(bus_.get(), call_raw, 0, &error.error, &raw) < 0) return std::nullopt;
  const SdBusMessage reply(raw);
  const void* ids = nullptr;
  std::size_t size = 0;
  if (sd_bus_message_read_array(raw, 'i', &ids, &size) < 0) return std::nullopt;
  const auto* first = static_cast<const std::int32_t*>(ids);
  // The array length comes in bytes, so e.g. 8 bytes give two ids.
  return std::vector<std::int32_t>(first, first + size / sizeof(std::int32_t));
}

std::optional<std::vector<TrayBusClient::MenuItem>> TrayBusClient::group_properties(
    const std::string& service, const std::string& menu_path, const std::vector<std::int32_t>& ids,
    const std::vector<std::string>& names) {
  BusError error;
  sd_bus_message* call_raw = nullptr;
  if (sd_bus_message_new_method_call(bus_.get(), &call_raw, service.c_str(), menu_path.c_str(),
                                     "com.canonical.dbusmenu", "GetGroupProperties") < 0) {
    return std::nullopt;
  }
  const SdBusMessage call(call_raw);
  // append_array takes a byte length, so three ids are sent as 12 bytes.
  if (sd_bus_message_append_array(call_raw, 'i', ids.data(), ids.size() * sizeof(std::int32_t)) <
      0) {
    return std::nullopt;
  }
  auto list = string_list(names);
  if (sd_bus_message_append_strv(call_raw, list.data()) < 0) return std::nullopt;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call(bus_.get(), call_raw, 0, &error.error, &raw) < 0) return std::nullopt;
  const SdBusMessage reply(raw);
  std::vector<MenuItem> items;
  if (sd_bus_message_enter_container(raw, 'a', "(ia{sv})") < 0) return std::nullopt;
  // Each entry is an id with its properties and no children, so MenuItem::children stays empty.
  while (sd_bus_message_enter_container(raw, 'r', "ia{sv}") > 0) {
    MenuItem item;
    if (sd_bus_message_read(raw, "i", &item.id) < 0) return std::nullopt;
    if (!read_properties(raw, item.properties)) return std::nullopt;
    if (sd_bus_message_exit_container(raw) < 0) return std::nullopt;
    items.push_back(std::move(item));
  }
  if (sd_bus_message_exit_container(raw) < 0) return std::nullopt;
  return items;
}

std::optional<bool> TrayBusClient::about_to_show(const std::string& service,
                                                 const std::string& menu_path, std::int32_t id) {
  BusError error;
  sd_bus_message* raw = nullptr;
  if (sd_bus_call_method(bus_.get(), service.c_str(), menu_path.c_str(), "com.canonical.dbusmenu",
                         "AboutToShow", &error.error, &raw, "i", id) < 0) {
    return std::nullopt;
  }
  const SdBusMessage reply(raw);
  int need_update = 0;
  // Returns the program's answer to whether the menu needs an update, read into an int as D-Bus
  // booleans are.
  if (sd_bus_message_read(raw, "b", &need_update) < 0) return std::nullopt;
  return need_update != 0;
}

bool TrayBusClient::name_has_owner(const std::string& name) {
  return !name_owner(name).empty();
}

std::string TrayBusClient::name_owner(const std::string& name) {
  BusError error;
  sd_bus_message* raw = nullptr;
  // GetNameOwner fails when nobody owns the name. That failure, like any read failure, yields the
  // empty string that name_has_owner tests.
  if (sd_bus_call_method(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error.error, &raw, "s",
                         name.c_str()) < 0) {
    return "";
  }
  const SdBusMessage reply(raw);
  const char* owner = nullptr;
  if (sd_bus_message_read(raw, "s", &owner) < 0) return "";
  return owner;
}

}  // namespace corvane::testing
