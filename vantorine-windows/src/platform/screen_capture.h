#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/pixel_bytes.h"
#include "common/result.h"
#include "platform/system_error.h"

namespace vantorine::platform {

// The primary monitor as found at a capture start. `x`, `y` place it on the desktop.
struct MonitorInfo {
  std::string device_name;
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Pixel formats a captured frame may carry (the DXGI numbers).
enum class PixelFormat : std::uint32_t { Bgra8 = 87, Rgba16Float = 10 };

// A frame's pixels in memory, valid until the frame handler returns. When the capture layer can
// lend the same packed pixels for longer, `shared` holds them: they then stay unchanged for as
// long as anybody keeps that reference, and the handler publishes them without a copy.
struct MappedPixels {
  const std::uint8_t* data = nullptr;
  std::size_t row_pitch = 0;
  PixelBuffer shared;
};

// A failed step of the graphics-card conversion: "{step} [0x{code}]: {message}", or, for a
// call that succeeded without giving its object, only `null_text`.
struct StepError {
  std::string step;
  std::uint32_t code = 0;
  std::string message;
  std::string null_text;
};

using ConversionStatus = std::optional<StepError>;

// BGRA to NV12 on the graphics card, made from the device of the first frame it converts.
// `convert` runs the video processor on `frame` into the NV12 output; `read_nv12` copies the
// output into a staging surface and maps it; `unmap` ends that mapping.
class CapturedFrame;
class Nv12Converter {
 public:
  virtual ~Nv12Converter() = default;
  virtual ConversionStatus convert(CapturedFrame& frame) = 0;
  virtual std::variant<MappedPixels, StepError> read_nv12() = 0;
  virtual void unmap() = 0;
};

// One frame handed to the frame handler on the capture thread. Reading the pixels back may
// fail (lost access, an unsupported pixel layout); the frame is then dropped and counted.
class CapturedFrame {
 public:
  virtual ~CapturedFrame() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual PixelFormat format() const = 0;
  // True when the frame only confirms that the screen has not changed since the last frame whose
  // pixels were read: the picture taken then still shows the screen, nothing needs reading.
  virtual bool unchanged() const { return false; }
  // The packed pixels of the frame, or why they could not be read.
  virtual Outcome<MappedPixels> read_back() = 0;
  // A converter bound to this frame's device, for NV12 pictures of `width` x `height`.
  virtual std::variant<std::unique_ptr<Nv12Converter>, StepError> create_nv12_converter(
      std::uint32_t input_width, std::uint32_t input_height, std::uint32_t width,
      std::uint32_t height) = 0;
};

// The optional capture settings that a start may refuse one by one.
enum class CaptureOption : std::uint8_t {
  Cursor,
  Border,
  MinimumUpdateInterval,
  DirtyRegion,
  SecondaryWindows
};

struct CaptureSettings {
  MonitorInfo monitor;
  bool cursor_on = false;
  bool border_off = false;
  bool min_interval_on = false;
  bool dirty_region_on = false;
  std::uint32_t fps = 1;
};

// A running capture: a thread of its own that calls the frame callback once per frame, one
// frame at a time. Dropping the session stops it.
class CaptureSession {
 public:
  virtual ~CaptureSession() = default;
  virtual bool has_thread() const = 0;
  // The capture thread ended by itself (closed, lost access, failure).
  virtual bool finished() const = 0;
  // Halt flag, wake the thread, join it. The result is the capture thread's own result.
  virtual Status stop() = 0;
};

using FrameCallback = std::function<void(CapturedFrame&)>;

// The start refused an optional setting; the caller may retry without it.
struct OptionRefused {
  CaptureOption option;
};

using CaptureStart = std::variant<std::unique_ptr<CaptureSession>, OptionRefused, SystemError>;

// The capability queries, made on one thread between `initialize` and `uninitialize`. An
// answer is yes/no, or the error of the query.
using QueryAnswer = std::variant<bool, SystemError>;
class CaptureCapabilityQueries {
 public:
  virtual ~CaptureCapabilityQueries() = default;
  virtual std::optional<SystemError> initialize() = 0;
  virtual void uninitialize() = 0;
  virtual QueryAnswer api_contract_present(std::string_view contract, std::uint16_t major) = 0;
  virtual QueryAnswer capture_supported() = 0;
  virtual QueryAnswer property_present(std::string_view type, std::string_view property) = 0;
};

// A usage token of the process's multithreaded apartment, held while a capture starts.
class MtaUsage {
 public:
  virtual ~MtaUsage() = default;
};

// Screen capture of the primary monitor. Every call may come from any thread.
class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // The primary monitor, or the system's reason when there is none.
  virtual Outcome<MonitorInfo> primary_monitor() = 0;
  // The monitor's current mode; nothing when it cannot be read.
  virtual std::optional<std::uint32_t> display_width(const MonitorInfo& monitor) = 0;
  virtual std::optional<std::uint32_t> display_height(const MonitorInfo& monitor) = 0;
  virtual Outcome<std::unique_ptr<MtaUsage>> increment_mta_usage() = 0;
  virtual std::unique_ptr<CaptureCapabilityQueries> capability_queries() = 0;
  // Starts the capture thread and returns once it has reported whether the start worked. The
  // thread offers frames to `on_frame` the way a capture session's frame-arrived events come:
  // one at once, then one after each change of the screen (its content, the drawn pointer, the
  // monitor's size), no sooner than 1/`fps` after the previous offer; nothing while the screen
  // stays as it is but an `unchanged` frame about once per 1/`fps`, which tells how long the
  // last picture stays current. Where changes cannot be reported (`dirty_region_on` off on a
  // system that needs it for them), every 1/`fps` counts as a change. A frame whose pixels the
  // callback does not read, or could not, is not delivered: its change stays pending and is
  // offered again 1/`fps` later.
  virtual CaptureStart start_capture(const CaptureSettings& settings, FrameCallback on_frame) = 0;
};

// The X11 screen of $DISPLAY.
std::shared_ptr<ScreenCapture> new_system_screen_capture();

}  // namespace vantorine::platform
