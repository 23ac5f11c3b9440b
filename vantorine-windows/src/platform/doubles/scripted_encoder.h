#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/encoder_transform.h"

namespace vantorine::platform {

// One input sample as the scripted transform received it.
struct ScriptedInput {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t sample_time = 0;
  std::int64_t duration = 0;
  // ForceKeyFrame was set to 1 before this input.
  bool key_frame_forced = false;
  // The NV12 picture, rows packed (the pitch removed).
  std::vector<std::uint8_t> nv12;
};

// What one scripted encoder saw, shared between the test and every object made from it.
// Several encoder threads may be made from one plan at once, so every write goes through
// `record`; the test reads the members once those threads have finished with them.
struct ScriptedEncoderLog {
  template <typename Write>
  auto record(Write&& write) {
    std::lock_guard lock(mutex);
    return write(*this);
  }

  std::mutex mutex;
  bool activated = false;
  bool transform_released = false;
  std::vector<std::pair<CodecProperty, std::uint32_t>> properties_set;
  // Configuration and streaming calls in order: "SetOutputType", "SetInputType", "Message:2",
  // "ProcessInput", "ProcessOutput".
  std::vector<std::string> calls;
  std::map<MediaKey, std::uint64_t> output_type;
  std::map<MediaKey, std::uint64_t> input_type;
  std::vector<TransformMessage> messages;
  std::vector<ScriptedInput> inputs;
};

// Annex-B bytes for a scripted output: VPS, SPS and PPS before an IDR picture for a key frame,
// one trailing picture otherwise. The parameter sets are those of a real 64x64 HEVC Main
// stream, so that decoder configuration records and codec strings can be built from them.
std::vector<std::uint8_t> scripted_hevc_sample(bool key_frame);

// One encoder of the scripted enumeration. Failures are keyed by the system call:
//   activation: "ActivateObject";
//   transform: "GetAttributes", "SetUnlockAsync", "SetLowLatency", "SetOutputType",
//     "SetInputType", "GetOutputStreamInfo", "GetEventGenerator", "ProcessInput",
//     "ProcessOutput", "GetEvent", "CreateInputSample" (step "Lock2D"), "FinishInputSample"
//     (step "SetSampleTime"), and "Message:N" for TransformMessage N;
//   codec properties: "SetProperty:N" for CodecProperty N.
struct ScriptedEncoder {
  std::optional<std::string> name;
  std::map<std::string, SystemError> failures;
  std::optional<std::uint32_t> async_attribute = 1;
  bool has_codec_api = true;
  std::set<CodecProperty> unsupported_properties;
  // is_supported fails for these.
  std::set<CodecProperty> unanswered_properties;
  // Subtypes of the available output types, by index.
  std::vector<std::uint64_t> output_subtypes = {media_value::Hevc};
  // Failing attribute sets on the available output types.
  std::map<MediaKey, SystemError> output_type_failures;
  OutputStreamInfo stream_info{1 << 20, kOutputStreamProvidesSamples};
  bool hardware = true;

  // Streaming: the number of NeedInput events after StartOfStream; with `output_per_input`,
  // every input is followed by HaveOutput and NeedInput, and its output (by `make_output`, or
  // a `scripted_hevc_sample` at the input's time) is handed out by `process_output` after any
  // `scripted_outputs`. `scripted_events` come before the generated events.
  std::uint32_t initial_input_requests = 1;
  bool output_per_input = true;
  std::function<OutputSample(const ScriptedInput&)> make_output;
  std::deque<OutputResult> scripted_outputs;
  std::deque<SystemResult<std::optional<TransformEvent>>> scripted_events;
  bool drain_completes = true;

  std::shared_ptr<ScriptedEncoderLog> log = std::make_shared<ScriptedEncoderLog>();
};

// An EncoderPlatform whose encoders, adapters and failures the test scripts. Thread-safe.
class ScriptedEncoderPlatform final : public EncoderPlatform {
 public:
  // One scripted media type: creation may fail, and so may single attribute sets.
  struct MediaTypeScript {
    std::optional<SystemError> create_failure;
    std::map<MediaKey, SystemError> set_failures;
  };

  SystemStatus initialize_com() override;
  void uninitialize_com() override;
  SystemStatus start_media() override;
  void shutdown_media() override;
  SystemResult<EncoderActivations> enumerate_video_encoders(
      std::optional<std::uint64_t> adapter_luid) override;
  std::vector<GraphicsAdapter> graphics_adapters() override;
  SystemResult<std::unique_ptr<MediaType>> create_media_type() override;

  // Replaces `encoders` safely while another thread may be enumerating them.
  void script_encoders(std::vector<ScriptedEncoder> plans);

  // The script; set before use, or through `script_encoders` while encoder threads may be
  // enumerating.
  std::vector<ScriptedEncoder> encoders;
  std::map<std::uint64_t, std::vector<ScriptedEncoder>> adapter_encoders;
  std::vector<GraphicsAdapter> adapters;
  std::optional<SystemError> enumerate_failure;
  std::set<std::uint64_t> failing_adapter_enumerations;
  std::optional<SystemError> com_failure;
  std::optional<SystemError> media_failure;
  // Each create_media_type takes the next script; none left means a working type.
  std::deque<MediaTypeScript> media_type_scripts;
  // The unbound enumeration throws (a crash inside the system), as a failing thread would.
  bool throw_on_enumerate = false;
  // Called at the start of every unbound enumeration (to hold a probe in flight).
  std::function<void()> on_enumerate;

  // What happened.
  std::atomic<int> enumerations{0};
  std::atomic<int> com_balance{0};
  std::atomic<int> media_balance{0};

 private:
  std::mutex mutex_;
};

// A media type that stores its attributes; `set_failures` make single sets fail.
class ScriptedMediaType final : public MediaType {
 public:
  explicit ScriptedMediaType(std::map<MediaKey, SystemError> set_failures = {})
      : set_failures_(std::move(set_failures)) {}
  SystemStatus set(MediaKey key, std::uint64_t value) override;
  std::optional<std::uint64_t> get(MediaKey key) const override;
  const std::map<MediaKey, std::uint64_t>& values() const { return values_; }

 private:
  std::map<MediaKey, SystemError> set_failures_;
  std::map<MediaKey, std::uint64_t> values_;
};

}  // namespace vantorine::platform
