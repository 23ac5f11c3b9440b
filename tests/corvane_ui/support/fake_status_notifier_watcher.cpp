/*
 * Stands in for a panel's status-notifier watcher on a given bus. start opens a fresh sd-bus
 * connection, exports the watcher object with three read-only properties and two methods, and
 * claims the watcher name; only then does it launch a thread that runs serve. The bus callbacks
 * run on that thread and reach the object through the userdata pointer. They append to
 * registrations_ under mutex_ and wake wait_for_registrations through changed_. The destructor
 * signals the stop eventfd and joins the thread before it drops the slot and the bus.
 */
#include "support/fake_status_notifier_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace corvane::testing {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

FakeStatusNotifierWatcher& watcher_of(void* userdata) {
  return *static_cast<FakeStatusNotifierWatcher*>(userdata);
}

// Appends every call, duplicates included, so a service registered twice shows twice in
// RegisteredStatusNotifierItems. A malformed argument returns the read error, which sd-bus turns
// into an error reply to the caller.
int on_register_item(sd_bus_message* call, void* userdata, sd_bus_error* /*error*/) {
  const char* service = nullptr;
  const int r = sd_bus_message_read(call, "s", &service);
  if (r < 0) return r;
  watcher_of(userdata).record({service, sd_bus_message_get_sender(call)});
  return sd_bus_reply_method_return(call, "");
}

// Accepts any host registration without recording it; IsStatusNotifierHostRegistered answers true
// whether or not a host registered.
int on_register_host(sd_bus_message* call, void* /*userdata*/, sd_bus_error* /*error*/) {
  return sd_bus_reply_method_return(call, "");
}

// Builds the as array from a locked copy of registrations, in arrival order, so a duplicate
// registration appears more than once.
int get_items(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
              const char* /*property*/, sd_bus_message* reply, void* userdata,
              sd_bus_error* /*error*/) {
  int r = sd_bus_message_open_container(reply, 'a', "s");
  if (r < 0) return r;
  for (const auto& registration : watcher_of(userdata).registrations()) {
    r = sd_bus_message_append(reply, "s", registration.service.c_str());
    if (r < 0) return r;
  }
  return sd_bus_message_close_container(reply);
}

int get_true(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
             const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
             sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "b", 1);
}

int get_version(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/,
                const char* /*property*/, sd_bus_message* reply, void* /*userdata*/,
                sd_bus_error* /*error*/) {
  return sd_bus_message_append(reply, "i", 0);
}

const sd_bus_vtable kWatcherVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", get_items, 0, 0),
    SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", get_true, 0, 0),
    SD_BUS_PROPERTY("ProtocolVersion", "i", get_version, 0, 0),
    SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", on_register_item,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RegisterStatusNotifierHost", "s", "", on_register_host,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

std::unique_ptr<FakeStatusNotifierWatcher> FakeStatusNotifierWatcher::start(
    const std::string& address) {
  auto watcher = std::unique_ptr<FakeStatusNotifierWatcher>(new FakeStatusNotifierWatcher);
  sd_bus* bus = nullptr;
  if (sd_bus_new(&bus) < 0) return nullptr;
  watcher->bus_.reset(bus);
  // sd_bus_set_bus_client makes the connection say Hello, so it gets a unique name and may then
  // request the well-known watcher name.
  if (sd_bus_set_address(bus, address.c_str()) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
      sd_bus_start(bus) < 0) {
    return nullptr;
  }
  sd_bus_slot* slot = nullptr;
  // watcher.get() becomes the userdata that watcher_of casts back. The object must outlive the
  // slot, which the destructor keeps by resetting slot_ only after the thread has stopped.
  if (sd_bus_add_object_vtable(bus, &slot, kWatcherPath, kWatcherName, kWatcherVtable,
                               watcher.get()) < 0) {
    return nullptr;
  }
  watcher->slot_.reset(slot);
  if (sd_bus_request_name(bus, kWatcherName, 0) < 0) return nullptr;
  // Non-blocking eventfd that the destructor writes to; serve polls it beside the bus descriptor.
  watcher->stop_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (watcher->stop_fd_ < 0) return nullptr;
  // The thread is started last, so any earlier failure returns with no thread to join, and the
  // destructor's joinable check skips the stop signal.
  watcher->thread_ = std::thread([raw = watcher.get()] { raw->serve(); });
  return watcher;
}

// Writing 1 makes stop_fd_ readable and serve returns after its next poll. The slot and bus are
// released only after the join, so no callback runs against a dropped connection.
FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  if (stop_fd_ >= 0) close(stop_fd_);
  slot_.reset();
  bus_.reset();
}

void FakeStatusNotifierWatcher::serve() {
  sd_bus* bus = bus_.get();
  for (;;) {
    // A positive result means a message was handled and more may wait, so the loop tries again
    // before polling. A negative one means the connection failed, for example when the daemon goes
    // away, and the thread ends.
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return;
    if (processed > 0) continue;
    const int events = sd_bus_get_events(bus);
    if (events < 0) return;
    pollfd fds[2] = {{sd_bus_get_fd(bus), static_cast<short>(events), 0}, {stop_fd_, POLLIN, 0}};
    // The 100 ms timeout only bounds each wait; stopping relies on the eventfd waking poll.
    poll(fds, 2, 100);
    if (fds[1].revents != 0) return;
  }
}

// Notifies after unlocking so woken waiters can take mutex_ at once.
void FakeStatusNotifierWatcher::record(Registration registration) {
  {
    std::lock_guard lock(mutex_);
    registrations_.push_back(std::move(registration));
  }
  changed_.notify_all();
}

std::vector<FakeStatusNotifierWatcher::Registration> FakeStatusNotifierWatcher::registrations() {
  std::lock_guard lock(mutex_);
  return registrations_;
}

std::vector<FakeStatusNotifierWatcher::Registration>
FakeStatusNotifierWatcher::wait_for_registrations(std::size_t count,
                                                  std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Returns when count is reached or limit passes, whichever comes first, with whatever has
  // arrived, so callers compare the size themselves. A count of 0 returns at once.
  changed_.wait_for(lock, limit, [&] { return registrations_.size() >= count; });
  return registrations_;
}

}  // namespace corvane::testing
