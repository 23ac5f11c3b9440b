#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_result.h"

// Hardware HEVC encoder transforms, shaped like Media Foundation's asynchronous encoder MFTs:
// the platform enumerates activation objects, the caller activates one, configures it (output
// type before input type), and then drives it through events. Every call that can fail returns
// the system's code and message; the caller builds the user text from them.
namespace vantorine::platform {

// Attributes of a media type. Values are unsigned 64-bit:
//   MajorType, Subtype: one of the `media_value` constants;
//   FrameSize: width in the high 32 bits, height in the low 32 bits;
//   FrameRate: numerator in the high 32 bits, denominator in the low 32 bits;
//   InterlaceMode: 2 is progressive; Profile: 1 is HEVC Main;
//   YuvMatrix, VideoPrimaries, TransferFunction: `media_value::Bt709`;
//   NominalRange: `media_value::StudioRange` (luma 16 to 235, chroma 16 to 240);
//   the rest are plain numbers.
enum class MediaKey : std::uint8_t {
  MajorType,
  Subtype,
  AvgBitrate,
  FrameSize,
  FrameRate,
  InterlaceMode,
  Profile,
  MaxKeyframeSpacing,
  YuvMatrix,
  NominalRange,
  VideoPrimaries,
  TransferFunction,
};
inline constexpr MediaKey kLastMediaKey = MediaKey::TransferFunction;

namespace media_value {
inline constexpr std::uint64_t Video = 1;
inline constexpr std::uint64_t Hevc = 2;
inline constexpr std::uint64_t Nv12 = 3;
inline constexpr std::uint64_t Progressive = 2;
inline constexpr std::uint64_t HevcMainProfile = 1;
inline constexpr std::uint64_t Bt709 = 1;
inline constexpr std::uint64_t StudioRange = 1;
}  // namespace media_value

inline constexpr std::uint64_t pack_u32_pair(std::uint32_t high, std::uint32_t low) {
  return (std::uint64_t{high} << 32) | low;
}

class MediaType {
 public:
  virtual ~MediaType() = default;
  virtual SystemStatus set(MediaKey key, std::uint64_t value) = 0;
  // Absent when the attribute is not set.
  virtual std::optional<std::uint64_t> get(MediaKey key) const = 0;
};

// Codec properties of an encoder (ICodecAPI). Boolean properties take 1 for true.
enum class CodecProperty : std::uint8_t {
  LowLatencyMode,
  CommonRealTime,
  DefaultBPictureCount,
  GopSize,
  ForceKeyFrame,
};

// Owned by its transform; valid as long as the transform lives.
class CodecApi {
 public:
  virtual ~CodecApi() = default;
  // A failure means "cannot tell"; callers skip the property then.
  virtual SystemResult<bool> is_supported(CodecProperty property) = 0;
  virtual SystemStatus set_value(CodecProperty property, std::uint32_t value) = 0;
};

struct OutputStreamInfo {
  std::uint32_t buffer_size = 0;
  std::uint32_t flags = 0;
};
// The transform allocates its own output samples; callers pass no buffer to `process_output`.
inline constexpr std::uint32_t kOutputStreamProvidesSamples = 0x100;

enum class TransformMessage : std::uint8_t {
  BeginStreaming,
  StartOfStream,
  EndOfStream,
  Drain,
  Flush,
};

// Event types of an asynchronous transform.
inline constexpr std::uint32_t kEventNeedInput = 601;
inline constexpr std::uint32_t kEventHaveOutput = 602;
inline constexpr std::uint32_t kEventDrainComplete = 603;

// One event. Each part can fail on its own, as on the system: reading the status
// (`status_read_error`), the status itself being a failure (`failure`), reading the type
// (`type_read_error`).
struct TransformEvent {
  std::optional<SystemError> status_read_error;
  std::optional<SystemError> failure;
  std::optional<SystemError> type_read_error;
  std::uint32_t type = 0;
};

// One uncompressed NV12 picture in system memory, locked for writing: `height` luma rows, then
// `height / 2` rows of interleaved U and V, every row `pitch` bytes apart (pitch >= width).
// Dropping an unsubmitted sample unlocks and releases it.
class InputSample {
 public:
  virtual ~InputSample() = default;
  virtual std::uint8_t* data() = 0;
  virtual std::uint32_t pitch() const = 0;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Ends the writing and stamps the sample; times are in 100-nanosecond units. Steps:
  // "Unlock2D", "GetContiguousLength", "SetCurrentLength", "MFCreateSample", "AddBuffer",
  // "SetSampleTime", "SetSampleDuration".
  virtual StepOutcome finish(std::int64_t sample_time, std::int64_t duration) = 0;
};

// One encoded sample in Annex-B form (start codes, parameter sets in band with key frames).
struct OutputSample {
  std::vector<std::uint8_t> bytes;
  std::int64_t sample_time = 0;             // 100-nanosecond units, as given to the input
  std::optional<std::int64_t> decode_time;  // present when the encoder reports one
  bool key_frame = false;
};
// The output format changed; the caller sets the output type again and asks no further.
struct OutputStreamChanged {};
// The call succeeded but handed back no sample.
struct NoOutputSample {};

// The outcome of one `process_output`. Failure steps: "" (creating the caller's buffer or
// sample: the system error text alone), "ProcessOutput" (the call itself; its code is shown),
// "GetSampleTime", and "" for reading the bytes.
struct OutputResult {
  enum class Kind : std::uint8_t { Sample, StreamChanged, NoSample, Failed };
  Kind kind = Kind::NoSample;
  OutputSample sample;
  StepFailure failure;
};

// An activated encoder transform. Configuration first (the order of the calls below), then
// streaming:
//   send BeginStreaming and StartOfStream; the transform queues one NeedInput event for every
//   input it can take. Poll `next_event` (never blocks). For each NeedInput hand over exactly one
//   sample with `process_input`; for each HaveOutput call `process_output` once. Setting
//   ForceKeyFrame to 1 makes the next input a key frame. Drain makes the transform report
//   HaveOutput for everything it still holds and then DrainComplete; EndOfStream and Flush end
//   the stream and discard what is left.
// Dropping the transform releases it and everything it allocated.
class EncoderTransform {
 public:
  virtual ~EncoderTransform() = default;

  // The transform's attribute store (GetAttributes).
  virtual SystemStatus open_attributes() = 0;
  // The asynchronous attribute; absent when it cannot be read.
  virtual std::optional<std::uint32_t> async_attribute() = 0;
  virtual SystemStatus set_async_unlock() = 0;
  virtual SystemStatus set_low_latency() = 0;
  // Absent (nullptr) when the transform has no codec property interface.
  virtual CodecApi* codec_api() = 0;
  // Available output types by index; a failure ends the list.
  virtual SystemResult<std::unique_ptr<MediaType>> available_output_type(std::uint32_t index) = 0;
  // The output type must be set before the input type.
  virtual SystemStatus set_output_type(const MediaType& type) = 0;
  virtual SystemStatus set_input_type(const MediaType& type) = 0;
  virtual SystemResult<OutputStreamInfo> output_stream_info() = 0;
  // The media event generator (the cast to IMFMediaEventGenerator).
  virtual SystemStatus open_event_generator() = 0;
  // False for the software stand-in that is offered where no hardware encoder exists.
  virtual bool is_hardware() const = 0;

  virtual SystemStatus send_message(TransformMessage message) = 0;
  // The next event without waiting; absent when none is available.
  virtual SystemResult<std::optional<TransformEvent>> next_event() = 0;
  // An NV12 input sample of the given size, locked for writing. Steps:
  // "MFCreate2DMediaBuffer", "cast IMF2DBuffer", "Lock2D".
  virtual SystemResult<std::unique_ptr<InputSample>, StepFailure> create_input_sample(
      std::uint32_t width, std::uint32_t height) = 0;
  virtual SystemStatus process_input(std::unique_ptr<InputSample> sample) = 0;
  // `buffer_size` is used only when the transform does not provide its own samples.
  virtual OutputResult process_output(std::uint32_t buffer_size) = 0;
};

// The activation object of one enumerated transform.
class EncoderActivation {
 public:
  virtual ~EncoderActivation() = default;
  // The friendly name; absent when it cannot be read or there is none.
  virtual std::optional<std::string> friendly_name() = 0;
  virtual SystemStatus set_async_unlock() = 0;
  // ActivateObject. A success always carries a transform.
  virtual SystemResult<std::unique_ptr<EncoderTransform>> activate() = 0;
};

// One graphics adapter, identified by its locally unique identifier.
struct GraphicsAdapter {
  std::uint32_t vendor_id = 0;
  std::uint64_t luid = 0;
};
inline constexpr std::uint32_t kNvidiaVendorId = 0x10DE;

using EncoderActivations = std::vector<std::unique_ptr<EncoderActivation>>;

// The encoder service of the platform. The thread calls (COM and Media Foundation start-up) are
// per thread and paired: every successful start is ended by its shutdown on the same thread.
class EncoderPlatform {
 public:
  virtual ~EncoderPlatform() = default;

  // COM in the multithreaded apartment for the calling thread.
  virtual SystemStatus initialize_com() = 0;
  virtual void uninitialize_com() = 0;
  // Media Foundation, full start-up of the current version.
  virtual SystemStatus start_media() = 0;
  virtual void shutdown_media() = 0;

  // Hardware video encoders (MFTEnumEx with hardware and sort-and-filter, no type filter), in
  // the system's order; bound to one adapter when `adapter_luid` is given.
  virtual SystemResult<EncoderActivations> enumerate_video_encoders(
      std::optional<std::uint64_t> adapter_luid) = 0;
  // The graphics adapters by index (at most 16), stopping at the first index that cannot be
  // read; adapters whose description fails are left out. Never fails: trouble gives fewer.
  virtual std::vector<GraphicsAdapter> graphics_adapters() = 0;
  // An empty media type (MFCreateMediaType).
  virtual SystemResult<std::unique_ptr<MediaType>> create_media_type() = 0;
};

// The process-wide encoder service of this platform.
EncoderPlatform& system_encoder_platform();

}  // namespace vantorine::platform
