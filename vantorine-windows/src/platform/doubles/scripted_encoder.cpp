/*
 * Fakes the video-encoder platform for tests from ScriptedEncoder plans. ScriptedEncoderPlatform
 * enumerates activations, one per plan, and activating one copies the plan into a
 * ScriptedTransform. That transform makes any call named in the plan's failures map fail and
 * records what it was given through plan_.log. It models the event loop: start of stream queues
 * need-input events, and each input queues an output sample plus have-output and need-input
 * events. Drain queues one have-output per pending output, while flush or end of stream discards
 * both queues.
 */
#include "platform/doubles/scripted_encoder.h"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace vantorine::platform {
namespace {

// Parameter sets and two pictures of a real 64x64 HEVC Main stream, without start codes.
const std::vector<std::uint8_t> kVps = {0x40, 0x01, 0x0c, 0x01, 0xff, 0xff, 0x01, 0x60,
                                        0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03,
                                        0x00, 0x00, 0x03, 0x00, 0x1e, 0xba, 0x02, 0x40};
const std::vector<std::uint8_t> kSps = {0x42, 0x01, 0x01, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00, 0x90,
                                        0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x20,
                                        0x81, 0x05, 0x96, 0xe9, 0x29, 0x30, 0xbc, 0x05, 0xa0, 0x20,
                                        0x00, 0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x03, 0x03, 0xc1};
const std::vector<std::uint8_t> kPps = {0x44, 0x01, 0xc0, 0x71, 0x81, 0x12};
const std::vector<std::uint8_t> kIdr = {0x28, 0x01, 0xad, 0xe0, 0xd1, 0x17,
                                        0xce, 0x73, 0x23, 0x8b, 0x80};
const std::vector<std::uint8_t> kTrail = {0x02, 0x01, 0xd0, 0x09, 0x78,
                                          0x81, 0x7c, 0x8f, 0xcc, 0x40};

// Prefixes each NAL unit with a four-byte start code, so a key sample is four start-code-prefixed
// units in a row.
void append_nal(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& nal) {
  out.insert(out.end(), {0x00, 0x00, 0x00, 0x01});
  out.insert(out.end(), nal.begin(), nal.end());
}

// Looks up a call name, such as "ProcessInput" or "SetProperty:3", in the plan's failures map;
// nothing removes an entry, so a listed call fails on every attempt.
std::optional<SystemError> failure_of(const ScriptedEncoder& plan, const std::string& call) {
  auto it = plan.failures.find(call);
  if (it == plan.failures.end()) return std::nullopt;
  return it->second;
}

class ScriptedInputSample final : public InputSample {
 public:
  // Allocates an NV12 layout of height luma rows plus height/2 chroma rows, each pitch bytes wide;
  // 64x64 gives pitch 96 and 96*96 = 9216 bytes.
  ScriptedInputSample(std::uint32_t width, std::uint32_t height, std::optional<SystemError> fail)
      : width_(width),
        height_(height),
        pitch_(width + 32),  // a padded pitch, as real buffers have
        bytes_(std::size_t{pitch_} * (height + height / 2)),
        finish_failure_(std::move(fail)) {}

  std::uint8_t* data() override { return bytes_.data(); }
  std::uint32_t pitch() const override { return pitch_; }
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  // The finish failure was fixed when the sample was created; it is reported as a SetSampleTime
  // step and leaves both times at 0.
  StepOutcome finish(std::int64_t sample_time, std::int64_t duration) override {
    if (finish_failure_) return StepFailure{"SetSampleTime", *finish_failure_};
    sample_time_ = sample_time;
    duration_ = duration;
    return {};
  }

  // Drops the pitch padding by copying only width bytes of each row; 64x64 packs to 64*96 = 6144
  // bytes.
  ScriptedInput packed() const {
    ScriptedInput input{width_, height_, sample_time_, duration_, false, {}};
    input.nv12.reserve(std::size_t{width_} * height_ * 3 / 2);
    for (std::uint32_t row = 0; row < height_ + height_ / 2; ++row) {
      const auto* start = bytes_.data() + std::size_t{row} * pitch_;
      input.nv12.insert(input.nv12.end(), start, start + width_);
    }
    return input;
  }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t pitch_;
  std::vector<std::uint8_t> bytes_;
  std::optional<SystemError> finish_failure_;
  std::int64_t sample_time_ = 0;
  std::int64_t duration_ = 0;
};

class ScriptedCodecApi final : public CodecApi {
 public:
  explicit ScriptedCodecApi(ScriptedEncoder& plan) : plan_(plan) {}
  SystemResult<bool> is_supported(CodecProperty property) override {
    // Unanswered properties take precedence over unsupported ones and return an error rather than
    // false.
    if (plan_.unanswered_properties.count(property)) {
      return SystemError{0x80004001, "Not implemented"};
    }
    return plan_.unsupported_properties.count(property) == 0;
  }
  SystemStatus set_value(CodecProperty property, std::uint32_t value) override {
    // Failures are keyed per property by its enum value as an integer, and a failed set adds
    // nothing to properties_set.
    const std::string key = "SetProperty:" + std::to_string(static_cast<int>(property));
    if (auto failure = failure_of(plan_, key)) return *failure;
    plan_.log->record(
        [&](ScriptedEncoderLog& log) { log.properties_set.emplace_back(property, value); });
    // Only value 1 sets the flag; process_input clears it, so it marks just the next input.
    if (property == CodecProperty::ForceKeyFrame && value == 1) force_key_frame = true;
    return {};
  }
  bool force_key_frame = false;

 private:
  ScriptedEncoder& plan_;
};

TransformEvent event_of(std::uint32_t type) {
  TransformEvent event;
  event.type = type;
  return event;
}

class ScriptedTransform final : public EncoderTransform {
 public:
  // codec_api_ is declared after plan_, so it binds to this transform's own copy of the plan, not
  // to the argument.
  explicit ScriptedTransform(ScriptedEncoder plan) : plan_(std::move(plan)), codec_api_(plan_) {}
  ~ScriptedTransform() override {
    plan_.log->record([&](ScriptedEncoderLog& log) { log.transform_released = true; });
  }

  SystemStatus open_attributes() override { return status_of("GetAttributes"); }
  std::optional<std::uint32_t> async_attribute() override { return plan_.async_attribute; }
  SystemStatus set_async_unlock() override { return status_of("SetUnlockAsync"); }
  SystemStatus set_low_latency() override { return status_of("SetLowLatency"); }
  // Null unless the plan has a codec API, so encoders without one can be exercised.
  CodecApi* codec_api() override { return plan_.has_codec_api ? &codec_api_ : nullptr; }

  SystemResult<std::unique_ptr<MediaType>> available_output_type(std::uint32_t index) override {
    // An index past the plan's subtypes ends the enumeration with an error, so a plan with no
    // subtypes offers none.
    if (index >= plan_.output_subtypes.size()) return SystemError{0xC00D36B9, "No more types"};
    return std::unique_ptr<MediaType>(std::make_unique<SubtypedMediaType>(
        plan_.output_subtypes[index], plan_.output_type_failures));
  }

  SystemStatus set_output_type(const MediaType& type) override {
    // Logged before the failure check, so failed attempts still appear in log.calls.
    plan_.log->record([&](ScriptedEncoderLog& log) { log.calls.push_back("SetOutputType"); });
    if (auto status = status_of("SetOutputType"); !status) return status;
    plan_.log->record([&](ScriptedEncoderLog& log) { log.output_type = snapshot(type); });
    output_type_set_ = true;
    return {};
  }
  SystemStatus set_input_type(const MediaType& type) override {
    plan_.log->record([&](ScriptedEncoderLog& log) { log.calls.push_back("SetInputType"); });
    if (auto status = status_of("SetInputType"); !status) return status;
    // The output type must be set first; a failed set_output_type also leaves the flag false.
    if (!output_type_set_) return SystemError{0xC00D6D60, "The output type was not set"};
    plan_.log->record([&](ScriptedEncoderLog& log) { log.input_type = snapshot(type); });
    return {};
  }
  SystemResult<OutputStreamInfo> output_stream_info() override {
    if (auto failure = failure_of(plan_, "GetOutputStreamInfo")) return *failure;
    return plan_.stream_info;
  }
  SystemStatus open_event_generator() override { return status_of("GetEventGenerator"); }
  bool is_hardware() const override { return plan_.hardware; }

  SystemStatus send_message(TransformMessage message) override {
    const std::string key = "Message:" + std::to_string(static_cast<int>(message));
    plan_.log->record([&](ScriptedEncoderLog& log) { log.calls.push_back(key); });
    if (auto status = status_of(key); !status) return status;
    plan_.log->record([&](ScriptedEncoderLog& log) { log.messages.push_back(message); });
    // BeginStreaming queues nothing, though its message is still recorded above.
    switch (message) {
      case TransformMessage::StartOfStream:
        for (std::uint32_t i = 0; i < plan_.initial_input_requests; ++i) {
          events_.push_back(event_of(kEventNeedInput));
        }
        break;
      case TransformMessage::Drain:
        // Adds one have-output event per queued output, so two pending samples give two events,
        // then drain-complete if the plan allows it.
        for (std::size_t i = 0; i < pending_outputs_.size(); ++i) {
          events_.push_back(event_of(kEventHaveOutput));
        }
        if (plan_.drain_completes) events_.push_back(event_of(kEventDrainComplete));
        break;
      case TransformMessage::Flush:
      case TransformMessage::EndOfStream:
        events_.clear();
        pending_outputs_.clear();
        break;
      case TransformMessage::BeginStreaming:
        break;
    }
    return {};
  }

  SystemResult<std::optional<TransformEvent>> next_event() override {
    // Scripted events are served first, ahead of any GetEvent failure and the modelled queue; an
    // empty queue yields no event rather than an error.
    if (!plan_.scripted_events.empty()) {
      auto event = std::move(plan_.scripted_events.front());
      plan_.scripted_events.pop_front();
      return event;
    }
    if (auto failure = failure_of(plan_, "GetEvent")) return *failure;
    if (events_.empty()) return std::optional<TransformEvent>{};
    auto event = std::move(events_.front());
    events_.pop_front();
    return std::optional<TransformEvent>(std::move(event));
  }

  SystemResult<std::unique_ptr<InputSample>, StepFailure> create_input_sample(
      std::uint32_t width, std::uint32_t height) override {
    if (auto failure = failure_of(plan_, "CreateInputSample")) {
      return StepFailure{"Lock2D", *failure};
    }
    // The FinishInputSample failure is looked up now and carried by the sample into finish().
    return std::unique_ptr<InputSample>(std::make_unique<ScriptedInputSample>(
        width, height, failure_of(plan_, "FinishInputSample")));
  }

  SystemStatus process_input(std::unique_ptr<InputSample> sample) override {
    plan_.log->record([&](ScriptedEncoderLog& log) { log.calls.push_back("ProcessInput"); });
    if (auto status = status_of("ProcessInput"); !status) return status;
    // Only samples made by create_input_sample can be unpacked; any other InputSample is rejected
    // with an error.
    auto* scripted = dynamic_cast<ScriptedInputSample*>(sample.get());
    if (scripted == nullptr) return SystemError{0x80070057, "The parameter is incorrect."};
    ScriptedInput input = scripted->packed();
    input.key_frame_forced = codec_api_.force_key_frame;
    codec_api_.force_key_frame = false;
    // Without output_per_input, inputs are only logged, and outputs must come from
    // scripted_outputs.
    if (plan_.output_per_input) {
      OutputSample output;
      if (plan_.make_output) {
        output = plan_.make_output(input);
      } else {
        // The first input is a key frame, as is any forced one; this runs before the input is
        // logged below, so inputs.empty() means no earlier input.
        output.key_frame = input.key_frame_forced || plan_.log->record([](ScriptedEncoderLog& log) {
          return log.inputs.empty();
        });
        output.bytes = scripted_hevc_sample(output.key_frame);
        output.sample_time = input.sample_time;
      }
      OutputResult result;
      result.kind = OutputResult::Kind::Sample;
      result.sample = std::move(output);
      pending_outputs_.push_back(std::move(result));
      // Each input adds one have-output event and then one need-input event, in that order.
      events_.push_back(event_of(kEventHaveOutput));
      events_.push_back(event_of(kEventNeedInput));
    }
    plan_.log->record([&](ScriptedEncoderLog& log) { log.inputs.push_back(std::move(input)); });
    return {};
  }

  OutputResult process_output(std::uint32_t) override {
    plan_.log->record([&](ScriptedEncoderLog& log) { log.calls.push_back("ProcessOutput"); });
    if (auto failure = failure_of(plan_, "ProcessOutput")) {
      OutputResult result;
      result.kind = OutputResult::Kind::Failed;
      result.failure = StepFailure{"ProcessOutput", *failure};
      return result;
    }
    // Scripted outputs take precedence until they run out, then modelled outputs follow; with both
    // empty a default OutputResult is returned.
    std::deque<OutputResult>& source =
        plan_.scripted_outputs.empty() ? pending_outputs_ : plan_.scripted_outputs;
    if (source.empty()) return OutputResult{};
    OutputResult result = std::move(source.front());
    source.pop_front();
    return result;
  }

 private:
  // An available output type: it reports its subtype whatever sets fail on it.
  class SubtypedMediaType final : public MediaType {
   public:
    // inner_ applies only the scripted set failures, while plain_ holds the values, preset to
    // video and the given subtype, so get() reports them even after a failed set.
    SubtypedMediaType(std::uint64_t subtype, std::map<MediaKey, SystemError> failures)
        : inner_(std::move(failures)) {
      (void)plain_.set(MediaKey::MajorType, media_value::Video);
      (void)plain_.set(MediaKey::Subtype, subtype);
    }
    SystemStatus set(MediaKey key, std::uint64_t value) override {
      // A key that fails in inner_ is never written to plain_, so its earlier value stays
      // readable.
      if (auto status = inner_.set(key, value); !status) return status;
      return plain_.set(key, value);
    }
    std::optional<std::uint64_t> get(MediaKey key) const override { return plain_.get(key); }

   private:
    ScriptedMediaType inner_;
    ScriptedMediaType plain_;
  };

  SystemStatus status_of(const std::string& call) {
    if (auto failure = failure_of(plan_, call)) return *failure;
    return {};
  }

  static std::map<MediaKey, std::uint64_t> snapshot(const MediaType& type) {
    std::map<MediaKey, std::uint64_t> values;
    // Probes every key from 0 to kLastMediaKey, so the snapshot holds only the keys the type
    // reports a value for.
    for (int key = 0; key <= static_cast<int>(kLastMediaKey); ++key) {
      if (auto value = type.get(static_cast<MediaKey>(key))) {
        values[static_cast<MediaKey>(key)] = *value;
      }
    }
    return values;
  }

  ScriptedEncoder plan_;
  ScriptedCodecApi codec_api_;
  bool output_type_set_ = false;
  std::deque<TransformEvent> events_;
  std::deque<OutputResult> pending_outputs_;
};

class ScriptedActivation final : public EncoderActivation {
 public:
  explicit ScriptedActivation(ScriptedEncoder plan) : plan_(std::move(plan)) {}
  std::optional<std::string> friendly_name() override { return plan_.name; }
  SystemStatus set_async_unlock() override { return {}; }
  SystemResult<std::unique_ptr<EncoderTransform>> activate() override {
    // The plan is copied again here, so each activate() gives a fresh transform with the original
    // scripted events and outputs.
    if (auto failure = failure_of(plan_, "ActivateObject")) return *failure;
    plan_.log->record([&](ScriptedEncoderLog& log) { log.activated = true; });
    return std::unique_ptr<EncoderTransform>(std::make_unique<ScriptedTransform>(plan_));
  }

 private:
  ScriptedEncoder plan_;
};

EncoderActivations activations_of(const std::vector<ScriptedEncoder>& plans) {
  EncoderActivations activations;
  // Each activation holds its own copy of its plan.
  for (const auto& plan : plans) activations.push_back(std::make_unique<ScriptedActivation>(plan));
  return activations;
}

}  // namespace

std::vector<std::uint8_t> scripted_hevc_sample(bool key_frame) {
  std::vector<std::uint8_t> bytes;
  // A key frame carries the parameter sets ahead of the IDR picture; any other frame is a single
  // trailing picture.
  if (key_frame) {
    append_nal(bytes, kVps);
    append_nal(bytes, kSps);
    append_nal(bytes, kPps);
    append_nal(bytes, kIdr);
  } else {
    append_nal(bytes, kTrail);
  }
  return bytes;
}

SystemStatus ScriptedMediaType::set(MediaKey key, std::uint64_t value) {
  // A scripted set failure applies to every set of that key and leaves the earlier value in place.
  if (auto it = set_failures_.find(key); it != set_failures_.end()) return it->second;
  values_[key] = value;
  return {};
}

std::optional<std::uint64_t> ScriptedMediaType::get(MediaKey key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

SystemStatus ScriptedEncoderPlatform::initialize_com() {
  // Only a successful call raises com_balance, while each uninitialize_com lowers it.
  if (com_failure) return *com_failure;
  ++com_balance;
  return {};
}

void ScriptedEncoderPlatform::uninitialize_com() {
  --com_balance;
}

SystemStatus ScriptedEncoderPlatform::start_media() {
  if (media_failure) return *media_failure;
  ++media_balance;
  return {};
}

void ScriptedEncoderPlatform::shutdown_media() {
  --media_balance;
}

SystemResult<EncoderActivations> ScriptedEncoderPlatform::enumerate_video_encoders(
    std::optional<std::uint64_t> adapter_luid) {
  // The adapter-free enumeration counts itself and runs the hook before it may throw or fail, so a
  // throwing or failing enumeration is still counted.
  if (!adapter_luid) {
    ++enumerations;
    if (on_enumerate) on_enumerate();
    if (throw_on_enumerate) throw std::runtime_error("scripted crash in the enumeration");
    if (enumerate_failure) return *enumerate_failure;
    // Only the encoder list is locked, which pairs with script_encoders() replacing it under the
    // same mutex.
    std::lock_guard lock(mutex_);
    return activations_of(encoders);
  }
  // For a given adapter, a failing one returns an error and an unknown one yields an empty list.
  if (failing_adapter_enumerations.count(*adapter_luid)) {
    return SystemError{0x80004005, "Unspecified error"};
  }
  auto it = adapter_encoders.find(*adapter_luid);
  if (it == adapter_encoders.end()) return EncoderActivations{};
  return activations_of(it->second);
}

std::vector<GraphicsAdapter> ScriptedEncoderPlatform::graphics_adapters() {
  return adapters;
}

void ScriptedEncoderPlatform::script_encoders(std::vector<ScriptedEncoder> plans) {
  std::lock_guard lock(mutex_);
  encoders = std::move(plans);
}

SystemResult<std::unique_ptr<MediaType>> ScriptedEncoderPlatform::create_media_type() {
  // Each created type consumes the next script; once none are left, the default-constructed script
  // is used.
  MediaTypeScript script;
  {
    std::lock_guard lock(mutex_);
    if (!media_type_scripts.empty()) {
      script = std::move(media_type_scripts.front());
      media_type_scripts.pop_front();
    }
  }
  if (script.create_failure) return *script.create_failure;
  return std::unique_ptr<MediaType>(
      std::make_unique<ScriptedMediaType>(std::move(script.set_failures)));
}

}  // namespace vantorine::platform
