// The tray's icon on the session bus: an org.kde.StatusNotifierItem that a status-notifier host
// (the panel) shows, with the menu of tray_dbus_menu.cpp behind it.
#include <string_view>

#include "platform/linux/sd_bus/tray_bus_objects.h"
#include "tray/tray_icon.h"

namespace corvane {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kTitle = "Corvane";

TrayBusObjects& objects_of(void* userdata) {
  return *static_cast<TrayBusObjects*>(userdata);
}

// The item's fixed texts. The names stand empty: the picture comes as pixels.
const char* text_of(std::string_view property) {
  if (property == "Category") return "ApplicationStatus";
  if (property == "Id") return "corvane";
  if (property == "Title") return kTitle;
  if (property == "Status") return "Active";
  return "";  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName
}

int get_text(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
             sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "s", text_of(property));
}

int append_pixmaps(sd_bus_message* reply, const std::vector<std::uint8_t>* icon) {
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r < 0) return r;
  if (icon) {
    r = sd_bus_message_open_container(reply, 'r', "iiay");
    if (r < 0) return r;
    r = sd_bus_message_append(reply, "ii", kTrayIconSize, kTrayIconSize);
    if (r < 0) return r;
    r = sd_bus_message_append_array(reply, 'y', icon->data(), icon->size());
    if (r < 0) return r;
    r = sd_bus_message_close_container(reply);
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

int get_icon(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* reply, void* userdata,
             sd_bus_error* /*error*/) {
  return append_pixmaps(reply, &objects_of(userdata).icon);
}

int get_no_icon(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                sd_bus_error* /*error*/) {
  return append_pixmaps(reply, nullptr);
}

// (icon name, icon pixmaps, title, description): the title alone.
int get_tool_tip(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                 const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                 sd_bus_error* /*error*/) {
  int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
  if (r < 0) return r;
  r = sd_bus_message_append(reply, "s", "");
  if (r < 0) return r;
  r = append_pixmaps(reply, nullptr);
  if (r < 0) return r;
  r = sd_bus_message_append(reply, "ss", kTitle, "");
  if (r < 0) return r;
  return sd_bus_message_close_container(reply);
}

int get_window_id(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                  const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                  sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "i", 0);
}

// False: a left click is the item's own action (Show), the menu opens on the host's menu click.
int get_item_is_menu(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                     const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                     sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "b", 0);
}

int get_menu(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
             sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "o", kTrayMenuPath);
}

// A left click on the icon: the window comes back (the channel's wake shows it).
int on_activate(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
  objects_of(userdata).send(TrayCommand::Show);
  return sd_bus_reply_method_return(call, "");
}

// A middle click, the host's own menu request and the wheel do nothing.
int on_ignored(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(call, "");
}

constexpr auto kConst = SD_BUS_VTABLE_PROPERTY_CONST;
constexpr auto kAnyone = SD_BUS_VTABLE_UNPRIVILEGED;

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("WindowId", "i", get_window_id, 0, kConst),
    SD_BUS_PROPERTY("IconName", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconName", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", get_no_icon, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconName", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", get_no_icon, 0, kConst),
    SD_BUS_PROPERTY("AttentionMovieName", "s", get_text, 0, kConst),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", get_tool_tip, 0, kConst),
    SD_BUS_PROPERTY("ItemIsMenu", "b", get_item_is_menu, 0, kConst),
    SD_BUS_PROPERTY("Menu", "o", get_menu, 0, kConst),
    SD_BUS_METHOD("Activate", "ii", "", on_activate, kAnyone),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", on_ignored, kAnyone),
    SD_BUS_METHOD("ContextMenu", "ii", "", on_ignored, kAnyone),
    SD_BUS_METHOD("Scroll", "is", "", on_ignored, kAnyone),
    SD_BUS_VTABLE_END,
};

}  // namespace

int add_status_notifier_item(sd_bus* bus, TrayBusObjects& objects, SdBusSlot& slot) {
  sd_bus_slot* added = nullptr;
  const int r = sd_bus_add_object_vtable(bus, &added, kStatusNotifierItemPath, kItemInterface,
                                         kItemVtable, &objects);
  if (r < 0) return r;
  slot.reset(added);
  return 0;
}

}  // namespace corvane
