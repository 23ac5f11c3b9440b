#include "platform/windows/encoder/mf_encoder_transform.h"

#include <mfapi.h>
#include <mferror.h>
#include <oleauto.h>
#include <strmif.h>

#include <optional>
#include <utility>

#include "platform/windows/encoder/mf_media_type.h"
#include "platform/windows/system/com_error.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform::windows {
namespace {

// The ICodecAPI property of each platform property. MinGW's codecapi.h names them through
// __uuidof, which has nothing to link against, so they are spelled out here with the same
// published values.
const GUID& property_guid(CodecProperty property) {
  static constexpr GUID kLowLatencyMode = {
      0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};
  static constexpr GUID kCommonRealTime = {
      0x143a0ff6, 0xa131, 0x43da, {0xb8, 0x1e, 0x98, 0xfb, 0xb8, 0xec, 0x37, 0x8e}};
  static constexpr GUID kDefaultBPictureCount = {
      0x8d390aac, 0xdc5c, 0x4200, {0xb5, 0x7f, 0x81, 0x4d, 0x04, 0xba, 0xba, 0xb2}};
  static constexpr GUID kGopSize = {
      0x95f31b26, 0x95a4, 0x41aa, {0x93, 0x03, 0x24, 0x6a, 0x7f, 0xc6, 0xee, 0xf1}};
  static constexpr GUID kForceKeyFrame = {
      0x398c1b98, 0x8353, 0x475a, {0x9e, 0xf2, 0x8f, 0x26, 0x5d, 0x26, 0x03, 0x45}};
  switch (property) {
    case CodecProperty::LowLatencyMode:
      return kLowLatencyMode;
    case CodecProperty::CommonRealTime:
      return kCommonRealTime;
    case CodecProperty::DefaultBPictureCount:
      return kDefaultBPictureCount;
    case CodecProperty::GopSize:
      return kGopSize;
    case CodecProperty::ForceKeyFrame:
      return kForceKeyFrame;
  }
  return kForceKeyFrame;
}

StepFailure step_failure(const char* step, HRESULT result) {
  return StepFailure{step, com_error(result)};
}

class MfCodecApi final : public CodecApi {
 public:
  explicit MfCodecApi(ComPtr<ICodecAPI> api) : api_(std::move(api)) {}

  SystemResult<bool> is_supported(CodecProperty property) override {
    const HRESULT result = api_->IsSupported(&property_guid(property));
    if (FAILED(result)) return com_error(result);
    return result == S_OK;
  }

  // Each property in the type its own codec property page gives: low-latency mode and
  // real-time are VARIANT_BOOL (VT_BOOL, VARIANT_TRUE for true); the B-picture count, the GOP
  // size and the forced key frame are ULONG (VT_UI4).
  SystemStatus set_value(CodecProperty property, std::uint32_t value) override {
    VARIANT variant;
    VariantInit(&variant);
    if (property == CodecProperty::LowLatencyMode || property == CodecProperty::CommonRealTime) {
      variant.vt = VT_BOOL;
      variant.boolVal = value != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      variant.vt = VT_UI4;
      variant.ulVal = value;
    }
    const HRESULT result = api_->SetValue(&property_guid(property), &variant);
    if (FAILED(result)) return com_error(result);
    return {};
  }

 private:
  ComPtr<ICodecAPI> api_;
};

// An NV12 picture in a two-dimensional system-memory buffer, locked for writing until
// `finish` or the drop.
class MfInputSample final : public InputSample {
 public:
  MfInputSample(const MfFunctions& functions, ComPtr<IMFMediaBuffer> buffer,
                ComPtr<IMF2DBuffer> buffer_2d, BYTE* data, LONG pitch, std::uint32_t width,
                std::uint32_t height)
      : functions_(functions),
        buffer_(std::move(buffer)),
        buffer_2d_(std::move(buffer_2d)),
        data_(data),
        pitch_(pitch),
        width_(width),
        height_(height) {}
  ~MfInputSample() override {
    if (locked_) buffer_2d_->Unlock2D();
  }
  MfInputSample(const MfInputSample&) = delete;
  MfInputSample& operator=(const MfInputSample&) = delete;

  std::uint8_t* data() override { return locked_ ? data_ : nullptr; }
  std::uint32_t pitch() const override { return static_cast<std::uint32_t>(pitch_); }
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }

  StepOutcome finish(std::int64_t sample_time, std::int64_t duration) override {
    if (locked_) {
      locked_ = false;
      if (const HRESULT r = buffer_2d_->Unlock2D(); FAILED(r)) return step_failure("Unlock2D", r);
    }
    DWORD length = 0;
    HRESULT result = buffer_2d_->GetContiguousLength(&length);
    if (FAILED(result)) return step_failure("GetContiguousLength", result);
    result = buffer_->SetCurrentLength(length);
    if (FAILED(result)) return step_failure("SetCurrentLength", result);
    result = functions_.create_sample(sample_.put());
    if (FAILED(result)) return step_failure("MFCreateSample", result);
    if (!sample_) return step_failure("MFCreateSample", E_POINTER);
    result = sample_->AddBuffer(buffer_.get());
    if (FAILED(result)) return step_failure("AddBuffer", result);
    result = sample_->SetSampleTime(sample_time);
    if (FAILED(result)) return step_failure("SetSampleTime", result);
    result = sample_->SetSampleDuration(duration);
    if (FAILED(result)) return step_failure("SetSampleDuration", result);
    return {};
  }

  // The finished sample; empty before `finish`.
  IMFSample* sample() const { return sample_.get(); }

 private:
  const MfFunctions& functions_;
  ComPtr<IMFMediaBuffer> buffer_;
  ComPtr<IMF2DBuffer> buffer_2d_;
  BYTE* data_;
  LONG pitch_;
  std::uint32_t width_;
  std::uint32_t height_;
  bool locked_ = true;
  ComPtr<IMFSample> sample_;
};

MFT_MESSAGE_TYPE message_type(TransformMessage message) {
  switch (message) {
    case TransformMessage::BeginStreaming:
      return MFT_MESSAGE_NOTIFY_BEGIN_STREAMING;
    case TransformMessage::StartOfStream:
      return MFT_MESSAGE_NOTIFY_START_OF_STREAM;
    case TransformMessage::EndOfStream:
      return MFT_MESSAGE_NOTIFY_END_OF_STREAM;
    case TransformMessage::Drain:
      return MFT_MESSAGE_COMMAND_DRAIN;
    case TransformMessage::Flush:
      return MFT_MESSAGE_COMMAND_FLUSH;
  }
  return MFT_MESSAGE_COMMAND_FLUSH;
}

// The bytes of a sample, through its contiguous buffer.
SystemResult<std::vector<std::uint8_t>> sample_bytes(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT result = sample->ConvertToContiguousBuffer(buffer.put());
  if (FAILED(result)) return com_error(result);
  if (!buffer) return null_object_error();
  BYTE* data = nullptr;
  DWORD length = 0;
  result = buffer->Lock(&data, nullptr, &length);
  if (FAILED(result)) return com_error(result);
  std::vector<std::uint8_t> bytes;
  if (data != nullptr) bytes.assign(data, data + length);
  result = buffer->Unlock();
  if (FAILED(result)) return com_error(result);
  return bytes;
}

class MfTransform final : public EncoderTransform {
 public:
  MfTransform(const MfFunctions& functions, ComPtr<IMFActivate> activation,
              ComPtr<IMFTransform> transform)
      : functions_(functions),
        activation_(std::move(activation)),
        transform_(std::move(transform)) {}
  ~MfTransform() override {
    codec_api_.reset();
    events_.reset();
    attributes_.reset();
    transform_.reset();
    // Ends what the activation made for the transform (a hardware encoder's device session).
    activation_->ShutdownObject();
  }
  MfTransform(const MfTransform&) = delete;
  MfTransform& operator=(const MfTransform&) = delete;

  SystemStatus open_attributes() override {
    const HRESULT result = transform_->GetAttributes(attributes_.put());
    if (FAILED(result)) return com_error(result);
    if (!attributes_) return null_object_error();
    return {};
  }

  std::optional<std::uint32_t> async_attribute() override {
    UINT32 value = 0;
    if (!attributes_ || FAILED(attributes_->GetUINT32(MF_TRANSFORM_ASYNC, &value))) {
      return std::nullopt;
    }
    return value;
  }

  SystemStatus set_async_unlock() override { return set_attribute(MF_TRANSFORM_ASYNC_UNLOCK); }
  SystemStatus set_low_latency() override { return set_attribute(MF_LOW_LATENCY); }

  CodecApi* codec_api() override {
    if (!codec_api_looked_up_) {
      codec_api_looked_up_ = true;
      ComPtr<ICodecAPI> api;
      // IID_ICodecAPI (strmiids): __uuidof has nothing to link against with MinGW.
      if (SUCCEEDED(transform_.query(IID_ICodecAPI, api)) && api) {
        codec_api_ = std::make_unique<MfCodecApi>(std::move(api));
      }
    }
    return codec_api_.get();
  }

  SystemResult<std::unique_ptr<MediaType>> available_output_type(std::uint32_t index) override {
    ComPtr<IMFMediaType> type;
    const HRESULT result = transform_->GetOutputAvailableType(0, index, type.put());
    if (FAILED(result)) return com_error(result);
    if (!type) return null_object_error();
    return std::unique_ptr<MediaType>(std::make_unique<MfMediaType>(std::move(type)));
  }

  SystemStatus set_output_type(const MediaType& type) override {
    const auto* mf_type = dynamic_cast<const MfMediaType*>(&type);
    if (mf_type == nullptr) return com_error(E_INVALIDARG);
    const HRESULT result = transform_->SetOutputType(0, mf_type->get(), 0);
    if (FAILED(result)) return com_error(result);
    return {};
  }

  SystemStatus set_input_type(const MediaType& type) override {
    const auto* mf_type = dynamic_cast<const MfMediaType*>(&type);
    if (mf_type == nullptr) return com_error(E_INVALIDARG);
    const HRESULT result = transform_->SetInputType(0, mf_type->get(), 0);
    if (FAILED(result)) return com_error(result);
    return {};
  }

  SystemResult<OutputStreamInfo> output_stream_info() override {
    MFT_OUTPUT_STREAM_INFO info{};
    const HRESULT result = transform_->GetOutputStreamInfo(0, &info);
    if (FAILED(result)) return com_error(result);
    provides_samples_ = (info.dwFlags & MFT_OUTPUT_STREAM_PROVIDES_SAMPLES) != 0;
    return OutputStreamInfo{info.cbSize, info.dwFlags};
  }

  SystemStatus open_event_generator() override {
    const HRESULT result = transform_.query(IID_IMFMediaEventGenerator, events_);
    if (FAILED(result)) return com_error(result);
    if (!events_) return null_object_error();
    return {};
  }

  bool is_hardware() const override { return true; }

  SystemStatus send_message(TransformMessage message) override {
    const HRESULT result = transform_->ProcessMessage(message_type(message), 0);
    if (FAILED(result)) return com_error(result);
    return {};
  }

  SystemResult<std::optional<TransformEvent>> next_event() override {
    if (!events_) return com_error(MF_E_NOT_INITIALIZED);
    ComPtr<IMFMediaEvent> event;
    const HRESULT result = events_->GetEvent(MF_EVENT_FLAG_NO_WAIT, event.put());
    if (result == MF_E_NO_EVENTS_AVAILABLE) return std::optional<TransformEvent>();
    if (FAILED(result)) return com_error(result);
    if (!event) return null_object_error();
    TransformEvent out;
    HRESULT status = S_OK;
    if (const HRESULT read = event->GetStatus(&status); FAILED(read)) {
      out.status_read_error = com_error(read);
    } else if (FAILED(status)) {
      out.failure = com_error(status);
    }
    MediaEventType type = MEUnknown;
    if (const HRESULT read = event->GetType(&type); FAILED(read)) {
      out.type_read_error = com_error(read);
    } else {
      out.type = static_cast<std::uint32_t>(type);
    }
    return std::optional<TransformEvent>(std::move(out));
  }

  SystemResult<std::unique_ptr<InputSample>, StepFailure> create_input_sample(
      std::uint32_t width, std::uint32_t height) override {
    ComPtr<IMFMediaBuffer> buffer;
    HRESULT result = functions_.create_2d_media_buffer(width, height, MFVideoFormat_NV12.Data1,
                                                       FALSE, buffer.put());
    if (FAILED(result)) return step_failure("MFCreate2DMediaBuffer", result);
    if (!buffer) return step_failure("MFCreate2DMediaBuffer", E_POINTER);
    ComPtr<IMF2DBuffer> buffer_2d;
    result = buffer.query(IID_IMF2DBuffer, buffer_2d);
    if (FAILED(result)) return step_failure("cast IMF2DBuffer", result);
    if (!buffer_2d) return step_failure("cast IMF2DBuffer", E_POINTER);
    BYTE* data = nullptr;
    LONG pitch = 0;
    result = buffer_2d->Lock2D(&data, &pitch);
    if (FAILED(result)) return step_failure("Lock2D", result);
    // A bottom-up buffer (negative pitch) cannot take the rows top to bottom.
    if (pitch < 0) {
      buffer_2d->Unlock2D();
      return step_failure("Lock2D", E_UNEXPECTED);
    }
    return std::unique_ptr<InputSample>(std::make_unique<MfInputSample>(
        functions_, std::move(buffer), std::move(buffer_2d), data, pitch, width, height));
  }

  SystemStatus process_input(std::unique_ptr<InputSample> sample) override {
    auto* picture = dynamic_cast<MfInputSample*>(sample.get());
    if (picture == nullptr || picture->sample() == nullptr) return com_error(E_INVALIDARG);
    const HRESULT result = transform_->ProcessInput(0, picture->sample(), 0);
    if (FAILED(result)) return com_error(result);
    return {};
  }

  OutputResult process_output(std::uint32_t buffer_size) override {
    OutputResult out;
    ComPtr<IMFSample> given;
    if (!provides_samples_) {
      ComPtr<IMFMediaBuffer> buffer;
      HRESULT result = functions_.create_memory_buffer(buffer_size, buffer.put());
      if (SUCCEEDED(result)) result = functions_.create_sample(given.put());
      if (SUCCEEDED(result)) result = given->AddBuffer(buffer.get());
      if (FAILED(result)) return failed("", result);
    }
    MFT_OUTPUT_DATA_BUFFER data{};
    data.dwStreamID = 0;
    data.pSample = given.get();
    DWORD status = 0;
    const HRESULT result = transform_->ProcessOutput(0, 1, &data, &status);
    if (data.pEvents != nullptr) data.pEvents->Release();
    // The sample is ours either way: the one we gave, or a new reference from the transform.
    ComPtr<IMFSample> produced;
    if (data.pSample != nullptr && data.pSample != given.get()) {
      produced = ComPtr<IMFSample>(data.pSample);
    } else if (data.pSample != nullptr) {
      produced = std::move(given);
    }
    if (result == MF_E_TRANSFORM_STREAM_CHANGE ||
        (SUCCEEDED(result) && (data.dwStatus & MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE) != 0)) {
      out.kind = OutputResult::Kind::StreamChanged;
      return out;
    }
    if (FAILED(result)) return failed("ProcessOutput", result);
    if (!produced) {
      out.kind = OutputResult::Kind::NoSample;
      return out;
    }
    LONGLONG time = 0;
    if (const HRESULT read = produced->GetSampleTime(&time); FAILED(read)) {
      return failed("GetSampleTime", read);
    }
    out.sample.sample_time = time;
    UINT64 decode_time = 0;
    if (SUCCEEDED(produced->GetUINT64(MFSampleExtension_DecodeTimestamp, &decode_time))) {
      out.sample.decode_time = static_cast<std::int64_t>(decode_time);
    }
    UINT32 clean_point = 0;
    out.sample.key_frame =
        SUCCEEDED(produced->GetUINT32(MFSampleExtension_CleanPoint, &clean_point)) &&
        clean_point != 0;
    auto bytes = sample_bytes(produced.get());
    if (!bytes.ok()) return failed("", bytes.error());
    out.sample.bytes = std::move(bytes.value());
    out.kind = OutputResult::Kind::Sample;
    return out;
  }

 private:
  SystemStatus set_attribute(const GUID& key) {
    if (!attributes_) return com_error(MF_E_NOT_INITIALIZED);
    const HRESULT result = attributes_->SetUINT32(key, 1);
    if (FAILED(result)) return com_error(result);
    return {};
  }

  static OutputResult failed(const char* step, HRESULT result) {
    return failed(step, com_error(result));
  }
  static OutputResult failed(const char* step, SystemError error) {
    OutputResult out;
    out.kind = OutputResult::Kind::Failed;
    out.failure = StepFailure{step, std::move(error)};
    return out;
  }

  const MfFunctions& functions_;
  ComPtr<IMFActivate> activation_;
  ComPtr<IMFTransform> transform_;
  ComPtr<IMFAttributes> attributes_;
  ComPtr<IMFMediaEventGenerator> events_;
  std::unique_ptr<MfCodecApi> codec_api_;
  bool codec_api_looked_up_ = false;
  bool provides_samples_ = false;
};

class MfActivation final : public EncoderActivation {
 public:
  MfActivation(const MfFunctions& functions, ComPtr<IMFActivate> activation)
      : functions_(functions), activation_(std::move(activation)) {}

  std::optional<std::string> friendly_name() override {
    wchar_t* name = nullptr;
    UINT32 length = 0;
    if (FAILED(activation_->GetAllocatedString(MFT_FRIENDLY_NAME_Attribute, &name, &length)) ||
        name == nullptr) {
      return std::nullopt;
    }
    std::string text = wide_to_utf8(std::wstring_view(name, length));
    CoTaskMemFree(name);
    if (text.empty()) return std::nullopt;
    return text;
  }

  SystemStatus set_async_unlock() override {
    const HRESULT result = activation_->SetUINT32(MF_TRANSFORM_ASYNC_UNLOCK, 1);
    if (FAILED(result)) return com_error(result);
    return {};
  }

  SystemResult<std::unique_ptr<EncoderTransform>> activate() override {
    ComPtr<IMFTransform> transform;
    const HRESULT result = activation_->ActivateObject(IID_IMFTransform, transform.put_void());
    if (FAILED(result)) return com_error(result);
    if (!transform) return null_object_error();
    return std::unique_ptr<EncoderTransform>(std::make_unique<MfTransform>(
        functions_, ComPtr<IMFActivate>::share(activation_.get()), std::move(transform)));
  }

 private:
  const MfFunctions& functions_;
  ComPtr<IMFActivate> activation_;
};

}  // namespace

std::unique_ptr<EncoderActivation> make_mf_activation(const MfFunctions& functions,
                                                      ComPtr<IMFActivate> activation) {
  return std::make_unique<MfActivation>(functions, std::move(activation));
}

}  // namespace vantorine::platform::windows
