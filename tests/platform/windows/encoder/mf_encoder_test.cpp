// The Media Foundation encoder binding. On this system: the hardware enumeration and the probe
// in the backend's words when no encoder is found. Against a scripted transform (a COM object
// with Media Foundation's own attribute stores, media types, samples and event queue behind
// it): the search configures it as the encoder path asks, a picture goes in through a
// two-dimensional buffer and comes out as a sample, a forced key frame, a stream change and a
// failed output, and every reference taken is given back.

#include <gtest/gtest.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mftransform.h>
#include <strmif.h>

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "hevc_engine/create_hevc_mft.h"
#include "hevc_engine/hardware_probe.h"
#include "native/system_services.h"
#include "platform/doubles/fake_clock.h"
#include "platform/encoder_transform.h"
#include "platform/windows/encoder/mf_encoder_transform.h"
#include "platform/windows/encoder/mf_media_type.h"
#include "platform/windows/system/com_ptr.h"

namespace vantorine::testing {
namespace {

using platform::CodecProperty;
using platform::OutputResult;
using platform::TransformMessage;
using platform::windows::ComPtr;

const std::string kNoEncoder = "所有硬件 HEVC MFT 初始化失败: ";

const GUID kLowLatencyMode = {
    0x9c27891a, 0xed7a, 0x40e1, {0x88, 0xe8, 0xb2, 0x27, 0x27, 0xa0, 0x24, 0xee}};
const GUID kCommonRealTime = {
    0x143a0ff6, 0xa131, 0x43da, {0xb8, 0x1e, 0x98, 0xfb, 0xb8, 0xec, 0x37, 0x8e}};
const GUID kDefaultBPictureCount = {
    0x8d390aac, 0xdc5c, 0x4200, {0xb5, 0x7f, 0x81, 0x4d, 0x04, 0xba, 0xba, 0xb2}};
const GUID kGopSize = {
    0x95f31b26, 0x95a4, 0x41aa, {0x93, 0x03, 0x24, 0x6a, 0x7f, 0xc6, 0xee, 0xf1}};
const GUID kForceKeyFrame = {
    0x398c1b98, 0x8353, 0x475a, {0x9e, 0xf2, 0x8f, 0x26, 0x5d, 0x26, 0x03, 0x45}};

// COM and Media Foundation for the test's thread, as on an encoder thread.
struct MediaThread {
  MediaThread() {
    EXPECT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    EXPECT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
  }
  ~MediaThread() {
    MFShutdown();
    CoUninitialize();
  }
};

std::vector<std::uint8_t> buffer_bytes(IMFSample* sample) {
  ComPtr<IMFMediaBuffer> buffer;
  EXPECT_EQ(sample->ConvertToContiguousBuffer(buffer.put()), S_OK);
  BYTE* data = nullptr;
  DWORD length = 0;
  EXPECT_EQ(buffer->Lock(&data, nullptr, &length), S_OK);
  std::vector<std::uint8_t> bytes(data, data + length);
  buffer->Unlock();
  return bytes;
}

// An asynchronous encoder transform whose answers the test scripts. It "encodes" a picture
// into the bytes "frame:" followed by the picture's first luma byte, with the input's time.
class ScriptedTransform final : public IMFTransform,
                                public IMFMediaEventGenerator,
                                public ICodecAPI {
 public:
  ScriptedTransform() {
    MFCreateAttributes(attributes.put(), 4);
    MFCreateEventQueue(events.put());
    attributes->SetUINT32(MF_TRANSFORM_ASYNC, 1);
  }
  ~ScriptedTransform() {
    if (events) events->Shutdown();
  }

  // Script.
  bool provides_samples = true;
  bool has_codec_api = true;
  std::set<GUID, bool (*)(const GUID&, const GUID&)> unsupported{
      [](const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) < 0; }};
  HRESULT next_output_failure = S_OK;
  bool next_output_changes_stream = false;

  // Record.
  ComPtr<IMFAttributes> attributes;
  ComPtr<IMFMediaEventQueue> events;
  ComPtr<IMFMediaType> output_type;
  ComPtr<IMFMediaType> input_type;
  std::vector<MFT_MESSAGE_TYPE> messages;
  std::vector<std::pair<GUID, VARIANT>> values;
  std::vector<std::vector<std::uint8_t>> inputs;
  std::vector<LONGLONG> input_times;
  std::vector<LONGLONG> input_durations;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IMFTransform) {
      *out = static_cast<IMFTransform*>(this);
    } else if (iid == IID_IMFMediaEventGenerator) {
      *out = static_cast<IMFMediaEventGenerator*>(this);
    } else if (iid == IID_ICodecAPI && has_codec_api) {
      *out = static_cast<ICodecAPI*>(this);
    } else {
      return E_NOINTERFACE;
    }
    ++references;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  // IMFTransform.
  HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD*, DWORD*, DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD, DWORD*, DWORD, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD, MFT_INPUT_STREAM_INFO*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream,
                                                MFT_OUTPUT_STREAM_INFO* info) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    *info = {};
    info->cbSize = 1000;
    info->dwFlags = provides_samples ? MFT_OUTPUT_STREAM_PROVIDES_SAMPLES : 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** out) override {
    *out = attributes.get();
    attributes->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD, IMFAttributes**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD, IMFAttributes**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD, DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  // One H.264 type, then HEVC.
  HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index,
                                                   IMFMediaType** out) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    if (index > 1) return MF_E_NO_MORE_TYPES;
    MFCreateMediaType(out);
    (*out)->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    (*out)->SetGUID(MF_MT_SUBTYPE, index == 0 ? MFVideoFormat_H264 : MFVideoFormat_HEVC);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInputType(DWORD, IMFMediaType* type, DWORD) override {
    if (!output_type) return MF_E_TRANSFORM_TYPE_NOT_SET;
    input_type = ComPtr<IMFMediaType>::share(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetOutputType(DWORD, IMFMediaType* type, DWORD) override {
    output_type = ComPtr<IMFMediaType>::share(type);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD, IMFMediaType**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD, IMFMediaEvent*) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR) override {
    messages.push_back(message);
    if (message == MFT_MESSAGE_NOTIFY_START_OF_STREAM) queue(METransformNeedInput);
    if (message == MFT_MESSAGE_COMMAND_DRAIN) queue(METransformDrainComplete);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD) override {
    if (stream != 0) return MF_E_INVALIDSTREAMNUMBER;
    LONGLONG time = 0;
    LONGLONG duration = 0;
    sample->GetSampleTime(&time);
    sample->GetSampleDuration(&duration);
    inputs.push_back(buffer_bytes(sample));
    input_times.push_back(time);
    input_durations.push_back(duration);
    const std::uint8_t first = inputs.back().empty() ? std::uint8_t{0} : inputs.back()[0];
    pending_.push_back(Output{time, first, key_next_});
    key_next_ = false;
    queue(METransformHaveOutput);
    queue(METransformNeedInput);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                          DWORD* status) override {
    *status = 0;
    if (count != 1) return E_INVALIDARG;
    if (next_output_changes_stream) {
      next_output_changes_stream = false;
      buffers[0].dwStatus = MFT_OUTPUT_DATA_BUFFER_FORMAT_CHANGE;
      return MF_E_TRANSFORM_STREAM_CHANGE;
    }
    if (FAILED(next_output_failure)) return std::exchange(next_output_failure, S_OK);
    if (pending_.empty()) return MF_E_TRANSFORM_NEED_MORE_INPUT;
    const Output output = pending_.front();
    pending_.pop_front();
    const std::string text = "frame:" + std::to_string(output.first_byte);
    IMFSample* sample = buffers[0].pSample;
    if (provides_samples) {
      if (sample != nullptr) return E_INVALIDARG;
      MFCreateSample(&sample);
      ComPtr<IMFMediaBuffer> buffer;
      MFCreateMemoryBuffer(static_cast<DWORD>(text.size()), buffer.put());
      sample->AddBuffer(buffer.get());
      buffers[0].pSample = sample;
    } else if (sample == nullptr) {
      return E_POINTER;
    }
    ComPtr<IMFMediaBuffer> buffer;
    sample->GetBufferByIndex(0, buffer.put());
    BYTE* data = nullptr;
    DWORD max_length = 0;
    buffer->Lock(&data, &max_length, nullptr);
    if (max_length < text.size()) {
      buffer->Unlock();
      return MF_E_BUFFERTOOSMALL;
    }
    std::memcpy(data, text.data(), text.size());
    buffer->Unlock();
    buffer->SetCurrentLength(static_cast<DWORD>(text.size()));
    sample->SetSampleTime(output.time);
    sample->SetUINT32(MFSampleExtension_CleanPoint, output.key ? 1 : 0);
    return S_OK;
  }

  // IMFMediaEventGenerator: Media Foundation's own queue.
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) override {
    return events->GetEvent(flags, event);
  }
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extended, HRESULT status,
                                       const PROPVARIANT* value) override {
    return events->QueueEventParamVar(type, extended, status, value);
  }

  // ICodecAPI.
  HRESULT STDMETHODCALLTYPE IsSupported(const GUID* api) override {
    return unsupported.count(*api) != 0 ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsModifiable(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetParameterRange(const GUID*, VARIANT*, VARIANT*, VARIANT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetParameterValues(const GUID*, VARIANT**, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetDefaultValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetValue(const GUID*, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValue(const GUID* api, VARIANT* value) override {
    values.emplace_back(*api, *value);
    if (*api == kForceKeyFrame && value->vt == VT_UI4 && value->ulVal == 1) key_next_ = true;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RegisterForEvent(const GUID*, LONG_PTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterForEvent(const GUID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllDefaults() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetValueWithNotify(const GUID*, VARIANT*, GUID**, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetAllDefaultsWithNotify(GUID**, ULONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettings(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetAllSettingsWithNotify(IStream*, GUID**, ULONG*) override {
    return E_NOTIMPL;
  }

  // The value last set for `api`; VT_EMPTY when none.
  VARIANT value_of(const GUID& api) const {
    VARIANT found;
    VariantInit(&found);
    for (const auto& [key, value] : values) {
      if (key == api) found = value;
    }
    return found;
  }

 private:
  struct Output {
    LONGLONG time;
    std::uint8_t first_byte;
    bool key;
  };
  void queue(MediaEventType type) { events->QueueEventParamVar(type, GUID_NULL, S_OK, nullptr); }
  std::deque<Output> pending_;
  bool key_next_ = false;
};

// The activation object of the scripted transform: its attributes are a real store.
class ScriptedActivation final : public IMFActivate {
 public:
  explicit ScriptedActivation(ScriptedTransform& transform, const wchar_t* name)
      : transform_(transform) {
    MFCreateAttributes(store.put(), 2);
    if (name != nullptr) store->SetString(MFT_FRIENDLY_NAME_Attribute, name);
  }

  ComPtr<IMFAttributes> store;
  HRESULT activation_failure = S_OK;
  int shutdowns = 0;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IMFAttributes && iid != IID_IMFActivate) {
      return E_NOINTERFACE;
    }
    *out = static_cast<IMFActivate*>(this);
    ++references;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** out) override {
    if (FAILED(activation_failure)) return activation_failure;
    return transform_.QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE ShutdownObject() override {
    ++shutdowns;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DetachObject() override { return E_NOTIMPL; }

#define FORWARD(method, params, args)                \
  HRESULT STDMETHODCALLTYPE method params override { \
    return store->method args;                       \
  }
  FORWARD(GetItem, (REFGUID k, PROPVARIANT* v), (k, v))
  FORWARD(GetItemType, (REFGUID k, MF_ATTRIBUTE_TYPE* t), (k, t))
  FORWARD(CompareItem, (REFGUID k, REFPROPVARIANT v, WINBOOL* r), (k, v, r))
  FORWARD(Compare, (IMFAttributes * t, MF_ATTRIBUTES_MATCH_TYPE m, WINBOOL* r), (t, m, r))
  FORWARD(GetUINT32, (REFGUID k, UINT32* v), (k, v))
  FORWARD(GetUINT64, (REFGUID k, UINT64* v), (k, v))
  FORWARD(GetDouble, (REFGUID k, double* v), (k, v))
  FORWARD(GetGUID, (REFGUID k, GUID* v), (k, v))
  FORWARD(GetStringLength, (REFGUID k, UINT32* v), (k, v))
  FORWARD(GetString, (REFGUID k, LPWSTR v, UINT32 s, UINT32* l), (k, v, s, l))
  FORWARD(GetAllocatedString, (REFGUID k, LPWSTR* v, UINT32* l), (k, v, l))
  FORWARD(GetBlobSize, (REFGUID k, UINT32* v), (k, v))
  FORWARD(GetBlob, (REFGUID k, UINT8* v, UINT32 s, UINT32* l), (k, v, s, l))
  FORWARD(GetAllocatedBlob, (REFGUID k, UINT8** v, UINT32* l), (k, v, l))
  FORWARD(GetUnknown, (REFGUID k, REFIID i, LPVOID* v), (k, i, v))
  FORWARD(SetItem, (REFGUID k, REFPROPVARIANT v), (k, v))
  FORWARD(DeleteItem, (REFGUID k), (k))
  FORWARD(DeleteAllItems, (), ())
  FORWARD(SetUINT32, (REFGUID k, UINT32 v), (k, v))
  FORWARD(SetUINT64, (REFGUID k, UINT64 v), (k, v))
  FORWARD(SetDouble, (REFGUID k, double v), (k, v))
  FORWARD(SetGUID, (REFGUID k, REFGUID v), (k, v))
  FORWARD(SetString, (REFGUID k, LPCWSTR v), (k, v))
  FORWARD(SetBlob, (REFGUID k, const UINT8* v, UINT32 s), (k, v, s))
  FORWARD(SetUnknown, (REFGUID k, IUnknown* v), (k, v))
  FORWARD(LockStore, (), ())
  FORWARD(UnlockStore, (), ())
  FORWARD(GetCount, (UINT32 * c), (c))
  FORWARD(GetItemByIndex, (UINT32 i, GUID* k, PROPVARIANT* v), (i, k, v))
  FORWARD(CopyAllItems, (IMFAttributes * d), (d))
#undef FORWARD

 private:
  ScriptedTransform& transform_;
};

// An encoder platform that finds the scripted transforms and makes Media Foundation's own
// media types.
class ScriptedPlatform final : public platform::EncoderPlatform {
 public:
  std::vector<ScriptedActivation*> found;

  platform::SystemStatus initialize_com() override { return {}; }
  void uninitialize_com() override {}
  platform::SystemStatus start_media() override { return {}; }
  void shutdown_media() override {}
  platform::SystemResult<platform::EncoderActivations> enumerate_video_encoders(
      std::optional<std::uint64_t> adapter) override {
    platform::EncoderActivations activations;
    if (adapter) return activations;
    for (ScriptedActivation* activation : found) {
      activations.push_back(platform::windows::make_mf_activation(
          platform::windows::media_foundation().functions, ComPtr<IMFActivate>::share(activation)));
    }
    return activations;
  }
  std::vector<platform::GraphicsAdapter> graphics_adapters() override { return {}; }
  platform::SystemResult<std::unique_ptr<platform::MediaType>> create_media_type() override {
    return platform::windows::create_mf_media_type(platform::windows::media_foundation().functions);
  }
};

UINT32 uint32_of(IMFAttributes* attributes, const GUID& key) {
  UINT32 value = 0xFFFFFFFF;
  attributes->GetUINT32(key, &value);
  return value;
}
UINT64 uint64_of(IMFAttributes* attributes, const GUID& key) {
  UINT64 value = 0;
  attributes->GetUINT64(key, &value);
  return value;
}
GUID guid_of(IMFAttributes* attributes, const GUID& key) {
  GUID value = GUID_NULL;
  attributes->GetGUID(key, &value);
  return value;
}

struct Search {
  MediaThread media;
  ScriptedTransform transform;
  ScriptedActivation activation{transform, L"Scripted HEVC Encoder MFT"};
  ScriptedPlatform platform;
  platform::FakeClock clock;

  Search() { platform.found.push_back(&activation); }
  Result<MftEncoder> run(std::uint32_t fps = 30) {
    return create_hevc_mft(platform, clock, 640, 360, fps, 1'000'000, EncoderGpu::Auto);
  }
};

TEST(MfEncoderSystem, FindsNoHardwareEncoderHereAndTheProbeSaysSoInTheBackendsWords) {
  MediaThread media;
  auto found = platform::system_encoder_platform().enumerate_video_encoders(std::nullopt);
  ASSERT_TRUE(found.ok()) << platform::system_error_text(found.error());
  if (!found->empty()) GTEST_SKIP() << "this system has a hardware video encoder";
  for (const EncoderGpu choice : {EncoderGpu::Auto, EncoderGpu::Nvidia, EncoderGpu::Intel}) {
    auto probed = system_hardware_probe()(choice);
    ASSERT_FALSE(probed.ok());
    EXPECT_EQ(probed.error_text(), kNoEncoder);
  }
}

TEST(MfEncoderTransform, SearchConfiguresTheTransformAsTheEncoderPathAsks) {
  Search s;
  auto encoder = s.run(30);
  ASSERT_TRUE(encoder.ok()) << encoder.error_text();
  EXPECT_EQ(encoder->description, "Scripted HEVC Encoder MFT");
  EXPECT_TRUE(encoder->provides_samples);
  EXPECT_EQ(encoder->output_buffer_size, 4096u);
  EXPECT_EQ(uint32_of(s.activation.store.get(), MF_TRANSFORM_ASYNC_UNLOCK), 1u);
  EXPECT_EQ(uint32_of(s.transform.attributes.get(), MF_TRANSFORM_ASYNC_UNLOCK), 1u);
  EXPECT_EQ(uint32_of(s.transform.attributes.get(), MF_LOW_LATENCY), 1u);

  // The available HEVC type (the second one offered), configured.
  IMFMediaType* out = s.transform.output_type.get();
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(guid_of(out, MF_MT_SUBTYPE), MFVideoFormat_HEVC);
  EXPECT_EQ(uint32_of(out, MF_MT_AVG_BITRATE), 1'000'000u);
  EXPECT_EQ(uint64_of(out, MF_MT_FRAME_SIZE), (UINT64{640} << 32) | 360);
  EXPECT_EQ(uint64_of(out, MF_MT_FRAME_RATE), (UINT64{30} << 32) | 1);
  EXPECT_EQ(uint32_of(out, MF_MT_INTERLACE_MODE), 2u);
  EXPECT_EQ(uint32_of(out, MF_MT_MPEG2_PROFILE), 1u);
  EXPECT_EQ(uint32_of(out, MF_MT_MAX_KEYFRAME_SPACING), 30u);
  // The stream says how its colours are coded: BT.709, studio range, as both conversions to
  // NV12 make them.
  EXPECT_EQ(uint32_of(out, MF_MT_YUV_MATRIX), UINT32{MFVideoTransferMatrix_BT709});
  EXPECT_EQ(uint32_of(out, MF_MT_VIDEO_NOMINAL_RANGE), UINT32{MFNominalRange_16_235});
  EXPECT_EQ(uint32_of(out, MF_MT_VIDEO_PRIMARIES), UINT32{MFVideoPrimaries_BT709});
  EXPECT_EQ(uint32_of(out, MF_MT_TRANSFER_FUNCTION), UINT32{MFVideoTransFunc_709});
  IMFMediaType* in = s.transform.input_type.get();
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(guid_of(in, MF_MT_MAJOR_TYPE), MFMediaType_Video);
  EXPECT_EQ(guid_of(in, MF_MT_SUBTYPE), MFVideoFormat_NV12);
  EXPECT_EQ(uint64_of(in, MF_MT_FRAME_SIZE), (UINT64{640} << 32) | 360);
  EXPECT_EQ(uint64_of(in, MF_MT_FRAME_RATE), (UINT64{30} << 32) | 1);
  EXPECT_EQ(uint32_of(in, MF_MT_INTERLACE_MODE), 2u);

  // The codec properties with the variant types the encoders take.
  const VARIANT low_latency = s.transform.value_of(kLowLatencyMode);
  EXPECT_EQ(low_latency.vt, VT_BOOL);
  EXPECT_EQ(low_latency.boolVal, VARIANT_TRUE);
  const VARIANT real_time = s.transform.value_of(kCommonRealTime);
  EXPECT_EQ(real_time.vt, VT_BOOL);
  EXPECT_EQ(real_time.boolVal, VARIANT_TRUE);
  const VARIANT b_pictures = s.transform.value_of(kDefaultBPictureCount);
  EXPECT_EQ(b_pictures.vt, VT_UI4);
  EXPECT_EQ(b_pictures.ulVal, 0u);
  const VARIANT gop = s.transform.value_of(kGopSize);
  EXPECT_EQ(gop.vt, VT_UI4);
  EXPECT_EQ(gop.ulVal, 30u);

  // Dropping the encoder shuts the transform down and gives every reference back.
  encoder = make_error("dropped");
  EXPECT_EQ(s.activation.shutdowns, 1);
  EXPECT_EQ(s.activation.references, 1u);
  s.transform.output_type.reset();
  s.transform.input_type.reset();
  EXPECT_EQ(s.transform.references, 1u);
}

TEST(MfEncoderTransform, AsynchronousAttributeAndCodecInterfaceAreReadFromTheTransform) {
  {
    Search s;
    s.transform.attributes->DeleteItem(MF_TRANSFORM_ASYNC);
    auto encoder = s.run();
    ASSERT_FALSE(encoder.ok());
    EXPECT_EQ(encoder.error_text(), kNoEncoder + "Scripted HEVC Encoder MFT: 不是异步 MFT");
  }
  {
    Search s;
    s.transform.attributes->SetUINT32(MF_TRANSFORM_ASYNC, 0);
    EXPECT_EQ(s.run().error_text(), kNoEncoder + "Scripted HEVC Encoder MFT: 不是异步 MFT");
  }
  {
    Search s;
    s.transform.has_codec_api = false;
    auto encoder = s.run();
    ASSERT_TRUE(encoder.ok()) << encoder.error_text();
    EXPECT_EQ(encoder->codec_api, nullptr);
    EXPECT_TRUE(s.transform.values.empty());
  }
  {
    // An unsupported property is skipped, the others still set.
    Search s;
    s.transform.unsupported.insert(kCommonRealTime);
    ASSERT_TRUE(s.run().ok());
    EXPECT_EQ(s.transform.value_of(kCommonRealTime).vt, VT_EMPTY);
    EXPECT_EQ(s.transform.value_of(kGopSize).vt, VT_UI4);
  }
  {
    Search s;
    s.activation.activation_failure = E_ACCESSDENIED;
    auto encoder = s.run();
    ASSERT_FALSE(encoder.ok());
    EXPECT_EQ(
        encoder.error_text().rfind(kNoEncoder + "Scripted HEVC Encoder MFT: ActivateObject: ", 0),
        0u)
        << encoder.error_text();
    EXPECT_NE(encoder.error_text().find("(0x80070005)"), std::string::npos);
  }
}

// Writes an NV12 picture of `w` x `h` whose luma rows start with `first` into `sample`.
void write_picture(platform::InputSample& sample, std::uint8_t first) {
  for (std::uint32_t row = 0; row < sample.height() * 3 / 2; ++row) {
    std::uint8_t* line = sample.data() + std::size_t{row} * sample.pitch();
    for (std::uint32_t x = 0; x < sample.width(); ++x) {
      line[x] = static_cast<std::uint8_t>(row == 0 && x == 0 ? first : row + x);
    }
  }
}

platform::TransformEvent next_event(platform::EncoderTransform& transform) {
  auto event = transform.next_event();
  EXPECT_TRUE(event.ok());
  EXPECT_TRUE(event.ok() && event->has_value());
  if (!event.ok() || !event->has_value()) return {};
  return **event;
}

TEST(MfEncoderTransform, APictureGoesInThroughATwoDimensionalBufferAndComesOutAsASample) {
  for (const bool provides : {true, false}) {
    SCOPED_TRACE(provides ? "transform's samples" : "caller's samples");
    Search s;
    s.transform.provides_samples = provides;
    auto encoder = s.run(30);
    ASSERT_TRUE(encoder.ok()) << encoder.error_text();
    platform::EncoderTransform& transform = *encoder->transform;
    ASSERT_TRUE(transform.send_message(TransformMessage::BeginStreaming).ok());
    ASSERT_TRUE(transform.send_message(TransformMessage::StartOfStream).ok());
    EXPECT_EQ(next_event(transform).type, platform::kEventNeedInput);
    auto nothing = transform.next_event();
    ASSERT_TRUE(nothing.ok());
    EXPECT_FALSE(nothing->has_value());

    for (std::uint8_t frame = 0; frame < 3; ++frame) {
      if (frame == 1) {
        ASSERT_NE(encoder->codec_api, nullptr);
        ASSERT_TRUE(encoder->codec_api->set_value(CodecProperty::ForceKeyFrame, 1).ok());
      }
      auto created = transform.create_input_sample(640, 360);
      ASSERT_TRUE(created.ok()) << platform::step_failure_text(created.error());
      ASSERT_GE((*created)->pitch(), 640u);
      write_picture(**created, static_cast<std::uint8_t>(40 + frame));
      ASSERT_TRUE((*created)->finish(frame * 333'333, 333'333).ok());
      ASSERT_TRUE(transform.process_input(std::move(created.value())).ok());
      EXPECT_EQ(next_event(transform).type, platform::kEventHaveOutput);
      const OutputResult output = transform.process_output(encoder->output_buffer_size);
      ASSERT_EQ(output.kind, OutputResult::Kind::Sample)
          << platform::step_failure_text(output.failure);
      const std::string text(output.sample.bytes.begin(), output.sample.bytes.end());
      EXPECT_EQ(text, "frame:" + std::to_string(40 + frame));
      EXPECT_EQ(output.sample.sample_time, frame * 333'333);
      EXPECT_FALSE(output.sample.decode_time.has_value());
      EXPECT_EQ(output.sample.key_frame, frame == 1);
      EXPECT_EQ(next_event(transform).type, platform::kEventNeedInput);
    }
    // The transform got the packed picture: W x H x 3/2 bytes, the rows as written.
    ASSERT_EQ(s.transform.inputs.size(), 3u);
    const auto& first = s.transform.inputs[0];
    ASSERT_EQ(first.size(), std::size_t{640} * 360 * 3 / 2);
    EXPECT_EQ(first[0], 40);
    EXPECT_EQ(first[640 + 5], static_cast<std::uint8_t>(1 + 5));
    EXPECT_EQ(first[std::size_t{640} * 360 + 7], static_cast<std::uint8_t>(360 + 7));
    EXPECT_EQ(s.transform.input_durations[2], 333'333);

    ASSERT_TRUE(transform.send_message(TransformMessage::Drain).ok());
    EXPECT_EQ(next_event(transform).type, platform::kEventDrainComplete);
  }
}

TEST(MfEncoderTransform, StreamChangeAndFailedOutputAreToldApart) {
  Search s;
  auto encoder = s.run();
  ASSERT_TRUE(encoder.ok());
  platform::EncoderTransform& transform = *encoder->transform;
  s.transform.next_output_changes_stream = true;
  EXPECT_EQ(transform.process_output(4096).kind, OutputResult::Kind::StreamChanged);
  s.transform.next_output_failure = E_UNEXPECTED;
  const OutputResult failed = transform.process_output(4096);
  ASSERT_EQ(failed.kind, OutputResult::Kind::Failed);
  EXPECT_EQ(failed.failure.step, "ProcessOutput");
  EXPECT_EQ(failed.failure.error.code, 0x8000FFFFu);
  // A sample abandoned before it was handed over leaves nothing locked behind.
  auto abandoned = transform.create_input_sample(640, 360);
  ASSERT_TRUE(abandoned.ok());
  abandoned = platform::StepFailure{};
  EXPECT_TRUE(s.transform.inputs.empty());
}

}  // namespace
}  // namespace vantorine::testing
