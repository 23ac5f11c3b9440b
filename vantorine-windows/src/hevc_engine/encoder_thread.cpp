#include "hevc_engine/encoder_thread.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

#include "hevc_engine/create_hevc_mft.h"
#include "hevc_engine/nv12_sample.h"
#include "hevc_engine/packet_queue.h"
#include "hevc_engine/row_pool.h"
#include "hevc_engine/video_packet.h"
#include "platform/encoder_transform.h"

namespace vantorine {

namespace {

using namespace std::chrono_literals;
using platform::MonoTime;

constexpr auto kWatchdog = 5s;
constexpr auto kDrainTime = 250ms;
constexpr std::uint64_t kMaxPacketBytes = 8'388'608;

std::string with_code(const char* call, const platform::SystemError& error) {
  char prefix[64];
  std::snprintf(prefix, sizeof prefix, "%s [0x%08X]: ", call, static_cast<unsigned>(error.code));
  return prefix + platform::system_error_text(error);
}

std::string step_text(const char* step, const platform::SystemError& error) {
  return std::string(step) + ": " + platform::system_error_text(error);
}

struct FrameTiming {
  MonoTime handed_at;
  double source_ms = 0;
  double nv12_ms = 0;
};

// The timings of the frames whose output has not come yet, by frame slot: at most eight, the
// oldest frame giving way, in a fixed table so that no frame allocates.
class PendingTimings {
 public:
  void add(std::uint64_t slot, const FrameTiming& timing) {
    Entry* free = nullptr;
    Entry* oldest = nullptr;
    for (Entry& entry : entries_) {
      if (entry.used && entry.slot == slot) {
        entry.timing = timing;
        return;
      }
      if (!entry.used) {
        if (free == nullptr) free = &entry;
      } else if (oldest == nullptr || entry.slot < oldest->slot) {
        oldest = &entry;
      }
    }
    *(free != nullptr ? free : oldest) = Entry{true, slot, timing};
  }

  // The slot of the first frame after `slot` still inside the encoder.
  std::optional<std::uint64_t> next_after(std::uint64_t slot) const {
    std::optional<std::uint64_t> next;
    for (const Entry& entry : entries_) {
      if (entry.used && entry.slot > slot && (!next || entry.slot < *next)) next = entry.slot;
    }
    return next;
  }

  std::optional<FrameTiming> take(std::uint64_t slot) {
    for (Entry& entry : entries_) {
      if (entry.used && entry.slot == slot) {
        entry.used = false;
        return entry.timing;
      }
    }
    return std::nullopt;
  }

 private:
  struct Entry {
    bool used = false;
    std::uint64_t slot = 0;
    FrameTiming timing;
  };
  std::array<Entry, 8> entries_{};
};

struct HeldSample {
  std::vector<std::uint8_t> bytes;
  std::uint64_t frame_index = 0;
};

// The last packet written at once: its frame index and the index its duration ran up to, the
// frame slot that the next frame was due in.
struct WrittenSample {
  std::uint64_t frame_index = 0;
  std::uint64_t next_index = 0;
};

constexpr const char* kTimestampsNotIncreasing = "HEVC 输出时间戳未递增或样本时长过大";
// Frames between two samples from which a packet's 32-bit duration (1000 per frame) overflows.
constexpr std::uint64_t kLongestSampleDistance = 4'294'968;

// The helpers that share the BGRA conversion with the encoder thread.
unsigned conversion_helpers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min(3u, cores - 1) : 0u;
}

// One encoder's loop with its thread-local state.
class EncoderLoop {
 public:
  EncoderLoop(EncoderThreadArgs& args, MftEncoder& encoder)
      : args_(args),
        encoder_(encoder),
        clock_(*args.services.clock),
        // The helpers are plain worker threads, not a service the encoder's rules depend on;
        // when none can start, the encoder thread converts alone.
        pool_(*args.services.helper_threads, conversion_helpers(), "nv12-rows"),
        duration_(sample_duration_for_fps(args.fps)),
        repeat_grace_(
            std::chrono::nanoseconds(750'000'000LL / std::max<std::uint32_t>(args.fps, 1))) {}

  Status run() {
    const MonoTime start = clock_.now();
    next_capture_at_ = start;
    last_output_ = start;
    previous_pass_ = start;
    for (;;) {
      if (args_.stop_flag->load()) {
        drain();
        return {};
      }
      const MonoTime now = clock_.now();
      auto held = flow_control(now);
      if (!held) return held.error();
      if (!*held && need_input_ > 0 && in_flight_ <= 1 && now >= next_capture_at_) {
        if (auto captured = capture(now); !captured) return captured;
      }
      if (auto events = poll_event(); !events) return events;
      if (clock_.now() - last_output_ > kWatchdog) {
        return make_error("HEVC 编码器超过 5 秒没有输出");
      }
    }
  }

 private:
  Result<bool> flow_control(MonoTime now) {
    auto output = args_.output->lock();
    if (!output) return make_error(kEncoderOutputUnusable);
    bool watchdog_reset = false;
    const bool held = flow_control_pass(*output, encoder_.stream.packet_limit, in_flight_, now,
                                        previous_pass_, watchdog_reset);
    if (watchdog_reset) last_output_ = now;
    previous_pass_ = now;
    return held;
  }

  // Each frame slot gets one picture. A picture the capture has not shown the encoder yet is
  // taken as soon as it is there, so a change waits for no slot boundary; the slot's picture is
  // the last one again only when nothing new came in the first three quarters of the slot.
  Status capture(MonoTime now) {
    const MonoTime fetch_start = clock_.now();
    std::optional<SourceFrame> frame = args_.source();
    const double source_ms = elapsed_ms(fetch_start, clock_.now());
    if (!frame) return {};
    if (frame->bytes == last_picture_ && now < next_capture_at_ + repeat_grace_) return {};
    last_picture_ = frame->bytes;
    if (frame->width != encoder_.width || frame->height != encoder_.height ||
        (frame->kind == SourceFrame::Kind::Bgra &&
         (!frame->bytes ||
          frame->bytes->size() != std::size_t{frame->width} * frame->height * 4))) {
      return make_error("HEVC 采集尺寸发生变化，请重新连接");
    }

    if (!stream_start_) {
      encoder_.stream.epoch_base_ms =
          static_cast<std::uint64_t>(std::max<std::int64_t>(clock_.unix_millis(), 0));
      stream_start_ = now;
    }
    const double seconds = std::chrono::duration<double>(now - *stream_start_).count();
    const double slots = std::floor(seconds * args_.fps);
    const std::uint64_t slot = slots >= 18446744073709551615.0
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : static_cast<std::uint64_t>(std::max(slots, 0.0));
    if (slot > frame_slot_) {
      if (auto output = args_.output->lock()) output->capture_skipped_slots += slot - frame_slot_;
      frame_slot_ = slot;
    }

    // The packet before this frame went out saying when this frame would come. Coming more than
    // twice that duration after it, the frame is a discontinuity to the browser's media source,
    // which then drops every picture up to the next key frame: this one is made a key frame.
    const bool late_after_written =
        in_flight_ == 0 && !previous_ && written_ && frame_slot_ > written_->next_index &&
        frame_slot_ - written_->frame_index > 2 * (written_->next_index - written_->frame_index);

    if (encoder_.codec_api != nullptr &&
        (frame_slot_ % args_.fps == 0 || encoder_.stream.key_frame_pending || late_after_written)) {
      (void)encoder_.codec_api->set_value(platform::CodecProperty::ForceKeyFrame, 1);
    }

    const MonoTime build_start = clock_.now();
    auto sample = build_nv12_sample(*encoder_.transform, *frame, frame_slot_, args_.fps, pool_);
    if (!sample) return sample.error();
    const double nv12_ms = elapsed_ms(build_start, clock_.now());

    // The encode time counts from the hand-over, not from the start of the pass: the frame's
    // fetch and conversion have their own figures.
    timings_.add(frame_slot_, FrameTiming{clock_.now(), source_ms, nv12_ms});

    const MonoTime input_start = clock_.now();
    if (auto handed = encoder_.transform->process_input(std::move(sample.value())); !handed) {
      return make_error(with_code("ProcessInput", handed.error()));
    }
    const double input_ms = elapsed_ms(input_start, clock_.now());
    if (auto output = args_.output->lock()) output->mft_input_ms = input_ms;

    frame_slot_ += 1;
    next_capture_at_ =
        *stream_start_ + std::chrono::nanoseconds(static_cast<std::int64_t>(
                             static_cast<long double>(frame_slot_) * 1e9L / args_.fps));
    need_input_ -= 1;
    in_flight_ += 1;
    return {};
  }

  Status poll_event() {
    auto event = encoder_.transform->next_event();
    if (!event) return make_error(step_text("GetEvent", event.error()));
    if (!event->has_value()) {
      std::this_thread::sleep_for(1ms);
      return {};
    }
    const platform::TransformEvent& e = **event;
    if (e.status_read_error) return make_error(step_text("MFT event status", *e.status_read_error));
    if (e.failure) return make_error(step_text("MFT event failure", *e.failure));
    if (e.type_read_error) return make_error(step_text("event GetType", *e.type_read_error));
    if (e.type == platform::kEventNeedInput) {
      need_input_ += 1;
    } else if (e.type == platform::kEventHaveOutput) {
      return handle_output();
    }
    return {};
  }

  // The next output sample: bytes and frame index, or none.
  Result<std::optional<HeldSample>> process_output() {
    const MonoTime start = clock_.now();
    platform::OutputResult result = encoder_.transform->process_output(encoder_.output_buffer_size);
    const double output_ms = elapsed_ms(start, clock_.now());
    if (auto output = args_.output->lock()) output->mft_output_ms = output_ms;

    using Kind = platform::OutputResult::Kind;
    switch (result.kind) {
      case Kind::StreamChanged:
        if (auto again = encoder_.transform->set_output_type(*encoder_.output_type); !again) {
          return make_error(step_text("SetOutputType(重声明)", again.error()));
        }
        return std::optional<HeldSample>();
      case Kind::Failed:
        if (result.failure.step == "ProcessOutput") {
          return make_error(with_code("ProcessOutput", result.failure.error));
        }
        return make_error(platform::step_failure_text(result.failure));
      case Kind::NoSample:
        return make_error("ProcessOutput 没有样本");
      case Kind::Sample:
        break;
    }
    const platform::OutputSample& sample = result.sample;
    if (sample.sample_time < 0) return make_error("HEVC 输出时间戳为负");
    if (sample.decode_time && *sample.decode_time != sample.sample_time) {
      return make_error("HEVC 输出包含 B 帧，拒绝低延迟协议");
    }
    if (sample.bytes.empty()) return std::optional<HeldSample>();
    return std::optional<HeldSample>(
        HeldSample{std::move(result.sample.bytes),
                   static_cast<std::uint64_t>(sample.sample_time / duration_)});
  }

  Status handle_output() {
    auto fetched = process_output();
    if (!fetched) return fetched.error();
    if (!fetched->has_value()) return {};
    HeldSample sample = std::move(**fetched);

    if (in_flight_ > 0) in_flight_ -= 1;
    const MonoTime now = clock_.now();
    last_output_ = now;
    auto output = args_.output->lock();
    if (!output) return make_error(kEncoderOutputUnusable);
    output->last_output_at = now;
    output->watchdog_at = now;
    if (const auto timing = timings_.take(sample.frame_index)) {
      output->source_ms = timing->source_ms;
      output->nv12_ms = timing->nv12_ms;
      output->encode_ms = elapsed_ms(timing->handed_at, now);
    }

    // Parameter sets alone carry no picture and no time of their own: they only fill the
    // parameter-set cache and must not become a sample whose duration another one gives.
    if (!sample_has_picture(sample.bytes)) {
      auto absorbed = wrap_fmp4_packet(encoder_, sample.bytes, sample.frame_index, 0, now);
      if (!absorbed) return absorbed.error();
      return {};
    }

    const std::uint64_t i = sample.frame_index;
    if (previous_) {
      // The sample held back learns its duration from this one.
      HeldSample held = std::move(*previous_);
      previous_.reset();
      if (auto written = write_packet(*output, held, i, now); !written) return written;
      written_.reset();
    } else if (written_ &&
               (i < written_->next_index || i - written_->frame_index >= kLongestSampleDistance)) {
      // The packet already written runs up to `next_index`: an earlier sample would overlap it.
      // A jump that a packet's duration could not have spanned is refused as it would be for a
      // sample held back for its duration.
      return make_error(kTimestampsNotIncreasing);
    }

    // A packet's duration runs up to the next frame's slot. With another frame inside the encoder
    // that slot is known; otherwise it is the slot the loop fills next, which it does on time
    // unless flow control is about to hold input back. Only then is the sample held until the
    // next one gives its duration, so that the browser's timeline never has a hole; every other
    // packet goes out as soon as its sample does.
    const std::optional<std::uint64_t> known_next = timings_.next_after(i);
    const bool next_on_time =
        (in_flight_ > 0 && known_next) ||
        !input_held_back(output->queue.size() + 1, output->queued_bytes + sample.bytes.size(),
                         in_flight_, encoder_.stream.packet_limit);
    if (!next_on_time) {
      previous_ = std::move(sample);
      return {};
    }
    // An encoder that hands out samples ahead of its input gets one slot per sample.
    const std::uint64_t next_index =
        in_flight_ > 0 && known_next ? *known_next : std::max(frame_slot_, i + 1);
    if (auto written = write_packet(*output, sample, next_index, now); !written) return written;
    written_ = WrittenSample{i, next_index};
    return {};
  }

  // Writes `sample` as a packet whose duration runs up to frame index `next_index` and queues it,
  // under the output lock.
  Status write_packet(EncoderOutput& output, const HeldSample& sample, std::uint64_t next_index,
                      MonoTime now) {
    const std::uint64_t p = sample.frame_index;
    if (next_index <= p || next_index - p >= kLongestSampleDistance) {
      return make_error(kTimestampsNotIncreasing);
    }
    const auto duration = static_cast<std::uint32_t>((next_index - p) * 1000);

    check_queue_overflow(output, encoder_.stream, sample.bytes.size(), p, in_flight_, now);

    const MonoTime wrap_start = clock_.now();
    auto wrapped = wrap_fmp4_packet(encoder_, sample.bytes, p, duration, now);
    output.fmp4_wrap_ms = elapsed_ms(wrap_start, clock_.now());
    output.resets_emitted = encoder_.stream.resets_emitted;
    output.overflow_count = encoder_.stream.overflow_count;
    output.total_dropped_packets = encoder_.stream.total_dropped_packets;
    output.waiting_for_keyframe = encoder_.stream.key_frame_pending;
    if (!wrapped) return wrapped.error();

    if (wrapped->has_value()) {
      WrappedPacket& packet = **wrapped;
      if (packet.bytes.size() > kMaxPacketBytes) return make_error("HEVC 分片超过 8MiB");
      if (packet.reported_reset && encoder_.stream.last_reset) {
        output.last_reset_reason = encoder_.stream.last_reset->reset_reason;
        output.last_reset_id = encoder_.stream.last_reset->reset_id;
      }
      output.queued_bytes += packet.bytes.size();
      output.queue.push_back(QueuedPacket{std::move(packet.bytes), packet.media_epoch, now});
      output.queued_packets = output.queue.size();
    }
    return {};
  }

  // Lets the encoder hand out what it still holds, for at most 250 ms, and ends the stream. A
  // sample held back for its duration, and whatever the drain yields, is not queued.
  void drain() {
    (void)encoder_.transform->send_message(platform::TransformMessage::Drain);
    const MonoTime deadline = clock_.now() + kDrainTime;
    while (clock_.now() < deadline) {
      auto event = encoder_.transform->next_event();
      if (event && event->has_value() && !(*event)->failure && !(*event)->status_read_error &&
          !(*event)->type_read_error) {
        if ((*event)->type == platform::kEventDrainComplete) break;
        if ((*event)->type == platform::kEventHaveOutput) {
          (void)encoder_.transform->process_output(encoder_.output_buffer_size);
          continue;
        }
      }
      std::this_thread::sleep_for(1ms);
    }
    (void)encoder_.transform->send_message(platform::TransformMessage::EndOfStream);
    (void)encoder_.transform->send_message(platform::TransformMessage::Flush);
  }

  EncoderThreadArgs& args_;
  MftEncoder& encoder_;
  const platform::Clock& clock_;
  RowPool pool_;
  const std::int64_t duration_;

  std::uint64_t in_flight_ = 0;
  std::uint64_t need_input_ = 0;
  MonoTime next_capture_at_{};
  MonoTime last_output_{};
  MonoTime previous_pass_{};
  std::optional<MonoTime> stream_start_;
  std::uint64_t frame_slot_ = 0;
  // The last picture handed to the encoder. Pictures are shared and never change, so another
  // buffer is another picture; holding this one keeps the capture from recycling it for a new
  // picture that would then look like the old one.
  std::shared_ptr<const PixelBytes> last_picture_;
  // How long into its slot a repeated picture waits for a new one.
  const std::chrono::nanoseconds repeat_grace_;
  // A sample held back for its duration while flow control holds input back.
  std::optional<HeldSample> previous_;
  std::optional<WrittenSample> written_;
  PendingTimings timings_;
};

}  // namespace

std::uint32_t hevc_bitrate_for(std::optional<std::string_view> percent) {
  constexpr std::uint32_t kDefault = 2'000'000;
  if (!percent) return kDefault;
  std::string_view digits = *percent;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFull) return kDefault;
  }
  const std::uint64_t clamped = std::clamp<std::uint64_t>(value, 25, 100);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(clamped * 20'000, 800'000));
}

std::uint32_t hevc_bitrate_from_environment(const platform::Environment& environment) {
  const auto value = environment.variable("VANTORINE_HEVC_BITRATE_PERCENT");
  if (!value) return hevc_bitrate_for(std::nullopt);
  return hevc_bitrate_for(std::string_view(*value));
}

Status run_encoder_loop(EncoderThreadArgs& args) {
  const platform::Clock& clock = *args.services.clock;
  auto created =
      create_hevc_mft(*args.services.encoders, clock, args.width, args.height, args.fps,
                      hevc_bitrate_from_environment(*args.services.environment), args.choice);
  if (!created) return created.error();
  MftEncoder& encoder = created.value();
  encoder.stream.encoder_instance = args.encoder_instance;
  encoder.stream.encoder_start_reason = args.reason;
  PendingReset start;
  start.trigger_at = clock.now();
  start.reset_reason = ResetReason::EncoderStart;
  start.queue_packet_limit = encoder.stream.packet_limit;
  start.queue_byte_limit = encoder.stream.byte_limit;
  encoder.stream.pending_reset = start;

  if (auto output = args.output->lock()) output->description = encoder.description;

  if (auto begun = encoder.transform->send_message(platform::TransformMessage::BeginStreaming);
      !begun) {
    return make_error(step_text("NOTIFY_BEGIN_STREAMING", begun.error()));
  }
  if (auto started = encoder.transform->send_message(platform::TransformMessage::StartOfStream);
      !started) {
    return make_error(step_text("NOTIFY_START_OF_STREAM", started.error()));
  }
  EncoderLoop loop(args, encoder);
  return loop.run();
}

void encoder_thread_main(EncoderThreadArgs args) {
  platform::EncoderPlatform& platform = *args.services.encoders;
  Status result;
  if (auto com = platform.initialize_com(); !com) {
    result = make_error(step_text("CoInitializeEx(MTA)", com.error()));
  } else if (auto media = platform.start_media(); !media) {
    platform.uninitialize_com();
    result = make_error(step_text("MFStartup", media.error()));
  } else {
    result = run_encoder_loop(args);
    platform.shutdown_media();
    platform.uninitialize_com();
  }
  if (!result) {
    if (auto output = args.output->lock()) output->stored_error = result.error_text();
  }
  // The frame source and the shared records are released with `args` here.
}

}  // namespace vantorine
