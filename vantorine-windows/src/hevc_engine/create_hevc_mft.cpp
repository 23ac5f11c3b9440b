/*
 * Picks and configures one hardware HEVC encoder transform. create_hevc_mft enumerates encoder
 * activations and ranks them; unless Intel is chosen, it puts NVIDIA adapter-bound candidates at
 * the front with score 0. It then stable-sorts the list by score and hands each candidate in turn
 * to configure_candidate until one succeeds. configure_candidate activates the transform, requires
 * it to be asynchronous, applies the low-latency codec properties, sets the HEVC output type
 * before the NV12 input type, and packs everything into an MftEncoder. Failure texts of earlier
 * candidates go into the chosen encoder's description, or into the final error when none succeeds.
 */
#include "hevc_engine/create_hevc_mft.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "hevc_engine/mft_candidates.h"
#include "platform/diagnostics.h"

namespace vantorine {
namespace {

using platform::CodecProperty;
using platform::MediaKey;
using platform::system_error_text;
using platform::SystemError;
namespace media_value = platform::media_value;

// A call that reports success but hands back no object fails its step with this.
const SystemError kNoObject{0x80004003, "Invalid pointer"};

// Adapters beyond this index are not looked at.
constexpr std::size_t kMaxAdapters = 16;
// Available output types beyond this index are not looked at.
constexpr std::uint32_t kMaxOutputTypeIndex = 23;

// The size, rate and bitrate every candidate is configured with; built once in create_hevc_mft and
// passed unchanged to each attempt.
struct EncoderRequest {
  std::uint32_t width;
  std::uint32_t height;
  std::uint32_t fps;
  std::uint32_t bitrate;
};

// Prefixes the step name, so a text reads "ActivateObject: {system error text}"; these texts end
// up in the joined list of candidate failures.
Error step_error(const char* step, const SystemError& error) {
  return make_error(std::string(step) + ": " + system_error_text(error));
}

// Sets one attribute; the failure text is "{step}: {system error text}".
std::optional<Error> set_attribute(platform::MediaType& type, MediaKey key, std::uint64_t value,
                                   const char* step) {
  if (auto status = type.set(key, value); !status) return step_error(step, status.error());
  return std::nullopt;
}

std::optional<Error> apply_low_latency_properties(platform::CodecApi& codec_api,
                                                  std::uint32_t fps) {
  // GopSize takes fps, so at 30 fps a group of pictures spans 30 frames, one second; the B picture
  // count is forced to zero.
  const std::pair<CodecProperty, std::uint32_t> properties[] = {
      {CodecProperty::LowLatencyMode, 1},
      {CodecProperty::CommonRealTime, 1},
      {CodecProperty::DefaultBPictureCount, 0},
      {CodecProperty::GopSize, fps},
  };
  for (const auto& [property, value] : properties) {
    // A failed or false support query skips the property silently; only a failed set ends the
    // candidate, and that error names the property by its identifier.
    auto supported = codec_api.is_supported(property);
    if (!supported || !*supported) continue;
    if (auto status = codec_api.set_value(property, value); !status) {
      return make_error("低延迟编码属性 " + codec_property_id(property) + ": " +
                        system_error_text(status.error()));
    }
  }
  return std::nullopt;
}

// Prefers one of the transform's own available output types whose subtype is HEVC, scanning
// indices 0 to 23 and stopping at the first failed or empty entry. Otherwise it builds a fresh
// type with only the major type and subtype set. In both cases configure_output_type fills in the
// rest.
Result<std::unique_ptr<platform::MediaType>> hevc_output_type(
    platform::EncoderPlatform& platform, platform::EncoderTransform& transform) {
  for (std::uint32_t index = 0; index <= kMaxOutputTypeIndex; ++index) {
    auto type = transform.available_output_type(index);
    if (!type || !*type) break;
    if ((*type)->get(MediaKey::Subtype) == media_value::Hevc) return std::move(*type);
  }
  // Reached when no HEVC entry was found, including when index 0 already fails.
  auto created = platform.create_media_type();
  if (!created) return step_error("MFCreateMediaType(输出)", created.error());
  if (!*created) return step_error("MFCreateMediaType(输出)", kNoObject);
  auto type = std::move(*created);
  if (auto error = set_attribute(*type, MediaKey::MajorType, media_value::Video, "out major")) {
    return *error;
  }
  if (auto error = set_attribute(*type, MediaKey::Subtype, media_value::Hevc, "out HEVC")) {
    return *error;
  }
  return type;
}

std::optional<Error> configure_output_type(platform::MediaType& type,
                                           const EncoderRequest& request) {
  // Both values pack two 32-bit numbers into one 64-bit attribute; the frame rate is fps over 1,
  // for example 30/1.
  const std::uint64_t frame_size = platform::pack_u32_pair(request.width, request.height);
  const std::uint64_t frame_rate = platform::pack_u32_pair(request.fps, 1);
  const std::tuple<MediaKey, std::uint64_t, const char*> steps[] = {
      {MediaKey::AvgBitrate, request.bitrate, "AVG_BITRATE"},
      {MediaKey::FrameSize, frame_size, "FRAME_SIZE"},
      {MediaKey::FrameRate, frame_rate, "FRAME_RATE"},
      {MediaKey::InterlaceMode, media_value::Progressive, "INTERLACE"},
      {MediaKey::Profile, media_value::HevcMainProfile, "PROFILE"},
      {MediaKey::MaxKeyframeSpacing, request.fps, "KEYFRAME_SPACING"},
      // The colours the pictures carry, as both conversions to NV12 make them: BT.709 matrix,
      // primaries and transfer, studio range. Written into the stream, they keep a decoder
      // from guessing.
      {MediaKey::YuvMatrix, media_value::Bt709, "YUV_MATRIX"},
      {MediaKey::NominalRange, media_value::StudioRange, "NOMINAL_RANGE"},
      {MediaKey::VideoPrimaries, media_value::Bt709, "VIDEO_PRIMARIES"},
      {MediaKey::TransferFunction, media_value::Bt709, "TRANSFER_FUNCTION"},
  };
  // The first attribute that fails stops the loop: later attributes stay unset and the error names
  // only that step.
  for (const auto& [key, value, step] : steps) {
    if (auto error = set_attribute(type, key, value, step)) return error;
  }
  return std::nullopt;
}

// Builds a fresh NV12 input type with the same size and rate as the output and gives it to the
// transform. The local type object is destroyed when this returns, whatever the outcome.
std::optional<Error> set_nv12_input_type(platform::EncoderPlatform& platform,
                                         platform::EncoderTransform& transform,
                                         const EncoderRequest& request) {
  auto created = platform.create_media_type();
  if (!created) return step_error("MFCreateMediaType(输入)", created.error());
  if (!*created) return step_error("MFCreateMediaType(输入)", kNoObject);
  auto& type = **created;
  const std::tuple<MediaKey, std::uint64_t, const char*> steps[] = {
      {MediaKey::MajorType, media_value::Video, "SetGUID(MAJOR)"},
      {MediaKey::Subtype, media_value::Nv12, "SetGUID(NV12)"},
      {MediaKey::InterlaceMode, media_value::Progressive, "SetUINT32(INTERLACE)"},
      {MediaKey::FrameSize, platform::pack_u32_pair(request.width, request.height),
       "SetUINT64(FRAME_SIZE)"},
      {MediaKey::FrameRate, platform::pack_u32_pair(request.fps, 1), "SetUINT64(FRAME_RATE)"},
  };
  for (const auto& [key, value, step] : steps) {
    if (auto error = set_attribute(type, key, value, step)) return error;
  }
  if (auto status = transform.set_input_type(type); !status) {
    return step_error("SetInputType(NV12 系统内存)", status.error());
  }
  return std::nullopt;
}

// The per-candidate steps, in order; the first failure ends the candidate. Everything the
// candidate activated is released when this returns with an error.
Result<MftEncoder> configure_candidate(platform::EncoderPlatform& platform, MftCandidate& candidate,
                                       const EncoderRequest& request) {
  auto& activation = *candidate.activation;
  (void)activation.set_async_unlock();  // Not every activation object takes it.

  // Each early return from here on destroys `transform`, so a failed candidate's transform is
  // released before the next candidate is tried.
  auto activated = activation.activate();
  if (!activated) return step_error("ActivateObject", activated.error());
  if (!*activated) return step_error("ActivateObject", kNoObject);
  std::unique_ptr<platform::EncoderTransform> transform = std::move(*activated);

  if (auto status = transform->open_attributes(); !status) {
    return step_error("GetAttributes", status.error());
  }
  // Only asynchronous transforms are accepted, because the encoder thread drives them through
  // events. A synchronous one fails with this plain text rather than a system error.
  if (transform->async_attribute() != 1u) return make_error("不是异步 MFT");
  if (auto status = transform->set_async_unlock(); !status) {
    return step_error("解锁异步", status.error());
  }
  (void)transform->set_low_latency();  // Optional: the codec properties below carry it too.

  // A transform without a codec API skips the low-latency properties rather than failing. The
  // pointer is stored in the encoder as it is, so it can be null there too.
  platform::CodecApi* codec_api = transform->codec_api();
  if (codec_api != nullptr) {
    if (auto error = apply_low_latency_properties(*codec_api, request.fps)) return *error;
  }

  auto output_type = hevc_output_type(platform, *transform);
  if (!output_type) return output_type.error();
  if (auto error = configure_output_type(**output_type, request)) return *error;
  if (auto status = transform->set_output_type(**output_type); !status) {
    return step_error("SetOutputType(HEVC)", status.error());
  }
  // The output type always goes first: encoders accept an input type only once they know what
  // they are to produce.
  if (auto error = set_nv12_input_type(platform, *transform, request)) return *error;

  // The stream info supplies the output buffer size and whether the transform provides its own
  // samples. The event generator must open here, because the encoder thread reads every need-input
  // and have-output event through it.
  auto stream_info = transform->output_stream_info();
  if (!stream_info) return step_error("GetOutputStreamInfo", stream_info.error());
  if (auto status = transform->open_event_generator(); !status) {
    return step_error("cast IMFMediaEventGenerator", status.error());
  }

  MftEncoder encoder;
  encoder.name = candidate.name;
  encoder.output_type = std::move(*output_type);
  // is_hardware is read before `transform` is moved into the encoder; after the move `transform`
  // is empty.
  encoder.hardware = transform->is_hardware();
  encoder.transform = std::move(transform);
  encoder.codec_api = codec_api;
  // A reported size below 4096, including zero, is raised to 4096 bytes: 1000 becomes 4096, while
  // 65536 stays as it is.
  encoder.output_buffer_size = std::max<std::uint32_t>(stream_info->buffer_size, 4096);
  encoder.provides_samples = (stream_info->flags & platform::kOutputStreamProvidesSamples) != 0;
  encoder.width = request.width;
  encoder.height = request.height;
  encoder.fps = request.fps;
  encoder.bitrate = request.bitrate;
  encoder.stream.packet_limit = encoder_packet_limit(request.fps);
  return encoder;
}

// Looks at the first 16 adapters and enumerates the encoders bound to each one with the NVIDIA
// vendor id. These are ranked as NVIDIA candidates, tagged in their names and given score 0. Each
// is inserted at the front, so the last one inserted comes first. The stable sort keeps these
// ahead of any candidate scoring above 0, and ties keep this front-inserted order.
void add_nvidia_adapter_candidates(platform::EncoderPlatform& platform,
                                   std::vector<MftCandidate>& list) {
  std::vector<platform::GraphicsAdapter> adapters = platform.graphics_adapters();
  if (adapters.size() > kMaxAdapters) adapters.resize(kMaxAdapters);
  for (const auto& adapter : adapters) {
    if (adapter.vendor_id != platform::kNvidiaVendorId) continue;
    auto activations = platform.enumerate_video_encoders(adapter.luid);
    if (!activations) continue;  // This adapter offers nothing the plain search lacks.
    std::vector<MftCandidate> bound;
    rank_mft_candidates(std::move(*activations), EncoderGpu::Nvidia, bound);
    for (auto& candidate : bound) {
      candidate.name += " [NVIDIA adapter]";
      candidate.score = 0;
      list.insert(list.begin(), std::move(candidate));
    }
  }
}

// Empty input gives an empty string; {"a", "b"} with " | " gives "a | b".
std::string join(const std::vector<std::string>& texts, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += separator;
    joined += texts[i];
  }
  return joined;
}

// For example, name X at 1920x1080, 60 fps and 2000000 bps produces "hevc: 硬件编码器 X, 1920x1080@60,
// 2000000bps".
void report_chosen_encoder(const MftEncoder& encoder) {
  const std::string line = "hevc: 硬件编码器 " + encoder.name + ", " +
                           std::to_string(encoder.width) + "x" + std::to_string(encoder.height) +
                           "@" + std::to_string(encoder.fps) + ", " +
                           std::to_string(encoder.bitrate) + "bps";
  platform::write_diagnostic_line(line);
}

}  // namespace

Result<MftEncoder> create_hevc_mft(platform::EncoderPlatform& platform,
                                   const platform::Clock& clock, std::uint32_t width,
                                   std::uint32_t height, std::uint32_t fps, std::uint32_t bitrate,
                                   EncoderGpu choice) {
  const EncoderRequest request{width, height, fps, bitrate};
  auto activations = platform.enumerate_video_encoders(std::nullopt);
  // Only an enumeration failure ends the search at once; a candidate's failure merely adds
  // "{name}: {text}" to `failures`.
  if (!activations) return step_error("MFTEnumEx(硬件 HEVC)", activations.error());

  std::vector<MftCandidate> candidates;
  rank_mft_candidates(std::move(*activations), choice, candidates);
  // Choosing Intel skips the adapter-bound NVIDIA candidates. Any other choice adds them with
  // score 0, even one that is not NVIDIA.
  if (choice != EncoderGpu::Intel) add_nvidia_adapter_candidates(platform, candidates);
  // Lower scores are tried first; the stable sort keeps equal scores in the order that ranking and
  // front insertion left them.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MftCandidate& a, const MftCandidate& b) { return a.score < b.score; });

  std::vector<std::string> failures;
  for (auto& candidate : candidates) {
    auto encoder = configure_candidate(platform, candidate, request);
    if (!encoder) {
      failures.push_back(candidate.name + ": " + encoder.error_text());
      continue;
    }
    // When earlier candidates failed, their texts follow the chosen name, so the description shows
    // why preferred encoders were passed over.
    if (!failures.empty()) {
      encoder->description = candidate.name + "（优先候选不可用：" + join(failures, " | ") + "）";
    } else {
      encoder->description = candidate.name;
    }
    // Only the chosen encoder gets a creation time, and only after its configuration has fully
    // succeeded.
    encoder->created_at = clock.now();
    report_chosen_encoder(*encoder);
    return encoder;  // The remaining candidates are released unactivated.
  }
  // Also reached with an empty candidate list, in which case nothing follows the colon and space.
  return make_error("所有硬件 HEVC MFT 初始化失败: " + join(failures, " | "));
}

std::string codec_property_id(CodecProperty property) {
  switch (property) {
    case CodecProperty::LowLatencyMode:
      return "9C27891A-ED7A-40E1-88E8-B22727A024EE";
    case CodecProperty::CommonRealTime:
      return "143A0FF6-A131-43DA-B81E-98FBB8EC378E";
    case CodecProperty::DefaultBPictureCount:
      return "8D390AAC-DC5C-4200-B57F-814D04BABAB2";
    case CodecProperty::GopSize:
      return "95F31B26-95A4-41AA-9303-246A7FC6EEF1";
    // ForceKeyFrame leaves the switch and takes the final return, as would any value outside the
    // listed cases.
    case CodecProperty::ForceKeyFrame:
      break;
  }
  return "398C1B98-8353-475A-9EF2-8F265D260345";
}

}  // namespace vantorine
