// The tray's menu on the session bus, in the com.canonical.dbusmenu form that status-notifier
// hosts read: a root (number 0) whose children are the entries of tray_menu.h, in their order.
// The menu never changes, so its layout revision stays 1 and it sends no signals.
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/sd_bus/tray_bus_objects.h"
#include "tray/tray_menu.h"

namespace corvane {

namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr std::uint32_t kLayoutRevision = 1;
constexpr std::int32_t kRootId = 0;

// The userdata is the TrayBusObjects that add_tray_menu registers with the vtable, so it has to
// outlive the slot that holds the registration.
TrayBusObjects& objects_of(void* userdata) {
  return *static_cast<TrayBusObjects*>(userdata);
}

// An item's properties, as (name, text) pairs: the root shows its children as a submenu, an
// entry has its label, a separator its type.
struct ItemProperty {
  std::string_view name;
  std::string_view value;
};

// The views point at string literals or at the entry's label, not at owned copies; callers copy
// them into std::string before handing them to sd-bus, which wants NUL-terminated text. An unknown
// number gives an empty list, e.g. id 0 gives the single pair children-display=submenu.
std::vector<ItemProperty> properties_of(std::int32_t id) {
  if (id == kRootId) return {{"children-display", "submenu"}};
  const TrayMenuEntry* entry = find_tray_menu_entry(id);
  if (!entry) return {};
  if (entry->separator) return {{"type", "separator"}};
  return {{"label", entry->label}};
}

bool known_item(std::int32_t id) {
  return id == kRootId || find_tray_menu_entry(id) != nullptr;
}

// The property names a caller asked for; none means all of them.
class NameFilter {
 public:
  // Reads an "as" argument.
  int read(sd_bus_message* call) {
    char** names = nullptr;
    // sd-bus allocates a NULL-terminated array of strings here; each string and the array itself
    // are the caller's to free, which the loop and the free below do after copying. An empty array
    // leaves names_ empty, which wants treats as "all".
    const int r = sd_bus_message_read_strv(call, &names);
    if (r < 0) return r;
    for (char** name = names; name && *name; ++name) {
      names_.emplace_back(*name);
      std::free(*name);
    }
    std::free(static_cast<void*>(names));
    return 0;
  }
  // Linear search over the requested names, e.g. a filter of {"label"} keeps labels and drops type
  // and children-display.
  bool wants(std::string_view name) const {
    if (names_.empty()) return true;
    for (const std::string& wanted : names_) {
      if (wanted == name) return true;
    }
    return false;
  }

 private:
  std::vector<std::string> names_;
};

// a{sv}
int append_properties(sd_bus_message* reply, std::int32_t id, const NameFilter& filter) {
  // With a filter that matches nothing, e.g. {"label"} for the root, the result is an empty but
  // well-formed a{sv}.
  int r = sd_bus_message_open_container(reply, 'a', "{sv}");
  if (r < 0) return r;
  for (const ItemProperty& property : properties_of(id)) {
    if (!filter.wants(property.name)) continue;
    const std::string name(property.name);
    const std::string value(property.value);
    r = sd_bus_message_append(reply, "{sv}", name.c_str(), "s", value.c_str());
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

// (ia{sv}av): the item and, while `depth` allows (-1: no limit), its children.
int append_layout(sd_bus_message* reply, std::int32_t id, std::int32_t depth,
                  const NameFilter& filter) {
  // Only the root has children, so an entry always gets an empty av. A depth of 0 returns the root
  // alone; 1 or -1 returns the root plus every entry, separators included. Each child is wrapped
  // in a variant holding (ia{sv}av), as the dbusmenu layout needs.
  int r = sd_bus_message_open_container(reply, 'r', "ia{sv}av");
  if (r < 0) return r;
  r = sd_bus_message_append(reply, "i", id);
  if (r < 0) return r;
  r = append_properties(reply, id, filter);
  if (r < 0) return r;
  r = sd_bus_message_open_container(reply, 'a', "v");
  if (r < 0) return r;
  if (id == kRootId && depth != 0) {
    for (const TrayMenuEntry& entry : tray_menu_entries()) {
      r = sd_bus_message_open_container(reply, 'v', "(ia{sv}av)");
      if (r < 0) return r;
      r = append_layout(reply, entry.id, depth - 1, filter);
      if (r < 0) return r;
      r = sd_bus_message_close_container(reply);
      if (r < 0) return r;
    }
  }
  // The first close ends the av of children, the second ends the (ia{sv}av) struct opened at the
  // top; both are needed or the message stays open.
  r = sd_bus_message_close_container(reply);
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

int unknown_item(sd_bus_error* error, std::int32_t id) {
  // sd_bus_error_setf fills the error and returns a negative errno; handing that back from a
  // handler makes sd-bus send an InvalidArgs error reply.
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "No menu item %d", id);
}

int send_reply(sd_bus_message* reply) {
  // A null bus sends on the bus the reply message belongs to.
  return sd_bus_send(nullptr, reply, nullptr);
}

// GetLayout(parentId, recursionDepth, propertyNames) -> (revision, layout)
int on_get_layout(sd_bus_message* call, void* /*userdata*/, sd_bus_error* error) {
  std::int32_t parent = 0;
  std::int32_t depth = 0;
  // Arguments are read in signature order: the two integers first, then the name array through
  // NameFilter.
  int r = sd_bus_message_read(call, "ii", &parent, &depth);
  if (r < 0) return r;
  NameFilter filter;
  r = filter.read(call);
  if (r < 0) return r;
  // The parent is checked before a reply is built, so an unknown parent returns only the error.
  if (!known_item(parent)) return unknown_item(error, parent);
  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_return(call, &raw);
  if (r < 0) return r;
  // Owns the reply, releasing it on every return path below, including the early error returns.
  const SdBusMessage reply(raw);
  // The revision comes before the layout, matching the "u(ia{sv}av)" reply signature; e.g.
  // GetLayout(0, -1, []) answers 1 and the full tree.
  r = sd_bus_message_append(raw, "u", kLayoutRevision);
  if (r < 0) return r;
  r = append_layout(raw, parent, depth, filter);
  if (r < 0) return r;
  return send_reply(raw);
}

// GetGroupProperties(ids, propertyNames) -> a(ia{sv}); unknown numbers are left out, and an
// empty list asks for every item.
int on_get_group_properties(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  const void* ids = nullptr;
  std::size_t size = 0;
  // The array comes back as a pointer into the message and a size in bytes; each int32 is 4 bytes,
  // so 12 bytes gives 3 numbers.
  int r = sd_bus_message_read_array(call, 'i', &ids, &size);
  if (r < 0) return r;
  std::vector<std::int32_t> wanted(static_cast<const std::int32_t*>(ids),
                                   static_cast<const std::int32_t*>(ids) + size / 4);
  // e.g. an empty request yields the root followed by every entry in menu order.
  if (wanted.empty()) {
    wanted.push_back(kRootId);
    for (const TrayMenuEntry& entry : tray_menu_entries()) wanted.push_back(entry.id);
  }
  NameFilter filter;
  // The name array follows the id array, so it can only be read after the ids.
  r = filter.read(call);
  if (r < 0) return r;
  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_return(call, &raw);
  if (r < 0) return r;
  const SdBusMessage reply(raw);
  r = sd_bus_message_open_container(raw, 'a', "(ia{sv})");
  if (r < 0) return r;
  // Numbers are answered in the order asked; a duplicate is answered twice and an unknown one is
  // skipped without an error.
  for (const std::int32_t id : wanted) {
    if (!known_item(id)) continue;
    r = sd_bus_message_open_container(raw, 'r', "ia{sv}");
    if (r < 0) return r;
    r = sd_bus_message_append(raw, "i", id);
    if (r < 0) return r;
    r = append_properties(raw, id, filter);
    if (r < 0) return r;
    r = sd_bus_message_close_container(raw);
    if (r < 0) return r;
  }
  r = sd_bus_message_close_container(raw);
  if (r < 0) return r;
  return send_reply(raw);
}

// GetProperty(id, name) -> v
int on_get_property(sd_bus_message* call, void* /*userdata*/, sd_bus_error* error) {
  std::int32_t id = 0;
  const char* name = nullptr;
  const int r = sd_bus_message_read(call, "is", &id, &name);
  if (r < 0) return r;
  if (!known_item(id)) return unknown_item(error, id);
  for (const ItemProperty& property : properties_of(id)) {
    // Compares the string_view against the C string by content, e.g. GetProperty(0, "label") finds
    // nothing on the root and ends in the error below.
    if (property.name != name) continue;
    const std::string value(property.value);
    return sd_bus_reply_method_return(call, "v", "s", value.c_str());
  }
  return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Menu item %d has no property %s", id,
                           name);
}

// One event from the host: only "clicked" on an entry does anything. False for an unknown
// item number.
bool handle_event(TrayBusObjects& objects, std::int32_t id, std::string_view event) {
  // The root is known but has no entry, so events on it and any event other than "clicked" are
  // accepted and do nothing. An entry with no command does nothing either.
  if (!known_item(id)) return false;
  const TrayMenuEntry* entry = find_tray_menu_entry(id);
  if (entry && event == "clicked") {
    if (const auto command = tray_command_for(entry->identifier)) objects.send(*command);
  }
  return true;
}

// Event(id, eventId, data, timestamp)
int on_event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  std::int32_t id = 0;
  const char* event = nullptr;
  // Only the id and event name are read; the data variant and timestamp are left in the message
  // unread.
  const int r = sd_bus_message_read(call, "is", &id, &event);
  if (r < 0) return r;
  if (!handle_event(objects_of(userdata), id, event)) return unknown_item(error, id);
  return sd_bus_reply_method_return(call, "");
}

// EventGroup(events) -> the numbers that were unknown; an error when every one was.
int on_event_group(sd_bus_message* call, void* userdata, sd_bus_error* error) {
  // Every event struct is entered, read and exited in turn; sd_bus_message_enter_container returns
  // 0 once the array has no more structs.
  int r = sd_bus_message_enter_container(call, 'a', "(isvu)");
  if (r < 0) return r;
  std::vector<std::int32_t> unknown;
  int events = 0;
  for (;;) {
    r = sd_bus_message_enter_container(call, 'r', "isvu");
    if (r < 0) return r;
    if (r == 0) break;
    std::int32_t id = 0;
    const char* event = nullptr;
    r = sd_bus_message_read(call, "is", &id, &event);
    if (r < 0) return r;
    const std::string name(event);
    // The variant and timestamp must be skipped so that exiting the struct finds its end.
    r = sd_bus_message_skip(call, "vu");
    if (r < 0) return r;
    r = sd_bus_message_exit_container(call);
    if (r < 0) return r;
    ++events;
    if (!handle_event(objects_of(userdata), id, name)) unknown.push_back(id);
  }
  r = sd_bus_message_exit_container(call);
  if (r < 0) return r;
  // An empty array is not an error and gets an empty list. With events for ids 1 and 99, where 99
  // is unknown, the reply is [99]; with only 99, it is an error naming 99.
  if (events > 0 && static_cast<int>(unknown.size()) == events) {
    return unknown_item(error, unknown.front());
  }
  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_return(call, &raw);
  if (r < 0) return r;
  const SdBusMessage reply(raw);
  r = sd_bus_message_append_array(raw, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
  if (r < 0) return r;
  return send_reply(raw);
}

// AboutToShow(id) -> needUpdate: the menu never changes.
int on_about_to_show(sd_bus_message* call, void* /*userdata*/, sd_bus_error* error) {
  std::int32_t id = 0;
  const int r = sd_bus_message_read(call, "i", &id);
  if (r < 0) return r;
  if (!known_item(id)) return unknown_item(error, id);
  return sd_bus_reply_method_return(call, "b", 0);
}

// AboutToShowGroup(ids) -> (updatesNeeded, idErrors)
int on_about_to_show_group(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  const void* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(call, 'i', &ids, &size);
  if (r < 0) return r;
  std::vector<std::int32_t> unknown;
  for (std::size_t n = 0; n < size / 4; ++n) {
    const std::int32_t id = static_cast<const std::int32_t*>(ids)[n];
    if (!known_item(id)) unknown.push_back(id);
  }
  sd_bus_message* raw = nullptr;
  r = sd_bus_message_new_method_return(call, &raw);
  if (r < 0) return r;
  const SdBusMessage reply(raw);
  // The first array (items needing an update) is always empty; the second lists the unknown
  // numbers, e.g. AboutToShowGroup([0, 42]) with 42 unknown answers ([], [42]).
  r = sd_bus_message_append_array(raw, 'i', nullptr, 0);
  if (r < 0) return r;
  r = sd_bus_message_append_array(raw, 'i', unknown.data(), unknown.size() * sizeof(std::int32_t));
  if (r < 0) return r;
  return send_reply(raw);
}

int get_version(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "u", 3U);
}

int get_text_direction(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                       const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                       sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "s", "ltr");
}

int get_status(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
               const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
               sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "s", "normal");
}

int get_icon_theme_path(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                        const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                        sd_bus_error* /*error*/) {
  // For "as" sd-bus takes a count followed by that many strings, so 0 appends an empty array.
  return sd_bus_message_append(reply, "as", 0);
}

// Const properties tell sd-bus and clients that the values never change, and unprivileged methods
// may be called by any peer on the bus.
constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr auto kAnyone = SD_BUS_VTABLE_UNPRIVILEGED;

// Each method's input signature has to match what its handler reads, and the reply signature what
// it appends.
const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", get_version, 0, kConst),
    SD_BUS_PROPERTY("TextDirection", "s", get_text_direction, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", get_status, 0, kConst),
    SD_BUS_PROPERTY("IconThemePath", "as", get_icon_theme_path, 0, kConst),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", on_get_layout, kAnyone),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", on_get_group_properties, kAnyone),
    SD_BUS_METHOD("GetProperty", "is", "v", on_get_property, kAnyone),
    SD_BUS_METHOD("Event", "isvu", "", on_event, kAnyone),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", on_event_group, kAnyone),
    SD_BUS_METHOD("AboutToShow", "i", "b", on_about_to_show, kAnyone),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", on_about_to_show_group, kAnyone),
    SD_BUS_VTABLE_END,
};

}  // namespace

int add_tray_menu(sd_bus* bus, TrayBusObjects& objects, SdBusSlot& slot) {
  sd_bus_slot* added = nullptr;
  const int r =
      sd_bus_add_object_vtable(bus, &added, kTrayMenuPath, kMenuInterface, kMenuVtable, &objects);
  if (r < 0) return r;
  // The slot owns the registration: resetting or destroying it takes the menu object off the bus.
  slot.reset(added);
  return 0;
}

}  // namespace corvane
