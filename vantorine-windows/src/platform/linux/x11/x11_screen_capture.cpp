// Screen capture of the primary monitor of an X11 display: a thread with its own connection
// reads the monitor into an MIT-SHM image and hands each frame to the frame handler; the cursor
// is drawn in from XFixes. With the dirty-region setting the X server's damage reports drive the
// reads (a change is read at once, at most once per frame interval, and nothing is read while the
// screen stays as it is); without it the monitor is polled every frame interval.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#undef Status
#include "platform/capture_schedule.h"
#include "platform/capture_thread_session.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/screen_capture.h"
#include "platform/threads.h"

namespace vantorine::platform {
namespace {

using x11::MonitorGeometry;
using x11::X11Connection;
using x11::X11ErrorTrap;

constexpr std::uint32_t kFailure = 0x80004005;      // E_FAIL
constexpr std::uint32_t kNoInterface = 0x80004002;  // E_NOINTERFACE

SystemError connection_lost() {
  return {kFailure, "X server connection lost", "the X server closed the capture connection"};
}

// One shared-memory segment mapped into this process. The segment is marked for removal as soon
// as both sides are attached, so it disappears once the server and the last reader let go, even
// when the server is lost.
struct ShmMemory {
  char* address = nullptr;
  ~ShmMemory() {
    if (address != nullptr) shmdt(address);
  }
};

// A grabbed picture: the image, and the same pixels as a shareable buffer when they come from
// a segment that no reader holds any more (else only the image, valid until the next grab).
struct Grab {
  XImage* image = nullptr;
  PixelBuffer shared;
};

// The captured monitor's pictures: a few MIT-SHM images that are lent to readers in turn, so
// frames reach the backend without a copy; a plain image fetched per frame when the server
// shares no memory with us or every segment is still read somewhere.
class MonitorImage {
 public:
  static constexpr int kSegments = 4;

  MonitorImage(X11Connection& connection, unsigned width, unsigned height)
      : connection_(connection), width_(width), height_(height) {
    if (!XShmQueryExtension(connection.display())) return;
    for (int i = 0; i < kSegments; ++i) {
      // The image keeps a pointer to its segment record, so records never move.
      auto segment = std::make_unique<Segment>();
      if (!attach(*segment)) {
        release(*segment);
        break;
      }
      segments_.push_back(std::move(segment));
    }
  }

  ~MonitorImage() {
    for (auto& segment : segments_) release(*segment);
    if (plain_ != nullptr) XDestroyImage(plain_);
  }
  MonitorImage(const MonitorImage&) = delete;
  MonitorImage& operator=(const MonitorImage&) = delete;

  unsigned width() const { return width_; }
  unsigned height() const { return height_; }

  // Reads the monitor at (x, y); no image when the server did not answer.
  Grab grab(int x, int y) {
    Display* display = connection_.display();
    X11ErrorTrap trap;
    for (auto& owned : segments_) {
      Segment& segment = *owned;
      if (segment.view.use_count() != 1) continue;
      // Pairs with the release in the last reader's reference drop before we overwrite.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (!XShmGetImage(display, connection_.root(), segment.image, x, y, AllPlanes) ||
          connection_.lost()) {
        return {};
      }
      return {segment.image, segment.view};
    }
    if (plain_ != nullptr) XDestroyImage(plain_);
    plain_ = XGetImage(display, connection_.root(), x, y, width_, height_, AllPlanes, ZPixmap);
    if (connection_.lost()) return {};
    return {plain_, nullptr};
  }

 private:
  struct Segment {
    XImage* image = nullptr;
    XShmSegmentInfo info{0, -1, nullptr, False};
    std::shared_ptr<ShmMemory> memory;
    std::shared_ptr<const PixelBytes> view;
    bool attached = false;
  };

  bool attach(Segment& segment) {
    Display* display = connection_.display();
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const int depth = DefaultDepth(display, DefaultScreen(display));
    segment.image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                    &segment.info, width_, height_);
    if (segment.image == nullptr) return false;
    const std::size_t size =
        static_cast<std::size_t>(segment.image->bytes_per_line) * segment.image->height;
    segment.info.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (segment.info.shmid < 0) return false;
    void* address = shmat(segment.info.shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
      shmctl(segment.info.shmid, IPC_RMID, nullptr);
      segment.info.shmid = -1;
      return false;
    }
    segment.memory = std::make_shared<ShmMemory>();
    segment.memory->address = static_cast<char*>(address);
    segment.info.shmaddr = segment.image->data = segment.memory->address;
    segment.info.readOnly = False;
    X11ErrorTrap trap;
    const Bool attached = XShmAttach(display, &segment.info);
    XSync(display, False);
    shmctl(segment.info.shmid, IPC_RMID, nullptr);
    segment.info.shmid = -1;
    if (!attached || trap.failed() || connection_.lost()) return false;
    segment.attached = true;
    segment.view = std::make_shared<PixelBytes>(
        reinterpret_cast<const std::uint8_t*>(segment.memory->address), size, segment.memory);
    return true;
  }

  void release(Segment& segment) {
    if (segment.attached && !connection_.lost()) {
      XShmDetach(connection_.display(), &segment.info);
      XSync(connection_.display(), False);
    }
    segment.attached = false;
    if (segment.info.shmid >= 0) shmctl(segment.info.shmid, IPC_RMID, nullptr);
    if (segment.image != nullptr) {
      segment.image->data = nullptr;
      XDestroyImage(segment.image);
      segment.image = nullptr;
    }
    // Readers may still hold the pixels; the mapping goes with the last of them.
    segment.view.reset();
    segment.memory.reset();
  }

  X11Connection& connection_;
  unsigned width_;
  unsigned height_;
  std::vector<std::unique_ptr<Segment>> segments_;
  XImage* plain_ = nullptr;
};

// Only 32-bit little-endian BGRX pixels are passed on as they are.
bool is_bgrx(const XImage& image) {
  return image.bits_per_pixel == 32 && image.byte_order == LSBFirst && image.red_mask == 0xFF0000 &&
         image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
}

// The pointer drawn into the pictures. Its picture is fetched again only when the server reports
// a new cursor; per frame only the position is asked for, which needs no allocation and no
// transfer of the cursor's pixels.
class Pointer {
 public:
  Pointer(X11Connection& connection, int fixes_event_base)
      : connection_(connection), changed_event_(fixes_event_base + XFixesCursorNotify) {
    XFixesSelectCursorInput(connection.display(), connection.root(), XFixesDisplayCursorNotifyMask);
  }

  // Marks the picture stale when `event` reports a new cursor; false for other events.
  bool take_event(const XEvent& event) {
    if (event.type != changed_event_) return false;
    stale_ = true;
    return true;
  }

  // True when the pointer stands elsewhere than where it was last drawn or seen. Moves raise no
  // event of their own, so the change-driven capture asks once per frame interval.
  bool moved() {
    int x = 0, y = 0;
    if (!locate(&x, &y)) return false;
    const bool moved = x != seen_x_ || y != seen_y_;
    seen_x_ = x;
    seen_y_ = y;
    return moved;
  }

  // Draws the pointer into `image`, which shows `monitor`; premultiplied ARGB over the pixels.
  void draw(XImage& image, const MonitorGeometry& monitor) {
    int x = 0, y = 0;
    if (!locate(&x, &y)) return;
    seen_x_ = x;
    seen_y_ = y;
    const int left = x - xhot_ - monitor.x;
    const int top = y - yhot_ - monitor.y;
    for (int row = 0; row < height_; ++row) {
      const int line_y = top + row;
      if (line_y < 0 || line_y >= image.height) continue;
      auto* line =
          reinterpret_cast<std::uint8_t*>(image.data) +
          static_cast<std::size_t>(line_y) * static_cast<std::size_t>(image.bytes_per_line);
      for (int column = 0; column < width_; ++column) {
        const int line_x = left + column;
        if (line_x < 0 || line_x >= image.width) continue;
        const std::uint32_t argb = pixels_[static_cast<std::size_t>(row * width_ + column)];
        const std::uint32_t alpha = argb >> 24;
        if (alpha == 0) continue;
        std::uint8_t* pixel = line + static_cast<std::size_t>(line_x) * 4;
        const std::uint32_t keep = 255 - alpha;
        pixel[0] = static_cast<std::uint8_t>((argb & 0xFF) + pixel[0] * keep / 255);
        pixel[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xFF) + pixel[1] * keep / 255);
        pixel[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xFF) + pixel[2] * keep / 255);
      }
    }
  }

 private:
  // The pointer's position, and its picture first when that is stale. A server may be unable to
  // describe the cursor (Xvfb answers nothing once the client that set the root cursor has
  // exited); the last picture fetched is then kept, as the best likeness there is, until the
  // next change notice.
  bool locate(int* x, int* y) {
    Display* display = connection_.display();
    if (stale_) {
      stale_ = false;
      XFixesCursorImage* cursor = nullptr;
      {
        // A refused fetch is expected here, not a fault to report on every change.
        X11ErrorTrap trap;
        cursor = XFixesGetCursorImage(display);
      }
      if (cursor != nullptr) {
        take_picture(*cursor);
        *x = cursor->x;
        *y = cursor->y;
        XFree(cursor);
        return true;
      }
    }
    Window root = None, child = None;
    int window_x = 0, window_y = 0;
    unsigned int buttons = 0;
    return XQueryPointer(display, connection_.root(), &root, &child, x, y, &window_x, &window_y,
                         &buttons) == True;
  }

  void take_picture(const XFixesCursorImage& cursor) {
    width_ = cursor.width;
    height_ = cursor.height;
    xhot_ = cursor.xhot;
    yhot_ = cursor.yhot;
    // XFixes hands one pixel per long; the buffer keeps its room between cursors.
    pixels_.resize(std::size_t{cursor.width} * cursor.height);
    for (std::size_t i = 0; i < pixels_.size(); ++i) {
      pixels_[i] = static_cast<std::uint32_t>(cursor.pixels[i]);
    }
  }

  X11Connection& connection_;
  int changed_event_;
  bool stale_ = true;
  int width_ = 0;
  int height_ = 0;
  int xhot_ = 0;
  int yhot_ = 0;
  std::vector<std::uint32_t> pixels_;
  int seen_x_ = -1;
  int seen_y_ = -1;
};

// The X server's damage reports for the root window, which cover every window drawn on it. One
// report comes when the damaged area stops being empty; `clear` empties it again, so the next
// drawing after a clear reports anew.
class ScreenDamage {
 public:
  ScreenDamage(X11Connection& connection, int damage_event_base)
      : connection_(connection), notify_event_(damage_event_base + XDamageNotify) {
    damage_ = XDamageCreate(connection.display(), connection.root(), XDamageReportNonEmpty);
  }
  ~ScreenDamage() {
    if (!connection_.lost()) XDamageDestroy(connection_.display(), damage_);
  }
  ScreenDamage(const ScreenDamage&) = delete;
  ScreenDamage& operator=(const ScreenDamage&) = delete;

  // True when `event` reports damage.
  bool take_event(const XEvent& event) const { return event.type == notify_event_; }

  // Called right before the monitor is read: whatever is drawn from here on reports again, so a
  // change made during the read is read once more instead of being lost.
  void clear() { XDamageSubtract(connection_.display(), damage_, None, None); }

 private:
  X11Connection& connection_;
  int notify_event_;
  Damage damage_ = 0;
};

class X11Frame final : public CapturedFrame {
 public:
  // No pointer: the pictures go without the cursor. No damage: the server reports no changes.
  // `unchanged`: the frame only confirms that nothing changed since the last frame read.
  X11Frame(X11Connection& connection, MonitorImage& image, const MonitorGeometry& monitor,
           Pointer* pointer, ScreenDamage* damage, bool unchanged = false)
      : connection_(connection),
        image_(image),
        monitor_(monitor),
        pointer_(pointer),
        damage_(damage),
        unchanged_(unchanged) {}

  bool unchanged() const override { return unchanged_; }

  // The handler read the pixels. Not when it dropped the frame unread or the read failed: the
  // change then stays pending and the last picture is not confirmed as current.
  bool read() const { return read_; }

  std::uint32_t width() const override { return image_.width(); }
  std::uint32_t height() const override { return image_.height(); }
  PixelFormat format() const override { return PixelFormat::Bgra8; }

  Outcome<MappedPixels> read_back() override {
    if (damage_ != nullptr) damage_->clear();
    Grab grabbed = image_.grab(monitor_.x, monitor_.y);
    XImage* pixels = grabbed.image;
    if (pixels == nullptr) {
      if (connection_.lost()) return connection_lost();
      return SystemError{kFailure, "XShmGetImage failed", "the X server refused the image"};
    }
    if (!is_bgrx(*pixels)) {
      return SystemError{
          kFailure,
          "unsupported pixel layout: " + std::to_string(pixels->bits_per_pixel) + " bits per pixel",
          "only 32-bit BGRX visuals are captured"};
    }
    if (pointer_ != nullptr) pointer_->draw(*pixels, monitor_);
    read_ = true;
    return MappedPixels{reinterpret_cast<const std::uint8_t*>(pixels->data),
                        static_cast<std::size_t>(pixels->bytes_per_line),
                        std::move(grabbed.shared)};
  }

  std::variant<std::unique_ptr<Nv12Converter>, StepError> create_nv12_converter(
      std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) override {
    // X11 has no video processor behind the captured picture.
    return StepError{"cast video device", kNoInterface, "No such interface supported", {}};
  }

 private:
  X11Connection& connection_;
  MonitorImage& image_;
  const MonitorGeometry& monitor_;
  Pointer* pointer_;
  ScreenDamage* damage_;
  bool unchanged_;
  bool read_ = false;
};

struct SessionShared : CaptureThreadState {
  SessionShared() : wake_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~SessionShared() {
    if (wake_fd >= 0) close(wake_fd);
  }
  SessionShared(const SessionShared&) = delete;
  SessionShared& operator=(const SessionShared&) = delete;

  // Wakes the capture thread out of its wait for the X server (-1 when none could be made: the
  // thread then waits at most one poll step at a time).
  int wake_fd;
};

void wake_capture_thread(const SessionShared& shared) {
  if (shared.wake_fd < 0) return;
  const std::uint64_t one = 1;
  (void)!write(shared.wake_fd, &one, sizeof one);
}

// Sleeps until the X server sends something, the session is woken, or `deadline` (none: only
// the first two). Events that Xlib has already read end the wait at once.
void wait_for_server(X11Connection& connection, SessionShared& shared,
                     std::optional<std::chrono::steady_clock::time_point> deadline) {
  Display* display = connection.display();
  if (XEventsQueued(display, QueuedAlready) > 0) return;
  XFlush(display);
  std::optional<std::chrono::steady_clock::time_point> limit = deadline;
  if (shared.wake_fd < 0) {
    // Without a wake descriptor a stop is noticed within this step.
    const auto step = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    if (!limit || step < *limit) limit = step;
  }
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {shared.wake_fd, POLLIN, 0}};
  const nfds_t count = shared.wake_fd >= 0 ? 2 : 1;
  if (!limit) {
    (void)ppoll(watched, count, nullptr, nullptr);
    return;
  }
  const auto left = std::max(*limit - std::chrono::steady_clock::now(),
                             std::chrono::steady_clock::duration::zero());
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
  const timespec timeout{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(left - seconds).count())};
  (void)ppoll(watched, count, &timeout, nullptr);
}

void capture_loop(const CaptureSettings& settings, const FrameCallback& on_frame,
                  SessionShared& shared, std::promise<CaptureStart>& started) {
  SystemError reason;
  auto connection = X11Connection::open(&reason);
  if (!connection) {
    started.set_value(reason);
    return;
  }
  Display* display = connection->display();
  std::optional<Pointer> pointer;
  if (settings.cursor_on) {
    int event_base = 0, error_base = 0;
    if (!XFixesQueryExtension(display, &event_base, &error_base)) {
      started.set_value(OptionRefused{CaptureOption::Cursor});
      return;
    }
    pointer.emplace(*connection, event_base);
  }
  std::optional<ScreenDamage> damage;
  if (settings.dirty_region_on) {
    int event_base = 0, error_base = 0;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
      started.set_value(OptionRefused{CaptureOption::DirtyRegion});
      return;
    }
    damage.emplace(*connection, event_base);
  }
  int randr_event = 0, randr_error = 0;
  const bool randr = XRRQueryExtension(display, &randr_event, &randr_error);
  if (randr) {
    XRRSelectInput(display, connection->root(),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  }
  MonitorGeometry monitor = x11::monitor_geometry_named(display, settings.monitor.device_name);
  auto image = std::make_unique<MonitorImage>(*connection, monitor.width, monitor.height);
  started.set_value(std::unique_ptr<CaptureSession>());

  using Instant = std::chrono::steady_clock::time_point;
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / std::max(settings.fps, 1u));
  CaptureSchedule schedule(interval, damage.has_value());
  // While damage drives the reads the thread still wakes once per interval: pointer moves raise
  // no damage, so the pointer's position is asked for then; and with no change pending an
  // unchanged frame tells the handler that the last picture still shows the screen.
  const bool change_driven = damage.has_value();
  Instant next_tick = std::chrono::steady_clock::now() + interval;
  for (;;) {
    if (shared.halted() || connection->lost()) break;
    Instant now = std::chrono::steady_clock::now();
    const bool tick = change_driven && now >= next_tick;
    if (tick) {
      next_tick = now + interval;
      if (pointer && pointer->moved()) schedule.changed(now);
    }

    bool geometry_changed = false;
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (pointer && pointer->take_event(event)) {
        schedule.changed(std::chrono::steady_clock::now());
        continue;
      }
      if (damage && damage->take_event(event)) {
        schedule.changed(std::chrono::steady_clock::now());
        continue;
      }
      if (randr && (event.type == randr_event + RRScreenChangeNotify ||
                    event.type == randr_event + RRNotify)) {
        XRRUpdateConfiguration(&event);
        geometry_changed = true;
      }
    }
    if (connection->lost()) break;
    now = std::chrono::steady_clock::now();
    if (geometry_changed) {
      schedule.changed(now);
      const MonitorGeometry current = x11::monitor_geometry_named(display, monitor.name);
      const bool resized = current.width != monitor.width || current.height != monitor.height;
      monitor = current;
      if (resized) {
        // The frame that shows the change is dropped; the next one has the new size.
        image.reset();
        image = std::make_unique<MonitorImage>(*connection, monitor.width, monitor.height);
        schedule.offered(now, false);
        continue;
      }
    }

    const std::optional<Instant> due = schedule.next_offer(now);
    if (due && *due <= now) {
      X11Frame frame(*connection, *image, monitor, pointer ? &*pointer : nullptr,
                     damage ? &*damage : nullptr);
      on_frame(frame);
      schedule.offered(now, frame.read());
      continue;
    }
    if (tick && !due) {
      X11Frame still(*connection, *image, monitor, nullptr, nullptr, true);
      on_frame(still);
    }
    std::optional<Instant> deadline = due;
    if (change_driven && (!deadline || next_tick < *deadline)) deadline = next_tick;
    wait_for_server(*connection, shared, deadline);
  }
  damage.reset();
  image.reset();
  if (connection->lost()) {
    std::lock_guard lock(shared.mutex);
    shared.result = make_error(connection_lost().text);
  }
}

class X11CapabilityQueries final : public CaptureCapabilityQueries {
 public:
  std::optional<SystemError> initialize() override {
    SystemError reason;
    connection_ = X11Connection::open(&reason);
    if (!connection_) return reason;
    return std::nullopt;
  }
  void uninitialize() override { connection_.reset(); }

  QueryAnswer api_contract_present(std::string_view, std::uint16_t) override { return true; }

  // Capture works when the root window can be read.
  QueryAnswer capture_supported() override {
    X11ErrorTrap trap;
    XImage* pixel =
        XGetImage(connection_->display(), connection_->root(), 0, 0, 1, 1, AllPlanes, ZPixmap);
    XSync(connection_->display(), False);
    if (pixel != nullptr) XDestroyImage(pixel);
    if (connection_->lost()) return connection_lost();
    return pixel != nullptr && !trap.failed();
  }

  QueryAnswer property_present(std::string_view, std::string_view property) override {
    int event_base = 0, error_base = 0;
    if (property == "IsCursorCaptureEnabled") {
      return XFixesQueryExtension(connection_->display(), &event_base, &error_base) == True;
    }
    if (property == "DirtyRegionMode") {
      return XDamageQueryExtension(connection_->display(), &event_base, &error_base) == True;
    }
    // X11 capture never draws a border, and the poll interval is ours to choose.
    return property == "IsBorderRequired" || property == "MinUpdateInterval";
  }

 private:
  std::unique_ptr<X11Connection> connection_;
};

class NoMtaUsage final : public MtaUsage {};

class X11ScreenCapture final : public ScreenCapture {
 public:
  Outcome<MonitorInfo> primary_monitor() override {
    SystemError reason;
    auto connection = X11Connection::open(&reason);
    if (!connection) return reason;
    const MonitorGeometry geometry = x11::primary_monitor_geometry(connection->display());
    return MonitorInfo{geometry.name, geometry.x, geometry.y};
  }

  std::optional<std::uint32_t> display_width(const MonitorInfo& monitor) override {
    auto geometry = geometry_of(monitor);
    if (!geometry) return std::nullopt;
    return geometry->width;
  }

  std::optional<std::uint32_t> display_height(const MonitorInfo& monitor) override {
    auto geometry = geometry_of(monitor);
    if (!geometry) return std::nullopt;
    return geometry->height;
  }

  Outcome<std::unique_ptr<MtaUsage>> increment_mta_usage() override {
    return std::unique_ptr<MtaUsage>(std::make_unique<NoMtaUsage>());
  }

  std::unique_ptr<CaptureCapabilityQueries> capability_queries() override {
    return std::make_unique<X11CapabilityQueries>();
  }

  CaptureStart start_capture(const CaptureSettings& settings, FrameCallback on_frame) override {
    auto shared = std::make_shared<SessionShared>();
    auto started = std::make_shared<std::promise<CaptureStart>>();
    auto outcome = started->get_future();
    auto thread = system_threads().start(
        "x11-capture", [settings, on_frame = std::move(on_frame), shared, started] {
          capture_loop(settings, on_frame, *shared, *started);
          shared->finished.store(true);
        });
    if (!thread.ok()) return SystemError{kFailure, thread.error_text(), thread.error_text()};
    CaptureStart result = SystemError{kFailure, "capture thread failed", "capture thread failed"};
    try {
      result = outcome.get();
    } catch (const std::future_error&) {
      // The thread failed before it reported; `result` says so.
    }
    if (auto* session = std::get_if<std::unique_ptr<CaptureSession>>(&result)) {
      *session = std::make_unique<CaptureThreadSession>(shared, std::move(thread.value()),
                                                        [shared] { wake_capture_thread(*shared); });
      return result;
    }
    (void)thread.value()->join();
    return result;
  }

 private:
  std::optional<MonitorGeometry> geometry_of(const MonitorInfo& monitor) {
    auto connection = X11Connection::open(nullptr);
    if (!connection) return std::nullopt;
    return x11::monitor_geometry_named(connection->display(), monitor.device_name);
  }
};

}  // namespace

std::shared_ptr<ScreenCapture> new_system_screen_capture() {
  return std::make_shared<X11ScreenCapture>();
}

}  // namespace vantorine::platform
