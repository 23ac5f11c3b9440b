// The asynchronous encoder transform on top of a libavcodec HEVC encoder. The encoder is
// driven synchronously inside `process_input` and `send_message`; its results are handed out
// through the same event queue an asynchronous system transform uses, so the encoder thread
// runs one code path on every platform.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "platform/linux/libav/libav_encoder.h"
#include "platform/linux/libav/x265_closing_filter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vantorine::platform {
namespace {

struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct BufferUnref {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
struct PoolFree {
  void operator()(AVBufferPool* pool) const { av_buffer_pool_uninit(&pool); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;
using PoolPtr = std::unique_ptr<AVBufferPool, PoolFree>;

// Sample times are 100-nanosecond units, as on the system transform.
constexpr AVRational kSampleTimeBase{1, 10'000'000};
// Rows of every input picture start on this boundary.
constexpr std::uint32_t kRowAlign = 64;
// A trial open checks that the hardware really encodes before the transform is handed out.
constexpr int kTrialWidth = 640;
constexpr int kTrialHeight = 360;

SystemError invalid(const char* message) {
  return SystemError{static_cast<std::uint32_t>(AVERROR(EINVAL)), message};
}

std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// While one lives, the leak checker of sanitizer builds overlooks what this thread allocates.
// libx265 3.5 drops a spare copy of its parameters in every x265_encoder_open (about 1 KB), and
// its own code leaves too few stack frames for a suppression by name to tell that from any other
// allocation inside libx265. So the checker overlooks exactly what opening an encoder allocates
// (the encoder's own structures, which closing it frees); the codec context around them, and
// whatever the encoder allocates later, are still checked. Other builds have no leak checker.
class LeakCheckPause {
 public:
  LeakCheckPause() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
  }
  ~LeakCheckPause() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
  }
  LeakCheckPause(const LeakCheckPause&) = delete;
  LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

// Options differ between encoders and FFmpeg versions; one that is missing is not an error.
void set_option(AVCodecContext* context, const char* name, const char* value) {
  (void)av_opt_set(context, name, value, AV_OPT_SEARCH_CHILDREN);
}

AVHWDeviceType device_type(LibavEncoderKind kind) {
  switch (kind) {
    case LibavEncoderKind::Nvenc:
      return AV_HWDEVICE_TYPE_CUDA;
    case LibavEncoderKind::Qsv:
      return AV_HWDEVICE_TYPE_QSV;
    case LibavEncoderKind::Vaapi:
      return AV_HWDEVICE_TYPE_VAAPI;
    case LibavEncoderKind::X265:
      break;
  }
  return AV_HWDEVICE_TYPE_NONE;
}

// What the configuration calls decided; applied when the codec context opens.
struct EncoderSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps_num = 0;
  std::uint32_t fps_den = 1;
  std::uint32_t bitrate = 0;
  std::uint32_t gop = 0;
  std::uint32_t b_pictures = 0;
  bool low_latency = false;
};

// libx265's sample-adaptive offset filter, which it must have run on the last picture it took
// to free its buffers at close (see `LibavTransform::finish_stream`): switched on just before the
// closing picture where that can be done, or else run on every I picture.
enum class X265Filter : std::uint8_t { SwitchedOnToClose, OnKeyPictures };

// Opens a codec context for `target` with `settings`. The parameter sets stay in band (no
// global header) and are repeated with every key frame, so that whoever joins at a key frame
// can decode; no B-pictures; BT.709 limited range in the VUI; HEVC Main.
SystemResult<CodecContextPtr> open_codec_context(
    const LibavEncoderTarget& target, AVBufferRef* device, const EncoderSettings& settings,
    X265Filter x265_filter = X265Filter::OnKeyPictures) {
  const AVCodec* codec = avcodec_find_encoder_by_name(target.codec_name.c_str());
  if (codec == nullptr) return libav_error(AVERROR_ENCODER_NOT_FOUND);
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return libav_error(AVERROR(ENOMEM));

  AVCodecContext* c = context.get();
  c->width = static_cast<int>(settings.width);
  c->height = static_cast<int>(settings.height);
  c->time_base = kSampleTimeBase;
  c->framerate = AVRational{static_cast<int>(settings.fps_num),
                            static_cast<int>(settings.fps_den ? settings.fps_den : 1)};
  c->bit_rate = settings.bitrate;
  c->gop_size = static_cast<int>(settings.gop);
  c->max_b_frames = static_cast<int>(settings.b_pictures);
  c->profile = FF_PROFILE_HEVC_MAIN;
  c->color_primaries = AVCOL_PRI_BT709;
  c->color_trc = AVCOL_TRC_BT709;
  c->colorspace = AVCOL_SPC_BT709;
  c->color_range = AVCOL_RANGE_MPEG;
  c->pix_fmt = AV_PIX_FMT_NV12;

  switch (target.kind) {
    case LibavEncoderKind::X265:
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      set_option(c, "preset", "ultrafast");
      if (settings.low_latency) set_option(c, "tune", "zerolatency");
      set_option(c, "profile", "main");
      set_option(c, "forced-idr", "1");
      set_option(c, "x265-params",
                 x265_filter == X265Filter::OnKeyPictures
                     ? "repeat-headers=1:open-gop=0:selective-sao=1:log-level=error"
                     : "repeat-headers=1:open-gop=0:log-level=error");
      break;
    case LibavEncoderKind::Nvenc:
      if (settings.low_latency) {
        set_option(c, "tune", "ull");
        set_option(c, "zerolatency", "1");
        set_option(c, "delay", "0");
      }
      set_option(c, "forced-idr", "1");
      if (target.gpu_index >= 0) set_option(c, "gpu", std::to_string(target.gpu_index).c_str());
      break;
    case LibavEncoderKind::Qsv:
      if (settings.low_latency) set_option(c, "async_depth", "1");
      set_option(c, "forced_idr", "1");
      break;
    case LibavEncoderKind::Vaapi:
      if (settings.low_latency) set_option(c, "async_depth", "1");
      break;
  }

  if (device != nullptr) {
    c->hw_device_ctx = av_buffer_ref(device);
    if (target.kind == LibavEncoderKind::Vaapi) {
      // VAAPI encodes from surfaces; NV12 pictures are uploaded into this pool.
      BufferPtr frames(av_hwframe_ctx_alloc(device));
      if (!frames) return libav_error(AVERROR(ENOMEM));
      auto* frames_context = reinterpret_cast<AVHWFramesContext*>(frames->data);
      frames_context->format = AV_PIX_FMT_VAAPI;
      frames_context->sw_format = AV_PIX_FMT_NV12;
      frames_context->width = c->width;
      frames_context->height = c->height;
      frames_context->initial_pool_size = 4;
      if (int error = av_hwframe_ctx_init(frames.get()); error < 0) return libav_error(error);
      c->hw_frames_ctx = av_buffer_ref(frames.get());
      c->pix_fmt = AV_PIX_FMT_VAAPI;
    }
  }
  std::optional<LeakCheckPause> pause;
  if (target.kind == LibavEncoderKind::X265) pause.emplace();
  if (int error = avcodec_open2(c, codec, nullptr); error < 0) return libav_error(error);
  return context;
}

// One NV12 picture in a pooled buffer: luma rows, then interleaved chroma rows, one pitch.
class LibavInputSample final : public InputSample {
 public:
  LibavInputSample(BufferPtr buffer, std::uint32_t width, std::uint32_t height, std::uint32_t pitch)
      : buffer_(std::move(buffer)), width_(width), height_(height), pitch_(pitch) {}

  std::uint8_t* data() override { return buffer_->data; }
  std::uint32_t pitch() const override { return pitch_; }
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  StepOutcome finish(std::int64_t sample_time, std::int64_t duration) override {
    sample_time_ = sample_time;
    duration_ = duration;
    finished_ = true;
    return {};
  }

  BufferPtr buffer_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::uint32_t pitch_;
  std::int64_t sample_time_ = 0;
  std::int64_t duration_ = 0;
  bool finished_ = false;
};

class LibavTransform;

class LibavCodecApi final : public CodecApi {
 public:
  explicit LibavCodecApi(LibavTransform& transform) : transform_(transform) {}
  SystemResult<bool> is_supported(CodecProperty) override { return true; }
  SystemStatus set_value(CodecProperty property, std::uint32_t value) override;

 private:
  LibavTransform& transform_;
};

class LibavTransform final : public EncoderTransform {
 public:
  LibavTransform(LibavEncoderTarget target, BufferPtr device)
      : target_(std::move(target)), device_(std::move(device)), codec_api_(*this) {}
  LibavTransform(const LibavTransform&) = delete;
  LibavTransform& operator=(const LibavTransform&) = delete;
  ~LibavTransform() override { (void)finish_stream(); }

  SystemStatus open_attributes() override { return {}; }
  std::optional<std::uint32_t> async_attribute() override { return 1; }
  SystemStatus set_async_unlock() override { return {}; }
  SystemStatus set_low_latency() override {
    settings_.low_latency = true;
    return {};
  }
  CodecApi* codec_api() override { return &codec_api_; }

  SystemResult<std::unique_ptr<MediaType>> available_output_type(std::uint32_t index) override;
  SystemStatus set_output_type(const MediaType& type) override;
  SystemStatus set_input_type(const MediaType& type) override;

  SystemResult<OutputStreamInfo> output_stream_info() override {
    if (!context_) return invalid("the media types are not set");
    const std::uint32_t frame_bytes = settings_.width * settings_.height * 3 / 2;
    return OutputStreamInfo{frame_bytes, kOutputStreamProvidesSamples};
  }
  SystemStatus open_event_generator() override { return {}; }
  bool is_hardware() const override { return target_.kind != LibavEncoderKind::X265; }

  SystemStatus send_message(TransformMessage message) override;

  SystemResult<std::optional<TransformEvent>> next_event() override {
    if (events_.empty()) return std::optional<TransformEvent>{};
    TransformEvent event;
    event.type = events_.front();
    events_.pop_front();
    return std::optional<TransformEvent>(std::move(event));
  }

  SystemResult<std::unique_ptr<InputSample>, StepFailure> create_input_sample(
      std::uint32_t width, std::uint32_t height) override;
  SystemStatus process_input(std::unique_ptr<InputSample> sample) override;

  OutputResult process_output(std::uint32_t) override {
    OutputResult result;
    if (outputs_.empty()) return result;
    result.kind = OutputResult::Kind::Sample;
    result.sample = std::move(outputs_.front());
    outputs_.pop_front();
    return result;
  }

  void set_property(CodecProperty property, std::uint32_t value) {
    switch (property) {
      case CodecProperty::LowLatencyMode:
      case CodecProperty::CommonRealTime:
        settings_.low_latency = settings_.low_latency || value != 0;
        break;
      case CodecProperty::DefaultBPictureCount:
        settings_.b_pictures = value;
        break;
      case CodecProperty::GopSize:
        settings_.gop = value;
        break;
      case CodecProperty::ForceKeyFrame:
        force_key_frame_ = value != 0;
        break;
    }
  }

 private:
  SystemStatus submit_frame(AVFrame* frame);
  SystemStatus collect_packets();
  SystemStatus finish_stream();
  SystemResult<FramePtr> encoder_frame(LibavInputSample& sample);

  LibavEncoderTarget target_;
  BufferPtr device_;
  LibavCodecApi codec_api_;
  EncoderSettings settings_;
  std::optional<std::map<MediaKey, std::uint64_t>> output_type_;
  CodecContextPtr context_;
  PacketPtr packet_{av_packet_alloc()};
  PoolPtr picture_pool_;
  PoolPtr chroma_pool_;
  std::uint32_t pitch_ = 0;
  std::uint32_t chroma_pitch_ = 0;
  bool streaming_ = false;
  bool force_key_frame_ = false;
  std::uint32_t input_requests_ = 0;
  // libx265 only: the switch that runs its filter on the closing picture alone (absent where it
  // runs on I pictures), the last picture handed in, whether it came out as a key picture,
  // the time of the closing picture whose sample is dropped, and whether the stream was ended
  // (after which libavcodec takes no picture) or a call failed.
  std::optional<X265ClosingFilter> closing_filter_;
  FramePtr last_frame_;
  bool last_sample_key_ = true;
  std::optional<std::int64_t> closing_time_;
  bool ended_ = false;
  bool failed_ = false;
  std::deque<std::uint32_t> events_;
  std::deque<OutputSample> outputs_;
};

SystemStatus LibavCodecApi::set_value(CodecProperty property, std::uint32_t value) {
  transform_.set_property(property, value);
  return {};
}

SystemResult<std::unique_ptr<MediaType>> LibavTransform::available_output_type(
    std::uint32_t index) {
  if (index > 0) return libav_error(AVERROR_EOF);
  auto type = make_stored_media_type();
  (void)type->set(MediaKey::MajorType, media_value::Video);
  (void)type->set(MediaKey::Subtype, media_value::Hevc);
  return type;
}

SystemStatus LibavTransform::set_output_type(const MediaType& type) {
  if (context_) {
    // Declaring the same type again (after a stream change) keeps the open encoder.
    for (const auto& [key, value] : *output_type_) {
      if (type.get(key) != value) return invalid("the output type cannot change once open");
    }
    return {};
  }
  if (type.get(MediaKey::MajorType) != media_value::Video ||
      type.get(MediaKey::Subtype) != media_value::Hevc) {
    return invalid("the output type is not HEVC video");
  }
  const std::uint64_t size = type.get(MediaKey::FrameSize).value_or(0);
  const std::uint64_t rate = type.get(MediaKey::FrameRate).value_or(0);
  const auto width = static_cast<std::uint32_t>(size >> 32);
  const auto height = static_cast<std::uint32_t>(size);
  const auto fps_num = static_cast<std::uint32_t>(rate >> 32);
  const auto fps_den = static_cast<std::uint32_t>(rate);
  if (width < 2 || height < 2 || width % 2 || height % 2 || width > 8192 || height > 8192) {
    return invalid("the frame size is not supported");
  }
  if (fps_num == 0 || fps_den == 0 || fps_num > 1000) return invalid("the frame rate is invalid");
  if (type.get(MediaKey::Profile).value_or(media_value::HevcMainProfile) !=
      media_value::HevcMainProfile) {
    return invalid("only the Main profile is supported");
  }
  if (type.get(MediaKey::InterlaceMode).value_or(media_value::Progressive) !=
      media_value::Progressive) {
    return invalid("only progressive video is supported");
  }
  // The stream always says BT.709, studio range (the codec context above); a type that
  // describes other colours would be told something the stream does not carry.
  for (const auto& [key, value] : {std::pair{MediaKey::YuvMatrix, media_value::Bt709},
                                   std::pair{MediaKey::NominalRange, media_value::StudioRange},
                                   std::pair{MediaKey::VideoPrimaries, media_value::Bt709},
                                   std::pair{MediaKey::TransferFunction, media_value::Bt709}}) {
    if (type.get(key).value_or(value) != value) {
      return invalid("only BT.709 studio-range colour is supported");
    }
  }
  settings_.width = width;
  settings_.height = height;
  settings_.fps_num = fps_num;
  settings_.fps_den = fps_den;
  settings_.bitrate = static_cast<std::uint32_t>(type.get(MediaKey::AvgBitrate).value_or(0));
  if (auto spacing = type.get(MediaKey::MaxKeyframeSpacing); spacing && settings_.gop == 0) {
    settings_.gop = static_cast<std::uint32_t>(*spacing);
  }
  output_type_.emplace();
  for (int key = 0; key <= static_cast<int>(kLastMediaKey); ++key) {
    if (auto value = type.get(static_cast<MediaKey>(key))) {
      (*output_type_)[static_cast<MediaKey>(key)] = *value;
    }
  }
  return {};
}

SystemStatus LibavTransform::set_input_type(const MediaType& type) {
  if (!output_type_) return invalid("the output type must be set before the input type");
  if (type.get(MediaKey::MajorType) != media_value::Video ||
      type.get(MediaKey::Subtype) != media_value::Nv12) {
    return invalid("the input type is not NV12 video");
  }
  if (type.get(MediaKey::FrameSize) != output_type_->at(MediaKey::FrameSize)) {
    return invalid("the input size differs from the output size");
  }
  // libx265 opens without its filter where it can be switched on to close (see `finish_stream`),
  // and otherwise (again) with it on I pictures.
  CodecContextPtr opened;
  std::optional<X265ClosingFilter> closing_filter;
  if (target_.kind == LibavEncoderKind::X265 && settings_.low_latency &&
      X265ClosingFilter::may_be_found()) {
    auto context =
        open_codec_context(target_, device_.get(), settings_, X265Filter::SwitchedOnToClose);
    if (!context) return context.error();
    closing_filter = X265ClosingFilter::find(context->get());
    if (closing_filter) opened = std::move(*context);
  }
  if (!opened) {
    auto context = open_codec_context(target_, device_.get(), settings_);
    if (!context) return context.error();
    opened = std::move(*context);
  }
  context_ = std::move(opened);
  closing_filter_ = closing_filter;

  pitch_ = align_up(settings_.width, kRowAlign);
  chroma_pitch_ = align_up(settings_.width / 2, kRowAlign);
  const std::size_t picture_bytes =
      std::size_t{pitch_} * (settings_.height + settings_.height / 2) +
      AV_INPUT_BUFFER_PADDING_SIZE;
  const std::size_t chroma_bytes =
      std::size_t{chroma_pitch_} * settings_.height + AV_INPUT_BUFFER_PADDING_SIZE;
  picture_pool_.reset(av_buffer_pool_init(picture_bytes, av_buffer_alloc));
  chroma_pool_.reset(av_buffer_pool_init(chroma_bytes, av_buffer_alloc));
  if (!picture_pool_ || !chroma_pool_ || !packet_) return libav_error(AVERROR(ENOMEM));
  return {};
}

SystemStatus LibavTransform::send_message(TransformMessage message) {
  switch (message) {
    case TransformMessage::BeginStreaming:
      if (!context_) return invalid("the media types are not set");
      return {};
    case TransformMessage::StartOfStream:
      if (!context_) return invalid("the media types are not set");
      if (!streaming_) {
        streaming_ = true;
        // One picture at a time: the encoder asks for the next once it has taken this one.
        input_requests_ = 1;
        events_.push_back(kEventNeedInput);
      }
      return {};
    case TransformMessage::Drain: {
      if (!context_) return invalid("the media types are not set");
      if (auto status = finish_stream(); !status) return status;
      ended_ = true;
      int error = avcodec_send_frame(context_.get(), nullptr);
      if (error < 0 && error != AVERROR_EOF) return libav_error(error);
      if (auto status = collect_packets(); !status) return status;
      events_.push_back(kEventDrainComplete);
      input_requests_ = 0;
      return {};
    }
    case TransformMessage::EndOfStream:
      streaming_ = false;
      return {};
    case TransformMessage::Flush:
      events_.clear();
      outputs_.clear();
      input_requests_ = 0;
      return {};
  }
  return {};
}

SystemResult<std::unique_ptr<InputSample>, StepFailure> LibavTransform::create_input_sample(
    std::uint32_t width, std::uint32_t height) {
  if (!context_ || width != settings_.width || height != settings_.height) {
    return StepFailure{"MFCreate2DMediaBuffer", invalid("the picture size differs from the type")};
  }
  BufferPtr buffer(av_buffer_pool_get(picture_pool_.get()));
  if (!buffer) return StepFailure{"MFCreate2DMediaBuffer", libav_error(AVERROR(ENOMEM))};
  return std::unique_ptr<InputSample>(
      std::make_unique<LibavInputSample>(std::move(buffer), width, height, pitch_));
}

// One row of interleaved chroma pairs into the two planes; runs once per chroma row of every
// frame, so it takes 16 pairs a step where the processor allows.
void split_chroma_row(const std::uint8_t* uv, std::uint8_t* u, std::uint8_t* v,
                      std::uint32_t count) {
  std::uint32_t x = 0;
#if defined(__SSE2__)
  const __m128i low_bytes = _mm_set1_epi16(0x00FF);
  for (; x + 16 <= count; x += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * x));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * x + 16));
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(u + x),
        _mm_packus_epi16(_mm_and_si128(first, low_bytes), _mm_and_si128(second, low_bytes)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x),
                     _mm_packus_epi16(_mm_srli_epi16(first, 8), _mm_srli_epi16(second, 8)));
  }
#endif
  for (; x < count; ++x) {
    u[x] = uv[2 * x];
    v[x] = uv[2 * x + 1];
  }
}

// Wraps the NV12 sample as the frame the encoder takes: NV12 as it is for the hardware
// encoders (uploaded into a surface for VAAPI), and for libx265 planar 4:2:0 whose luma plane
// is the sample's own and whose chroma is split out of the interleaved rows (lossless).
SystemResult<FramePtr> LibavTransform::encoder_frame(LibavInputSample& sample) {
  FramePtr frame(av_frame_alloc());
  if (!frame) return libav_error(AVERROR(ENOMEM));
  AVFrame* f = frame.get();
  f->width = static_cast<int>(sample.width_);
  f->height = static_cast<int>(sample.height_);
  f->pts = sample.sample_time_;
  f->pkt_duration = sample.duration_;
  f->color_primaries = AVCOL_PRI_BT709;
  f->color_trc = AVCOL_TRC_BT709;
  f->colorspace = AVCOL_SPC_BT709;
  f->color_range = AVCOL_RANGE_MPEG;
  f->pict_type = force_key_frame_ ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;

  std::uint8_t* luma = sample.buffer_->data;
  std::uint8_t* chroma = luma + std::size_t{sample.pitch_} * sample.height_;
  f->buf[0] = av_buffer_ref(sample.buffer_.get());
  if (f->buf[0] == nullptr) return libav_error(AVERROR(ENOMEM));
  f->data[0] = luma;
  f->linesize[0] = static_cast<int>(sample.pitch_);

  if (target_.kind == LibavEncoderKind::X265) {
    f->format = AV_PIX_FMT_YUV420P;
    f->buf[1] = av_buffer_pool_get(chroma_pool_.get());
    if (f->buf[1] == nullptr) return libav_error(AVERROR(ENOMEM));
    std::uint8_t* u_plane = f->buf[1]->data;
    std::uint8_t* v_plane = u_plane + std::size_t{chroma_pitch_} * (sample.height_ / 2);
    const std::uint32_t chroma_width = sample.width_ / 2;
    for (std::uint32_t row = 0; row < sample.height_ / 2; ++row) {
      split_chroma_row(chroma + std::size_t{row} * sample.pitch_,
                       u_plane + std::size_t{row} * chroma_pitch_,
                       v_plane + std::size_t{row} * chroma_pitch_, chroma_width);
    }
    f->data[1] = u_plane;
    f->data[2] = v_plane;
    f->linesize[1] = f->linesize[2] = static_cast<int>(chroma_pitch_);
    return frame;
  }

  f->format = AV_PIX_FMT_NV12;
  f->data[1] = chroma;
  f->linesize[1] = static_cast<int>(sample.pitch_);
  if (target_.kind != LibavEncoderKind::Vaapi) return frame;

  FramePtr surface(av_frame_alloc());
  if (!surface) return libav_error(AVERROR(ENOMEM));
  if (int error = av_hwframe_get_buffer(context_->hw_frames_ctx, surface.get(), 0); error < 0) {
    return libav_error(error);
  }
  if (int error = av_hwframe_transfer_data(surface.get(), f, 0); error < 0) {
    return libav_error(error);
  }
  if (int error = av_frame_copy_props(surface.get(), f); error < 0) return libav_error(error);
  return surface;
}

SystemStatus LibavTransform::process_input(std::unique_ptr<InputSample> sample) {
  auto* picture = dynamic_cast<LibavInputSample*>(sample.get());
  if (picture == nullptr || !picture->finished_) return invalid("the sample is not ready");
  if (!streaming_ || input_requests_ == 0) {
    return SystemError{static_cast<std::uint32_t>(AVERROR(EAGAIN)),
                       "The transform is not accepting input"};
  }
  auto frame = encoder_frame(*picture);
  if (!frame) return frame.error();
  force_key_frame_ = false;
  if (auto status = submit_frame(frame->get()); !status) return status;
  // The encoder took the picture whole, so the request it answered is granted again at once.
  events_.push_back(kEventNeedInput);
  return {};
}

SystemStatus LibavTransform::submit_frame(AVFrame* frame) {
  if (int error = avcodec_send_frame(context_.get(), frame); error < 0) {
    failed_ = true;
    return libav_error(error);
  }
  if (target_.kind == LibavEncoderKind::X265) {
    last_frame_.reset(av_frame_clone(frame));
    last_sample_key_ = false;
  }
  return collect_packets();
}

// libx265 3.5 allocates the sample-adaptive offset buffers of every CTU row of the loop filter
// when an encoder opens (FrameFilter::init) but frees them at close only when the last picture
// its frame encoder took ran with that filter (FrameFilter::destroy looks at `m_useSao`, which
// every picture sets). With the filter off, as the ultrafast preset has it, every encoder that
// took a picture lost them for good: about 97 KB at 1280x720 and 208 KB at 1920x1080 per HEVC
// stream. The filter costs time on every picture that runs it, so it runs on one picture the
// stream ends with: its last picture again, whose sample nobody sees, handed in before the encoder
// is drained or closed. Where the filter can be switched on for that picture alone, it is
// (`X265ClosingFilter`); elsewhere it runs on I pictures (selective-sao=1), and the closing
// picture is one unless the stream already ended on one.
SystemStatus LibavTransform::finish_stream() {
  if (target_.kind != LibavEncoderKind::X265 || !context_ || !last_frame_ || ended_ || failed_) {
    return {};
  }
  if (!closing_filter_ && last_sample_key_) return {};
  FramePtr closing = std::move(last_frame_);
  // With the filter switched on the closing picture may be a P picture, which costs least.
  if (closing_filter_) closing_filter_->switch_on();
  closing->pict_type = closing_filter_ ? AV_PICTURE_TYPE_NONE : AV_PICTURE_TYPE_I;
  closing->pts += std::max<std::int64_t>(closing->pkt_duration, 1);
  closing_time_ = closing->pts;
  if (auto status = submit_frame(closing.get()); !status) return status;
  last_frame_.reset();
  last_sample_key_ = true;
  return {};
}

SystemStatus LibavTransform::collect_packets() {
  for (;;) {
    int error = avcodec_receive_packet(context_.get(), packet_.get());
    if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return {};
    if (error < 0) {
      failed_ = true;
      return libav_error(error);
    }
    if (closing_time_ && packet_->pts == *closing_time_) {
      av_packet_unref(packet_.get());
      continue;
    }
    OutputSample output;
    output.bytes.assign(packet_->data, packet_->data + packet_->size);
    output.sample_time = packet_->pts;
    if (packet_->dts != AV_NOPTS_VALUE) output.decode_time = packet_->dts;
    output.key_frame = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
    // Whether the latest picture handed in came out as a key picture.
    if (last_frame_ && packet_->pts == last_frame_->pts) last_sample_key_ = output.key_frame;
    av_packet_unref(packet_.get());
    outputs_.push_back(std::move(output));
    events_.push_back(kEventHaveOutput);
  }
}

class LibavActivation final : public EncoderActivation {
 public:
  LibavActivation(std::string name, LibavEncoderTarget target)
      : name_(std::move(name)), target_(std::move(target)) {}

  std::optional<std::string> friendly_name() override { return name_; }
  SystemStatus set_async_unlock() override { return {}; }

  // Hardware encoders open their device here and encode a trial configuration, so that a card
  // or driver that cannot encode fails the activation, as a system transform would.
  SystemResult<std::unique_ptr<EncoderTransform>> activate() override {
    if (avcodec_find_encoder_by_name(target_.codec_name.c_str()) == nullptr) {
      return libav_error(AVERROR_ENCODER_NOT_FOUND);
    }
    BufferPtr device;
    const AVHWDeviceType type = device_type(target_.kind);
    if (type != AV_HWDEVICE_TYPE_NONE) {
      AVBufferRef* created = nullptr;
      std::string node = target_.render_node;
      if (target_.kind == LibavEncoderKind::Nvenc && target_.gpu_index >= 0) {
        node = std::to_string(target_.gpu_index);
      }
      int error =
          av_hwdevice_ctx_create(&created, type, node.empty() ? nullptr : node.c_str(), nullptr, 0);
      if (error < 0) return libav_error(error);
      device.reset(created);
      EncoderSettings trial;
      trial.width = kTrialWidth;
      trial.height = kTrialHeight;
      trial.fps_num = 30;
      trial.bitrate = 1'000'000;
      trial.gop = 30;
      auto context = open_codec_context(target_, device.get(), trial);
      if (!context) return context.error();
    }
    return std::unique_ptr<EncoderTransform>(
        std::make_unique<LibavTransform>(target_, std::move(device)));
  }

 private:
  std::string name_;
  LibavEncoderTarget target_;
};

}  // namespace

namespace {

// A media type that stores its attributes; used for the available and the created types.
class StoredMediaType final : public MediaType {
 public:
  SystemStatus set(MediaKey key, std::uint64_t value) override {
    values_[key] = value;
    return {};
  }
  std::optional<std::uint64_t> get(MediaKey key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<MediaKey, std::uint64_t> values_;
};

}  // namespace

std::unique_ptr<MediaType> make_stored_media_type() {
  return std::make_unique<StoredMediaType>();
}

SystemError libav_error(int code) {
  char message[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, message, sizeof message);
  return SystemError{static_cast<std::uint32_t>(code), message};
}

std::unique_ptr<EncoderActivation> make_libav_activation(std::string friendly_name,
                                                         LibavEncoderTarget target) {
  return std::make_unique<LibavActivation>(std::move(friendly_name), std::move(target));
}

}  // namespace vantorine::platform
