#include "platform/linux/sd_bus/tray_status_notifier.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <utility>

#include "platform/linux/sd_bus/sd_bus_handles.h"
#include "platform/linux/sd_bus/tray_bus_objects.h"
#include "tray/tray_icon.h"

namespace corvane {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
// A watcher that has not answered by then is taken as absent.
constexpr std::uint64_t kRegisterTimeoutUsec = 5'000'000;
constexpr auto kRegisterWait = std::chrono::seconds(6);  // the call's own time-out ends first
constexpr const char* kWatcherAppears =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
    "arg0='org.kde.StatusNotifierWatcher'";

class EventFd {
 public:
  EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~EventFd() {
    if (fd_ >= 0) close(fd_);
  }
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void raise() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(fd_, &one, sizeof one);
  }

 private:
  int fd_;
};

// Everything the bus thread works on. Built on the calling thread; from the thread's start
// until its join only the thread touches the connection and the objects.
struct TrayBus {
  TrayBus(TrayCommandSender sender, std::vector<std::uint8_t> icon)
      : objects(std::move(sender), std::move(icon)) {}

  // Declared first so that it closes last: the slots below belong to it.
  SdBus bus;
  std::string name;
  TrayBusObjects objects;
  SdBusSlot item_slot;
  SdBusSlot menu_slot;
  SdBusSlot watcher_slot;
  SdBusSlot register_slot;
  EventFd stop;
  // The outcome of the first registration, awaited by build_status_notifier_tray.
  std::promise<bool> first_registration;
  bool first_reported = false;
  // A watcher holds the item: set when one accepts it, cleared when that watcher leaves the
  // bus. Written by the bus thread, read by the window's.
  std::atomic<bool> registered{false};

  void report_first(bool registered) {
    if (first_reported) return;
    first_reported = true;
    first_registration.set_value(registered);
  }
};

int on_registered(sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/) {
  auto& tray = *static_cast<TrayBus*>(userdata);
  const bool accepted = !sd_bus_message_is_method_error(reply, nullptr);
  if (accepted) tray.registered = true;
  tray.report_first(accepted);
  return 0;
}

// Asks the watcher to show the item; the answer arrives on the bus thread (on_registered).
int request_registration(TrayBus& tray) {
  sd_bus_message* raw = nullptr;
  int r = sd_bus_message_new_method_call(tray.bus.get(), &raw, kWatcherName, kWatcherPath,
                                         kWatcherName, "RegisterStatusNotifierItem");
  if (r < 0) return r;
  const SdBusMessage call(raw);
  r = sd_bus_message_append(raw, "s", tray.name.c_str());
  if (r < 0) return r;
  sd_bus_slot* slot = nullptr;
  r = sd_bus_call_async(tray.bus.get(), &slot, raw, on_registered, &tray, kRegisterTimeoutUsec);
  if (r < 0) return r;
  tray.register_slot.reset(slot);
  return 0;
}

// A watcher that appears after the item was registered (the panel restarted) does not know the
// item: register with it again, or the icon, the user's way back to a hidden window, is lost.
int on_watcher_owner_changed(sd_bus_message* signal, void* userdata, sd_bus_error* /*error*/) {
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  auto& tray = *static_cast<TrayBus*>(userdata);
  // The watcher that held the item has left: no icon until a new one accepts it.
  if (old_owner && *old_owner) tray.registered = false;
  if (new_owner && *new_owner) request_registration(tray);
  return 0;
}

std::uint64_t monotonic_usec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000U +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000U;
}

// Serves the connection until the stop event is raised, the connection breaks or the window's
// end of the channel is gone; then lets go of the channel's sending end.
void serve_bus(TrayBus& tray) {
  sd_bus* bus = tray.bus.get();
  while (!tray.objects.window_gone) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) break;
    if (processed > 0) continue;
    const int events = sd_bus_get_events(bus);
    if (events < 0) break;
    int timeout_ms = -1;
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(bus, &until) > 0 && until != UINT64_MAX) {
      const std::uint64_t now = monotonic_usec();
      timeout_ms = until > now ? static_cast<int>((until - now + 999) / 1000) : 0;
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0},
                     {tray.stop.fd(), POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) break;
    if (fds[1].revents != 0) break;
  }
  tray.objects.sender.reset();
  tray.report_first(false);
}

class StatusNotifierTray final : public Tray {
 public:
  StatusNotifierTray(TrayCommandReceiver receiver, std::unique_ptr<TrayBus> bus,
                     std::unique_ptr<vantorine::platform::JoinHandle> thread)
      : receiver_(std::move(receiver)), bus_(std::move(bus)), thread_(std::move(thread)) {}

  // The thread first (it is the connection's only user), then the connection, which leaves
  // the bus and so takes the icon away.
  ~StatusNotifierTray() override {
    bus_->stop.raise();
    thread_->join();
  }

  TrayCommandReceiver& commands() override { return receiver_; }
  bool icon_shown() const override { return bus_->registered.load(); }

 private:
  TrayCommandReceiver receiver_;
  std::unique_ptr<TrayBus> bus_;
  std::unique_ptr<vantorine::platform::JoinHandle> thread_;
};

}  // namespace

std::unique_ptr<Tray> build_status_notifier_tray(const TrayContext& context,
                                                 vantorine::platform::ThreadStarter& threads) {
  TrayChannel channel = TrayChannel::make(context.show_and_wake_window);
  auto tray = std::make_unique<TrayBus>(channel.sender, tray_icon_argb32());
  if (!tray->stop.valid()) return nullptr;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return nullptr;  // no session bus: no tray
  tray->bus.reset(bus);
  tray->name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  if (sd_bus_request_name(bus, tray->name.c_str(), 0) < 0) return nullptr;
  if (add_status_notifier_item(bus, tray->objects, tray->item_slot) < 0) return nullptr;
  if (add_tray_menu(bus, tray->objects, tray->menu_slot) < 0) return nullptr;
  sd_bus_slot* watcher_slot = nullptr;
  if (sd_bus_add_match(bus, &watcher_slot, kWatcherAppears, on_watcher_owner_changed, tray.get()) <
      0) {
    return nullptr;
  }
  tray->watcher_slot.reset(watcher_slot);
  // Registered while the thread serves the connection: a watcher may ask the item about itself
  // before it answers.
  if (request_registration(*tray) < 0) return nullptr;
  std::future<bool> registered = tray->first_registration.get_future();

  TrayBus* serving = tray.get();
  auto thread = threads.start("corvane-tray", [serving] { serve_bus(*serving); });
  if (!thread) return nullptr;
  auto handle = std::move(thread.value());
  if (registered.wait_for(kRegisterWait) != std::future_status::ready || !registered.get()) {
    // No watcher: the thread is stopped before the connection goes.
    tray->stop.raise();
    handle->join();
    return nullptr;
  }
  return std::make_unique<StatusNotifierTray>(std::move(channel.receiver), std::move(tray),
                                              std::move(handle));
}

}  // namespace corvane
