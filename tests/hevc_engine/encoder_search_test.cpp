// The hardware encoder search against a scripted encoder platform: ranking, adapter-bound
// candidates, every per-candidate step failing in turn, and the configured encoder.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hevc_engine/create_hevc_mft.h"
#include "hevc_engine/mft_candidates.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/scripted_encoder.h"

namespace vantorine {
namespace {

using platform::CodecProperty;
using platform::MediaKey;
using platform::ScriptedEncoder;
using platform::ScriptedEncoderPlatform;
using platform::SystemError;
namespace media_value = platform::media_value;

const std::string kAllFailed = "所有硬件 HEVC MFT 初始化失败: ";
// The failure most scripts use. In error texts it appears as its description followed by its code
// in parentheses: "Access is denied. (0x80070005)".
const SystemError kDenied{0x80070005, "Access is denied."};

// Every other field keeps the ScriptedEncoder defaults. The success tests rely on those defaults
// passing every step of the search.
ScriptedEncoder encoder_named(std::string name) {
  ScriptedEncoder encoder;
  encoder.name = std::move(name);
  return encoder;
}

// Failures are keyed by call name, such as "ActivateObject". Properties use "SetProperty:" plus
// the enum value, as in step_cases.
ScriptedEncoder failing(std::string name, std::string call, SystemError error = kDenied) {
  ScriptedEncoder encoder = encoder_named(std::move(name));
  encoder.failures[std::move(call)] = std::move(error);
  return encoder;
}

// Every run asks for 1920x1080 at 2,000,000 bps. The platform and clock persist across runs of one
// Search, so later runs see the same scripted encoders.
struct Search {
  ScriptedEncoderPlatform platform;
  platform::FakeClock clock;

  Result<MftEncoder> run(EncoderGpu choice, std::uint32_t fps = 30) {
    return create_hevc_mft(platform, clock, 1920, 1080, fps, 2'000'000, choice);
  }
};

// Writes each candidate as "name/score", so one comparison checks both the kept order and the
// scores.
std::vector<std::string> candidate_names(std::vector<MftCandidate>& list) {
  std::vector<std::string> names;
  for (const auto& candidate : list)
    names.push_back(candidate.name + "/" + std::to_string(candidate.score));
  return names;
}

TEST(MftCandidates, FilterByChoiceAndHevcNameAndScoreByVendor) {
  const std::vector<ScriptedEncoder> found = {
      encoder_named("NVIDIA HEVC Encoder MFT"),
      encoder_named("Intel® Hardware H265 Encoder MFT"),
      encoder_named("AMD H.265 Encoder"),
      encoder_named("NVIDIA H.264 Encoder MFT"),
      ScriptedEncoder{},  // no friendly name
      encoder_named("nvıdıa hevc (dotless i)"),
  };
  struct Case {
    EncoderGpu choice;
    std::vector<std::string> expected;
  };
  // The Nvidia choice keeps only score-0 names, including the dotless-i spelling that upper-cases
  // to NVIDIA. The Intel choice keeps only the Intel name. The AMD encoder appears only under
  // Auto.
  const Case cases[] = {
      {EncoderGpu::Auto,
       {"NVIDIA HEVC Encoder MFT/0", "Intel® Hardware H265 Encoder MFT/1", "AMD H.265 Encoder/2",
        "nvıdıa hevc (dotless i)/0"}},
      {EncoderGpu::Nvidia, {"NVIDIA HEVC Encoder MFT/0", "nvıdıa hevc (dotless i)/0"}},
      {EncoderGpu::Intel, {"Intel® Hardware H265 Encoder MFT/1"}},
  };
  for (const auto& c : cases) {
    platform::EncoderActivations activations;
    ScriptedEncoderPlatform platform;
    platform.encoders = found;
    // With no adapter given, the platform lists its top-level encoders, never the adapter_encoders
    // entries.
    auto enumerated = platform.enumerate_video_encoders(std::nullopt);
    ASSERT_TRUE(enumerated);
    std::vector<MftCandidate> list;
    rank_mft_candidates(std::move(*enumerated), c.choice, list);
    EXPECT_EQ(candidate_names(list), c.expected) << encoder_gpu_word(c.choice);
  }
}

// Letters whose upper case is several ASCII letters expand, as the "STRASSE FI" result shows.
// Other non-ASCII characters such as ® and é pass through unchanged.
TEST(MftCandidates, UpperCasingFindsWordsHiddenBehindNonAsciiLowerCase) {
  EXPECT_EQ(upper_case_for_search("nvidia hevc"), "NVIDIA HEVC");
  EXPECT_EQ(upper_case_for_search("ınte\xC5\xBF"), "INTES");  // dotless i, long s
  EXPECT_EQ(upper_case_for_search("stra\xC3\x9F"
                                  "e \xEF\xAC\x81"),
            "STRASSE FI");
  EXPECT_EQ(upper_case_for_search("Intel® é"), "INTEL® é");
  // A name with no vendor word scores 2, the same as the AMD and H265 names above.
  EXPECT_EQ(candidate_score("(无名字)"), 2);
}

TEST(EncoderSearch, AdapterBoundNvidiaCandidatesGoFirstAndTheSortIsStable) {
  Search search;
  search.platform.encoders = {
      failing("AMD HEVC Encoder", "ActivateObject"),
      failing("Intel HEVC Encoder", "ActivateObject"),
      failing("NVIDIA HEVC Encoder", "ActivateObject"),
      failing("Other H265 Encoder", "ActivateObject"),
  };
  // Only the 0x10DE adapters are searched. The encoder listed under adapter 1 never appears in the
  // error, while adapters 7 and 9 add their HEVC encoders tagged "[NVIDIA adapter]".
  search.platform.adapters = {{0x8086, 1}, {0x10DE, 7}, {0x10DE, 9}, {0x10DE, 11}};
  search.platform.adapter_encoders[1] = {failing("NVIDIA HEVC on Intel?", "ActivateObject")};
  search.platform.adapter_encoders[7] = {failing("NVIDIA A1 HEVC", "ActivateObject"),
                                         failing("NVIDIA A2 HEVC", "ActivateObject"),
                                         failing("NVIDIA A3 H.264", "ActivateObject")};
  search.platform.adapter_encoders[9] = {failing("NVIDIA B HEVC", "ActivateObject")};
  // An adapter whose enumeration fails adds nothing to the error text, and the search goes on
  // without it.
  search.platform.failing_adapter_enumerations = {11};

  // Each candidate's part of the error is "name: call: description (code)".
  const std::string denied = ": ActivateObject: Access is denied. (0x80070005)";
  auto result = search.run(EncoderGpu::Auto);
  ASSERT_FALSE(result);
  // Adapter candidates are inserted at the front one by one (the adapter's last first), all
  // with score 0; the stable sort keeps them ahead of the plain NVIDIA encoder.
  EXPECT_EQ(result.error_text(), kAllFailed + "NVIDIA B HEVC [NVIDIA adapter]" + denied + " | " +
                                     "NVIDIA A2 HEVC [NVIDIA adapter]" + denied + " | " +
                                     "NVIDIA A1 HEVC [NVIDIA adapter]" + denied + " | " +
                                     "NVIDIA HEVC Encoder" + denied + " | " + "Intel HEVC Encoder" +
                                     denied + " | " + "AMD HEVC Encoder" + denied + " | " +
                                     "Other H265 Encoder" + denied);

  // Intel searches no adapter.
  auto intel = search.run(EncoderGpu::Intel);
  // The Intel choice keeps only the Intel-named top-level encoder, so the error lists one
  // candidate.
  ASSERT_FALSE(intel);
  EXPECT_EQ(intel.error_text(), kAllFailed + "Intel HEVC Encoder" + denied);
}

TEST(EncoderSearch, EnumerationFailureAndEmptySearches) {
  Search search;
  // A failed enumeration returns its own text, with no kAllFailed prefix, because no candidate
  // list exists.
  search.platform.enumerate_failure = SystemError{0x80004005, "Unspecified error"};
  auto result = search.run(EncoderGpu::Auto);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(), "MFTEnumEx(硬件 HEVC): Unspecified error (0x80004005)");

  // Only a vendor-less H265 encoder: auto finds it, the strict choices find nothing.
  Search plain;
  // A vendor-less name scores 2, so only Auto accepts it. The strict choices end with the bare
  // prefix.
  plain.platform.encoders = {encoder_named("Contoso H265 Encoder")};
  ASSERT_TRUE(plain.run(EncoderGpu::Auto));
  for (EncoderGpu strict : {EncoderGpu::Nvidia, EncoderGpu::Intel}) {
    auto none = plain.run(strict);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error_text(), kAllFailed);
  }
}

TEST(EncoderSearch, H264EncoderIsNeverTried) {
  Search search;
  ScriptedEncoder h264 = encoder_named("NVIDIA H.264 Encoder MFT");
  // The log is shared between copies of the encoder. Taking it before the encoder is copied into
  // the platform lets the test see what the platform's copy did.
  auto log = h264.log;
  search.platform.encoders = {h264};
  auto result = search.run(EncoderGpu::Auto);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error_text(), kAllFailed);
  // The name filter runs before activation, so the H.264 encoder is never activated.
  EXPECT_FALSE(log->activated);
}

// One row per step: how to break it, and the text that follows "{name}: ".
struct StepCase {
  // Names the case in failure messages.
  const char* label;
  // Breaks one step by changing either the encoder or the platform before the search runs.
  std::function<void(ScriptedEncoder&, ScriptedEncoderPlatform&)> script;
  // The text expected after "NVIDIA HEVC Encoder: ".
  std::string expected;
};

std::vector<StepCase> step_cases() {
  const std::string denied = "Access is denied. (0x80070005)";
  auto fail_call = [](const char* call) {
    return [call](ScriptedEncoder& e, ScriptedEncoderPlatform&) { e.failures[call] = kDenied; };
  };
  // The failure key embeds the property's integer value, so each property fails separately.
  auto fail_property = [](CodecProperty p) {
    return [p](ScriptedEncoder& e, ScriptedEncoderPlatform&) {
      e.failures["SetProperty:" + std::to_string(static_cast<int>(p))] = kDenied;
    };
  };
  // Fails one attribute write on the output type the encoder offers.
  auto fail_output_attribute = [](MediaKey key) {
    return [key](ScriptedEncoder& e, ScriptedEncoderPlatform&) {
      e.output_type_failures[key] = kDenied;
    };
  };
  // With no HEVC output type on offer, the first created type is the output type.
  auto fail_created_output = [](MediaKey key) {
    // Subtypes 99 and 98 are not HEVC, so the search creates the output type itself. Each
    // media_type_scripts entry is consumed by one created type: nullopt lets creation succeed, and
    // the map fails one key on it.
    return [key](ScriptedEncoder& e, ScriptedEncoderPlatform& p) {
      e.output_subtypes = {99, 98};
      p.media_type_scripts.push_back({std::nullopt, {{key, kDenied}}});
    };
  };
  // With the default HEVC output on offer, the next created type is the input one, so this script
  // fails an input attribute.
  auto fail_input_attribute = [](MediaKey key) {
    return [key](ScriptedEncoder&, ScriptedEncoderPlatform& p) {
      p.media_type_scripts.push_back({std::nullopt, {{key, kDenied}}});
    };
  };
  return {
      {"activate", fail_call("ActivateObject"), "ActivateObject: " + denied},
      {"attributes", fail_call("GetAttributes"), "GetAttributes: " + denied},
      {"not async", [](ScriptedEncoder& e, ScriptedEncoderPlatform&) { e.async_attribute = 0; },
       "不是异步 MFT"},
      {"async unreadable",
       [](ScriptedEncoder& e, ScriptedEncoderPlatform&) { e.async_attribute.reset(); },
       "不是异步 MFT"},
      {"unlock", fail_call("SetUnlockAsync"), "解锁异步: " + denied},
      {"low latency mode", fail_property(CodecProperty::LowLatencyMode),
       "低延迟编码属性 9C27891A-ED7A-40E1-88E8-B22727A024EE: " + denied},
      {"real time", fail_property(CodecProperty::CommonRealTime),
       "低延迟编码属性 143A0FF6-A131-43DA-B81E-98FBB8EC378E: " + denied},
      {"b pictures", fail_property(CodecProperty::DefaultBPictureCount),
       "低延迟编码属性 8D390AAC-DC5C-4200-B57F-814D04BABAB2: " + denied},
      {"gop", fail_property(CodecProperty::GopSize),
       "低延迟编码属性 95F31B26-95A4-41AA-9303-246A7FC6EEF1: " + denied},
      {"create output type",
       [](ScriptedEncoder& e, ScriptedEncoderPlatform& p) {
         // An empty offer forces an output type to be created, and the script makes that creation
         // fail.
         e.output_subtypes = {};
         p.media_type_scripts.push_back({kDenied, {}});
       },
       "MFCreateMediaType(输出): " + denied},
      {"out major", fail_created_output(MediaKey::MajorType), "out major: " + denied},
      {"out hevc", fail_created_output(MediaKey::Subtype), "out HEVC: " + denied},
      {"bitrate", fail_output_attribute(MediaKey::AvgBitrate), "AVG_BITRATE: " + denied},
      {"frame size", fail_output_attribute(MediaKey::FrameSize), "FRAME_SIZE: " + denied},
      {"frame rate", fail_output_attribute(MediaKey::FrameRate), "FRAME_RATE: " + denied},
      {"interlace", fail_output_attribute(MediaKey::InterlaceMode), "INTERLACE: " + denied},
      {"profile", fail_output_attribute(MediaKey::Profile), "PROFILE: " + denied},
      {"key frames", fail_output_attribute(MediaKey::MaxKeyframeSpacing),
       "KEYFRAME_SPACING: " + denied},
      {"matrix", fail_output_attribute(MediaKey::YuvMatrix), "YUV_MATRIX: " + denied},
      {"range", fail_output_attribute(MediaKey::NominalRange), "NOMINAL_RANGE: " + denied},
      {"primaries", fail_output_attribute(MediaKey::VideoPrimaries), "VIDEO_PRIMARIES: " + denied},
      {"transfer", fail_output_attribute(MediaKey::TransferFunction),
       "TRANSFER_FUNCTION: " + denied},
      {"set output", fail_call("SetOutputType"), "SetOutputType(HEVC): " + denied},
      {"create input type",
       [](ScriptedEncoder&, ScriptedEncoderPlatform& p) {
         // The first creation here is the input type's, since the output type comes from the
         // offer.
         p.media_type_scripts.push_back({kDenied, {}});
       },
       "MFCreateMediaType(输入): " + denied},
      {"in major", fail_input_attribute(MediaKey::MajorType), "SetGUID(MAJOR): " + denied},
      {"in nv12", fail_input_attribute(MediaKey::Subtype), "SetGUID(NV12): " + denied},
      {"in interlace", fail_input_attribute(MediaKey::InterlaceMode),
       "SetUINT32(INTERLACE): " + denied},
      {"in size", fail_input_attribute(MediaKey::FrameSize), "SetUINT64(FRAME_SIZE): " + denied},
      {"in rate", fail_input_attribute(MediaKey::FrameRate), "SetUINT64(FRAME_RATE): " + denied},
      {"set input", fail_call("SetInputType"), "SetInputType(NV12 系统内存): " + denied},
      {"stream info", fail_call("GetOutputStreamInfo"), "GetOutputStreamInfo: " + denied},
      {"events", fail_call("GetEventGenerator"), "cast IMFMediaEventGenerator: " + denied},
      {"code without description",
       [](ScriptedEncoder& e, ScriptedEncoderPlatform&) {
         // With an empty description, the text falls back to the code alone.
         e.failures["ActivateObject"] = SystemError{0x8000FFFF, ""};
       },
       "ActivateObject: 0x8000FFFF"},
  };
}

// Each step gets a fresh Search, so one case's scripts never reach the next.
TEST(EncoderSearch, EveryCandidateStepFailsWithItsOwnText) {
  for (const auto& step : step_cases()) {
    Search search;
    ScriptedEncoder encoder = encoder_named("NVIDIA HEVC Encoder");
    auto log = encoder.log;
    // The script runs before the encoder is copied into the platform, so the copy carries the
    // changes.
    step.script(encoder, search.platform);
    search.platform.encoders = {encoder};
    auto result = search.run(EncoderGpu::Auto);
    ASSERT_FALSE(result) << step.label;
    EXPECT_EQ(result.error_text(), kAllFailed + "NVIDIA HEVC Encoder: " + step.expected)
        << step.label;
    // A failed candidate releases what it activated before the next one is tried.
    EXPECT_EQ(log->activated, log->transform_released) << step.label;
  }
}

// These failures are tolerated: the SetLowLatency failure, the unsupported real-time property and
// the unanswered GOP size. Only the two properties that were accepted end up recorded.
TEST(EncoderSearch, OptionalStepsMayFailOrBeMissing) {
  Search search;
  ScriptedEncoder encoder = encoder_named("NVIDIA HEVC Encoder");
  encoder.failures["SetLowLatency"] = kDenied;
  encoder.unsupported_properties = {CodecProperty::CommonRealTime};
  encoder.unanswered_properties = {CodecProperty::GopSize};
  auto log = encoder.log;
  search.platform.encoders = {encoder};
  auto result = search.run(EncoderGpu::Auto);
  ASSERT_TRUE(result) << result.error_text();
  const std::vector<std::pair<CodecProperty, std::uint32_t>> set = {
      {CodecProperty::LowLatencyMode, 1}, {CodecProperty::DefaultBPictureCount, 0}};
  EXPECT_EQ(log->properties_set, set);

  Search without_api;
  ScriptedEncoder bare = encoder_named("NVIDIA HEVC Encoder");
  // Without the codec API, the search still accepts the transform and leaves codec_api null.
  bare.has_codec_api = false;
  without_api.platform.encoders = {bare};
  auto accepted = without_api.run(EncoderGpu::Nvidia);
  ASSERT_TRUE(accepted) << accepted.error_text();
  EXPECT_EQ(accepted->codec_api, nullptr);
}

TEST(EncoderSearch, ConfiguresOutputBeforeInputAndBuildsTheEncoder) {
  Search search;
  ScriptedEncoder encoder = encoder_named("NVIDIA HEVC Encoder");
  encoder.stream_info = {100, 0};
  auto log = encoder.log;
  search.platform.encoders = {encoder};
  ::testing::internal::CaptureStderr();
  auto result = search.run(EncoderGpu::Auto, 30);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error_text();

  EXPECT_EQ(stderr_text, "hevc: 硬件编码器 NVIDIA HEVC Encoder, 1920x1080@30, 2000000bps\n");
  const std::vector<std::string> calls = {"SetOutputType", "SetInputType"};
  EXPECT_EQ(log->calls, calls);
  // FrameSize packs width in the high 32 bits and height in the low: (1920 << 32) | 1080.
  // FrameRate packs 30/1 the same way. MaxKeyframeSpacing equals the frame rate.
  const std::map<MediaKey, std::uint64_t> output = {
      {MediaKey::MajorType, media_value::Video},
      {MediaKey::Subtype, media_value::Hevc},
      {MediaKey::AvgBitrate, 2'000'000},
      {MediaKey::FrameSize, (std::uint64_t{1920} << 32) | 1080},
      {MediaKey::FrameRate, (std::uint64_t{30} << 32) | 1},
      {MediaKey::InterlaceMode, 2},
      {MediaKey::Profile, 1},
      {MediaKey::MaxKeyframeSpacing, 30},
      {MediaKey::YuvMatrix, media_value::Bt709},
      {MediaKey::NominalRange, media_value::StudioRange},
      {MediaKey::VideoPrimaries, media_value::Bt709},
      {MediaKey::TransferFunction, media_value::Bt709},
  };
  EXPECT_EQ(log->output_type, output);
  const std::map<MediaKey, std::uint64_t> input = {
      {MediaKey::MajorType, media_value::Video},
      {MediaKey::Subtype, media_value::Nv12},
      {MediaKey::InterlaceMode, 2},
      {MediaKey::FrameSize, (std::uint64_t{1920} << 32) | 1080},
      {MediaKey::FrameRate, (std::uint64_t{30} << 32) | 1},
  };
  EXPECT_EQ(log->input_type, input);
  // Properties are set in this order. GopSize equals the frame rate, 30.
  const std::vector<std::pair<CodecProperty, std::uint32_t>> properties = {
      {CodecProperty::LowLatencyMode, 1},
      {CodecProperty::CommonRealTime, 1},
      {CodecProperty::DefaultBPictureCount, 0},
      {CodecProperty::GopSize, 30}};
  EXPECT_EQ(log->properties_set, properties);

  const MftEncoder& mft = *result;
  EXPECT_EQ(mft.description, "NVIDIA HEVC Encoder");
  EXPECT_EQ(mft.output_buffer_size, 4096u);
  EXPECT_FALSE(mft.provides_samples);
  EXPECT_TRUE(mft.hardware);
  // The fake clock never moved, so the creation time equals its current value.
  EXPECT_EQ(mft.created_at, search.clock.now());
  // From encoder_packet_limit(30): 30 / 4 = 7, which is above the minimum of 4. The byte limit is
  // 8 MiB.
  EXPECT_EQ(mft.stream.packet_limit, 7u);
  EXPECT_EQ(mft.stream.byte_limit, 8'388'608u);
  EXPECT_TRUE(mft.stream.key_frame_pending);
  EXPECT_FALSE(mft.stream.pending_reset.has_value());
  EXPECT_EQ(mft.stream.fragment_sequence, 1u);
  EXPECT_TRUE(mft.stream.parameter_sets.empty());
  EXPECT_TRUE(mft.stream.init_segment.empty());

  // A transform that hands out its own samples and a large buffer keeps both.
  Search big;
  ScriptedEncoder providing = encoder_named("NVIDIA HEVC Encoder");
  // With the provides-samples flag and a size above 4096, both the size and the flag are kept as
  // given.
  providing.stream_info = {1 << 20, platform::kOutputStreamProvidesSamples};
  big.platform.encoders = {providing};
  auto provided = big.run(EncoderGpu::Auto);
  ASSERT_TRUE(provided);
  EXPECT_EQ(provided->output_buffer_size, 1u << 20);
  EXPECT_TRUE(provided->provides_samples);
}

// Integer quarter of the frame rate, raised to 4: 19/4 = 4, 20/4 = 5, 60/4 = 15, and 1 gives 4.
TEST(EncoderSearch, PacketLimitIsAQuarterOfTheRateAtLeastFour) {
  const std::pair<std::uint32_t, std::uint64_t> cases[] = {
      {1, 4}, {19, 4}, {20, 5}, {30, 7}, {60, 15}};
  for (const auto& [fps, limit] : cases) EXPECT_EQ(encoder_packet_limit(fps), limit) << fps;
}

TEST(EncoderSearch, LaterCandidateSucceedsAfterEarlierFailures) {
  Search search;
  ScriptedEncoder later = encoder_named("AMD HEVC Encoder");
  auto later_log = later.log;
  // Ranking puts NVIDIA (score 0) first, then Intel (1), then AMD (2), whatever the listed order.
  search.platform.encoders = {
      later,
      encoder_named("Intel HEVC Encoder"),
      failing("NVIDIA HEVC Encoder", "ActivateObject"),
  };
  ::testing::internal::CaptureStderr();
  auto result = search.run(EncoderGpu::Auto);
  const std::string stderr_text = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error_text();
  // The chosen encoder's description gets the earlier candidates' failures appended in full-width
  // parentheses, while name stays the plain encoder name.
  EXPECT_EQ(result->description,
            "Intel HEVC Encoder（优先候选不可用：NVIDIA HEVC Encoder: ActivateObject: Access is "
            "denied. (0x80070005)）");
  EXPECT_EQ(result->name, "Intel HEVC Encoder");
  EXPECT_EQ(stderr_text, "hevc: 硬件编码器 Intel HEVC Encoder, 1920x1080@30, 2000000bps\n");
  // The remaining candidates are released without being activated.
  EXPECT_FALSE(later_log->activated);
}

}  // namespace
}  // namespace vantorine
