// One libx265 stream after another through the Linux encoder transform, as a host serves one
// browser after another: each decodes from its own first picture with a fresh decoder, leaves
// nothing behind and makes its pictures without the loop filter; and what the leak checker
// overlooks.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hevc_engine/create_hevc_mft.h"
#include "platform/encoder_transform.h"
#include "support/test_paths.h"

namespace vantorine {
namespace {

using platform::OutputResult;
using platform::OutputSample;

constexpr std::uint32_t kFps = 30;
constexpr std::int64_t kDuration = 10'000'000 / kFps;

bool has_nal_type(const std::vector<std::uint8_t>& bytes, int type) {
  for (std::size_t i = 0; i + 3 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
        ((bytes[i + 3] >> 1) & 0x3F) == type) {
      return true;
    }
  }
  return false;
}

// One stream as the encoder thread runs it: the transform is made and configured, takes
// `pictures` pictures (their times from 0), is drained, ended, flushed and dropped. The samples
// that came out, in order; empty (with a failure) when a step failed.
std::vector<OutputSample> run_stream(std::uint32_t width, std::uint32_t height, int pictures) {
  std::vector<OutputSample> outputs;
  auto created = create_hevc_mft(platform::system_encoder_platform(), platform::system_clock(),
                                 width, height, kFps, 400'000, EncoderGpu::Auto);
  if (!created) {
    ADD_FAILURE() << created.error_text();
    return outputs;
  }
  if (created->hardware) {
    ADD_FAILURE() << "a hardware encoder was chosen: " << created->name;
    return outputs;
  }
  platform::EncoderTransform& transform = *created->transform;
  EXPECT_TRUE(transform.send_message(platform::TransformMessage::BeginStreaming));
  EXPECT_TRUE(transform.send_message(platform::TransformMessage::StartOfStream));
  int sent = 0;
  bool drain_sent = false;
  for (int pass = 0; pass < 10'000; ++pass) {
    auto event = transform.next_event();
    if (!event) {
      ADD_FAILURE() << platform::system_error_text(event.error());
      return {};
    }
    if (!event->has_value()) {
      if (sent < pictures || drain_sent) {
        ADD_FAILURE() << "the transform went quiet after " << sent << " pictures";
        return {};
      }
      EXPECT_TRUE(transform.send_message(platform::TransformMessage::Drain));
      drain_sent = true;
      continue;
    }
    const std::uint32_t type = (**event).type;
    if (type == platform::kEventNeedInput && sent < pictures) {
      auto sample = transform.create_input_sample(width, height);
      if (!sample) {
        ADD_FAILURE() << platform::step_failure_text(sample.error());
        return {};
      }
      const std::uint32_t pitch = (*sample)->pitch();
      std::uint8_t* rows = (*sample)->data();
      for (std::uint32_t y = 0; y < height + height / 2; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
          rows[y * pitch + x] = static_cast<std::uint8_t>(
              y < height ? 16 + (x * 3 + y + 9 * sent) % 200 : 100 + (x % 2) * 60);
        }
      }
      EXPECT_TRUE((*sample)->finish(sent * kDuration, kDuration));
      EXPECT_TRUE(transform.process_input(std::move(*sample)));
      ++sent;
    } else if (type == platform::kEventHaveOutput) {
      OutputResult result = transform.process_output(created->output_buffer_size);
      EXPECT_EQ(result.kind, OutputResult::Kind::Sample);
      outputs.push_back(std::move(result.sample));
    } else if (type == platform::kEventDrainComplete) {
      EXPECT_TRUE(transform.send_message(platform::TransformMessage::EndOfStream));
      EXPECT_TRUE(transform.send_message(platform::TransformMessage::Flush));
      return outputs;
    }
  }
  ADD_FAILURE() << "the stream never ended";
  return {};
}

struct DecoderFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};

// How many pictures a fresh HEVC decoder makes of `samples`, each whole and without error;
// -1 when one is refused or damaged.
int decoded_pictures(const std::vector<OutputSample>& samples) {
  std::unique_ptr<AVCodecContext, DecoderFree> decoder(
      avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_HEVC)));
  if (!decoder) return -1;
  decoder->err_recognition = AV_EF_EXPLODE;
  if (avcodec_open2(decoder.get(), decoder->codec, nullptr) != 0) return -1;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int pictures = 0;
  bool damaged = false;
  auto receive = [&] {
    while (avcodec_receive_frame(decoder.get(), frame) == 0) {
      if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        damaged = true;
      }
      ++pictures;
      av_frame_unref(frame);
    }
  };
  for (const OutputSample& sample : samples) {
    packet->data = const_cast<std::uint8_t*>(sample.bytes.data());
    packet->size = static_cast<int>(sample.bytes.size());
    if (avcodec_send_packet(decoder.get(), packet) != 0) damaged = true;
    receive();
  }
  if (avcodec_send_packet(decoder.get(), nullptr) != 0) damaged = true;
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  return damaged ? -1 : pictures;
}

// The lines FFmpeg's header tracer (the trace_headers bitstream filter) logs while it reads
// `samples`: one syntax element a line, "<bit position> <name> <bits> = <value>".
std::vector<std::string> traced_headers(const std::vector<OutputSample>& samples) {
  static std::vector<std::string>* lines = nullptr;
  std::vector<std::string> traced;
  const AVBitStreamFilter* filter = av_bsf_get_by_name("trace_headers");
  AVBSFContext* context = nullptr;
  if (filter == nullptr || av_bsf_alloc(filter, &context) != 0) {
    ADD_FAILURE() << "FFmpeg has no header tracer";
    return traced;
  }
  context->par_in->codec_type = AVMEDIA_TYPE_VIDEO;
  context->par_in->codec_id = AV_CODEC_ID_HEVC;
  lines = &traced;
  av_log_set_callback([](void*, int, const char* format, va_list arguments) {
    char line[512];
    std::vsnprintf(line, sizeof line, format, arguments);
    if (lines != nullptr) lines->emplace_back(line);
  });
  AVPacket* packet = av_packet_alloc();
  EXPECT_EQ(av_bsf_init(context), 0);
  for (const OutputSample& sample : samples) {
    EXPECT_EQ(av_new_packet(packet, static_cast<int>(sample.bytes.size())), 0);
    std::copy(sample.bytes.begin(), sample.bytes.end(), packet->data);
    EXPECT_EQ(av_bsf_send_packet(context, packet), 0);
    while (av_bsf_receive_packet(context, packet) == 0) av_packet_unref(packet);
  }
  av_log_set_callback(av_log_default_callback);
  lines = nullptr;
  av_packet_free(&packet);
  av_bsf_free(&context);
  return traced;
}

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocation hooks (GCC ships no header declaring them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*on_malloc)(const volatile void*,
                                                                           std::size_t),
                                                         void (*on_free)(const volatile void*));

// Allocations made minus allocations freed, by every thread, since the hooks went in.
std::atomic<long long> live_allocations{0};

void count_malloc(const volatile void*, std::size_t) {
  live_allocations.fetch_add(1, std::memory_order_relaxed);
}
void count_free(const volatile void*) {
  live_allocations.fetch_sub(1, std::memory_order_relaxed);
}

// The allocations still held, counted from the first call on; absent outside sanitizer builds.
std::optional<long long> allocations_held() {
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(count_malloc, count_free);
  if (!installed) return std::nullopt;
  return live_allocations.load();
}
#else
std::optional<long long> allocations_held() {
  return std::nullopt;
}
#endif

// libx265 3.5 lost about 97 KB of its loop filter's buffers, some 200 allocations, with every
// encoder of this size that closed after taking a picture. Streams of one size, one after another,
// now leave nothing behind (allocations are counted, as libx265 also fills global tables of a
// fixed size as it meets new quantisers), and each decodes alone.
TEST(Libx265Streams, StreamsOfOneSizeEachDecodeAloneAndLeaveNothingBehind) {
  constexpr std::uint32_t kWidth = 1280;
  constexpr std::uint32_t kHeight = 720;
  constexpr int kPictures = 3;
  constexpr int kMeasuredStreams = 5;
  {
    auto chosen = create_hevc_mft(platform::system_encoder_platform(), platform::system_clock(),
                                  kWidth, kHeight, kFps, 400'000, EncoderGpu::Auto);
    ASSERT_TRUE(chosen) << chosen.error_text();
    if (chosen->hardware) GTEST_SKIP() << "a hardware encoder was chosen: " << chosen->name;
  }
  // The first streams fill what a host keeps from one stream to the next.
  for (int warm_up = 0; warm_up < 2; ++warm_up) {
    ASSERT_EQ(run_stream(kWidth, kHeight, kPictures).size(), std::size_t{kPictures});
  }
  const std::optional<long long> before = allocations_held();
  for (int stream = 0; stream < kMeasuredStreams; ++stream) {
    const std::vector<OutputSample> samples = run_stream(kWidth, kHeight, kPictures);
    ASSERT_EQ(samples.size(), std::size_t{kPictures}) << "stream " << stream;
    for (int i = 0; i < kPictures; ++i) {
      EXPECT_EQ(samples[i].sample_time, i * kDuration) << "stream " << stream << ", sample " << i;
      if (samples[i].decode_time) {
        EXPECT_EQ(*samples[i].decode_time, samples[i].sample_time);
      }
    }
    EXPECT_TRUE(samples[0].key_frame) << "stream " << stream;
    // An IDR picture with the parameter sets in band.
    EXPECT_TRUE(has_nal_type(samples[0].bytes, 19) || has_nal_type(samples[0].bytes, 20));
    EXPECT_TRUE(has_nal_type(samples[0].bytes, 32) && has_nal_type(samples[0].bytes, 33) &&
                has_nal_type(samples[0].bytes, 34));
    EXPECT_EQ(decoded_pictures(samples), kPictures) << "stream " << stream;
  }
  if (before) {
    EXPECT_LT(*allocations_held() - *before, 50)
        << "allocations held after " << kMeasuredStreams << " more streams";
  }
}

// The loop filter that libx265 must run on a stream's last picture to free its buffers (the test
// above) costs time on every picture it runs on. A stream's pictures, its key pictures among them,
// are made without it: its sequence parameter sets say that no picture uses it.
TEST(Libx265Streams, KeyPicturesAreMadeWithoutTheLoopFilter) {
  constexpr std::uint32_t kWidth = 640;
  constexpr std::uint32_t kHeight = 360;
  // A key picture every 30 pictures: three of them.
  constexpr int kPictures = 65;
  {
    auto chosen = create_hevc_mft(platform::system_encoder_platform(), platform::system_clock(),
                                  kWidth, kHeight, kFps, 400'000, EncoderGpu::Auto);
    ASSERT_TRUE(chosen) << chosen.error_text();
    if (chosen->hardware) GTEST_SKIP() << "a hardware encoder was chosen: " << chosen->name;
  }
  const std::vector<OutputSample> samples = run_stream(kWidth, kHeight, kPictures);
  ASSERT_EQ(samples.size(), std::size_t{kPictures});
  const auto key_pictures = std::count_if(samples.begin(), samples.end(),
                                          [](const OutputSample& s) { return s.key_frame; });
  EXPECT_EQ(key_pictures, 3);
  int parameter_sets = 0;
  int with_filter = 0;
  int slices_that_name_it = 0;
  for (const std::string& line : traced_headers(samples)) {
    if (line.find("sample_adaptive_offset_enabled_flag") != std::string::npos) {
      ++parameter_sets;
      if (line.find("= 0") == std::string::npos) ++with_filter;
    }
    if (line.find("slice_sao_luma_flag") != std::string::npos) ++slices_that_name_it;
  }
  // Every key picture carries its parameter sets; none allows the filter, so no slice says
  // whether it uses it.
  EXPECT_EQ(parameter_sets, key_pictures);
  EXPECT_EQ(with_filter, 0);
  EXPECT_EQ(slices_that_name_it, 0);
  EXPECT_EQ(decoded_pictures(samples), kPictures);
}

// The leak checker of the host's sanitizer builds overlooks only what libx265 allocates while the
// host's encoder transform opens an encoder; a program that leaves a libx265 encoder, picture and
// parameter set of its own behind is told.
TEST(Libx265LeakChecker, ReportsWhatAProgramLeavesInsideLibx265) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the leak checker runs in AddressSanitizer builds";
#else
  const std::string command = "ASAN_OPTIONS=detect_leaks=1:exitcode=86 LSAN_OPTIONS= '" +
                              testing::bin_path("x265-leak-check") + "' 2>&1";
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  EXPECT_NE(output.find("encoded"), std::string::npos) << output;
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 86) << output;
  EXPECT_NE(output.find("LeakSanitizer: detected memory leaks"), std::string::npos) << output;
#endif
}

}  // namespace
}  // namespace vantorine
