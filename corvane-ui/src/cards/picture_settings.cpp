/*
 * Draws the collapsible picture-settings card and supplies the display texts of its choices. While
 * sharing runs, draw_picture_settings shows locked_video_rows as a read-only grid; otherwise
 * draw_editable_grid writes each choice straight into window.edited_options, the same object the
 * locked rows read. The drop-downs map a chosen index back through the fixed kFrameRates, kCodecs
 * and kEncoders arrays, whose order must match the entry texts built for them. The sliders clamp
 * width and quality on every draw, so an out-of-range value is pulled into range as soon as the
 * editable grid appears.
 */
#include "cards/picture_settings.h"

#include <algorithm>
#include <array>

#include "cards/card_heading.h"
#include "cards/main_column.h"
#include "fonts/window_texts.h"

namespace corvane {

namespace {

// The fixed texts this file draws, each written here once; the window's fonts carry their
// glyphs (window_texts).
constexpr char kDisplayLabel[] = "显示器";
constexpr char kDefaultDisplay[] = "默认显示器";
constexpr char kFpsLabel[] = "帧率";
constexpr char kJpegWidthLabel[] = "画面宽度";
constexpr char kCodecLabel[] = "画面编码";
constexpr char kEncoderGpuLabel[] = "HEVC 编码显卡";
constexpr char kJpegQualityLabel[] = "JPEG 质量";
constexpr char kJpegCodec[] = "JPEG 兼容";
constexpr char kAutoCodec[] = "自动 · HEVC 优先";
constexpr char kPictureHeading[] = "高级画面设置";
constexpr char kPictureHint[] = "30/60 FPS 请配合 HEVC 使用;改动在下次开始共享时生效";
constexpr auto kPictureSettingsTexts = std::to_array<std::string_view>(
    {kDisplayLabel, kDefaultDisplay, kFpsLabel, kJpegWidthLabel, kCodecLabel, kEncoderGpuLabel,
     kJpegQualityLabel, kJpegCodec, kAutoCodec, kPictureHeading, kPictureHint});

// frame_rate_texts repeats these five values in the same order, so a combo index means the same
// rate in both; change them together.
constexpr std::array<std::uint32_t, 5> kFrameRates = {5, 10, 15, 30, 60};
// Same order as the codec texts in draw_editable_grid (Auto, then Jpeg), so the combo's index maps
// straight back here.
constexpr std::array<CodecChoice, 2> kCodecs = {CodecChoice::Auto, CodecChoice::Jpeg};
// The encoder entries are built from kEncoders[0..2], so an index from the combo indexes this
// array.
constexpr std::array<vantorine::EncoderGpu, 3> kEncoders = {
    vantorine::EncoderGpu::Auto, vantorine::EncoderGpu::Nvidia, vantorine::EncoderGpu::Intel};
// Width slider range in pixels; jpeg_width is clamped into it before it is narrowed to int.
constexpr int kLowestWidth = 640;
constexpr int kHighestWidth = 3840;
// Quality range; jpeg_quality is a uint8_t, which holds 95.
constexpr int kLowestQuality = 30;
constexpr int kHighestQuality = 95;

// The entry equal to `value`, or -1 when none is.
template <typename T, std::size_t N>
int index_of(const std::array<T, N>& entries, T value) {
  // Linear search; with duplicate entries the first one wins.
  const auto found = std::find(entries.begin(), entries.end(), value);
  // For example, fps 30 gives index 3, while an fps of 25 gives -1 and the combo gets only
  // fps_text(25) as its shown text.
  return found == entries.end() ? -1 : static_cast<int>(found - entries.begin());
}

// The frame-rate entries' texts, made once: the drop-down needs them only while open, but its
// entries are handed over in every frame.
const std::array<std::string, 5>& frame_rate_texts() {
  // Function-local static: built on the first call and kept for the program's life, so the
  // string_views copied from it in draw_editable_grid stay valid.
  static const std::array<std::string, 5> texts = {fps_text(5), fps_text(10), fps_text(15),
                                                   fps_text(30), fps_text(60)};
  return texts;
}

void draw_locked_grid(const HostOptions& options, Ui& ui) {
  ui.begin_grid(
      "locked-video",
      GridStyle{.columns = 2, .spacing_x = 18.0F, .spacing_y = 12.0F, .min_row_height = 20.0F});
  bool first = true;
  // next_row runs only between rows, so no empty row trails the grid.
  for (const LabelledValue& row : locked_video_rows(options)) {
    if (!first) ui.next_row();
    first = false;
    ui.label(row.label_id, row.label, kMutedLabel);
    ui.label(row.value_id, row.value, kBrightValue);
  }
  ui.end_grid();
}

void draw_editable_grid(HostOptions& options, Ui& ui) {
  ui.begin_grid("video", GridStyle{.columns = 2, .spacing_x = 14.0F, .spacing_y = 10.0F});

  ui.label("display-label", kDisplayLabel, kMutedLabel);
  // Only the default display is offered; choosing it changes nothing.
  const std::array<std::string_view, 1> displays = {kDefaultDisplay};
  // Index 0 is always passed and the result is ignored.
  ui.combo("display", kDefaultDisplay, displays, 0);

  ui.next_row();
  ui.label("fps-label", kFpsLabel, kMutedLabel);
  const auto& rate_texts = frame_rate_texts();
  std::array<std::string_view, 5> rates;
  // Copies only views of the static strings, so no string is built per frame.
  std::copy(rate_texts.begin(), rate_texts.end(), rates.begin());
  const int rate =
      ui.combo("fps", fps_text(options.fps), rates, index_of(kFrameRates, options.fps));
  // Assigned only for a non-negative result naming a different rate, so an untouched combo leaves
  // options.fps alone, even a rate missing from kFrameRates.
  if (rate >= 0 && kFrameRates[static_cast<std::size_t>(rate)] != options.fps) {
    options.fps = kFrameRates[static_cast<std::size_t>(rate)];
  }

  ui.next_row();
  ui.label("jpeg-width-label", kJpegWidthLabel, kMutedLabel);
  // Pulled into the slider's range before it reaches the toolkit's int.
  int width =
      static_cast<int>(std::clamp<std::uint32_t>(options.jpeg_width, kLowestWidth, kHighestWidth));
  ui.slider("jpeg-width", width, kLowestWidth, kHighestWidth, " px", true);
  // Written back every frame, so the clamped width reaches the options even if the slider is never
  // touched.
  options.jpeg_width = static_cast<std::uint32_t>(width);

  ui.next_row();
  ui.label("codec-label", kCodecLabel, kMutedLabel);
  const std::array<std::string_view, 2> codecs = {codec_text(CodecChoice::Auto),
                                                  codec_text(CodecChoice::Jpeg)};
  const int codec =
      ui.combo("codec", codec_text(options.codec), codecs, index_of(kCodecs, options.codec));
  if (codec >= 0 && kCodecs[static_cast<std::size_t>(codec)] != options.codec) {
    options.codec = kCodecs[static_cast<std::size_t>(codec)];
  }

  ui.next_row();
  ui.label("encoder-gpu-label", kEncoderGpuLabel, kMutedLabel);
  const std::array<std::string_view, 3> encoders = {
      encoder_text(kEncoders[0]), encoder_text(kEncoders[1]), encoder_text(kEncoders[2])};
  const int encoder = ui.combo("encoder_gpu", encoder_text(options.encoder), encoders,
                               index_of(kEncoders, options.encoder));
  if (encoder >= 0 && kEncoders[static_cast<std::size_t>(encoder)] != options.encoder) {
    options.encoder = kEncoders[static_cast<std::size_t>(encoder)];
  }

  ui.next_row();
  ui.label("jpeg-quality-label", kJpegQualityLabel, kMutedLabel);
  // HEVC first makes the quality moot: greyed out, it keeps (a clamped) value.
  int quality = options.jpeg_quality;
  ui.slider("jpeg-quality", quality, kLowestQuality, kHighestQuality, "",
            options.codec == CodecChoice::Jpeg);
  // The clamp runs after the slider, so a stored 10 becomes 30 even while the slider is disabled.
  options.jpeg_quality =
      static_cast<std::uint8_t>(std::clamp(quality, kLowestQuality, kHighestQuality));
  ui.end_grid();
}

}  // namespace

std::string_view codec_text(CodecChoice codec) {
  // Every codec other than Jpeg reads as the Auto text.
  return codec == CodecChoice::Jpeg ? kJpegCodec : kAutoCodec;
}

std::string_view encoder_text(vantorine::EncoderGpu encoder) {
  return vantorine::encoder_gpu_label(encoder);
}

std::string fps_text(std::uint32_t fps) {
  // For example, fps_text(30) gives "30 FPS".
  return std::to_string(fps) + " FPS";
}

std::array<LabelledValue, 6> locked_video_rows(const HostOptions& options) {
  return {{
      {"locked-display-label", "locked-display", kDisplayLabel, kDefaultDisplay},
      {"locked-fps-label", "locked-fps", kFpsLabel, fps_text(options.fps)},
      {"locked-jpeg-width-label", "locked-jpeg-width", kJpegWidthLabel,
       std::to_string(options.jpeg_width) + " px"},
      {"locked-codec-label", "locked-codec", kCodecLabel, std::string(codec_text(options.codec))},
      {"locked-encoder-label", "locked-encoder", kEncoderGpuLabel,
       std::string(encoder_text(options.encoder))},
      {"locked-jpeg-quality-label", "locked-jpeg-quality", kJpegQualityLabel,
       std::to_string(options.jpeg_quality)},
  }};
}

void draw_picture_settings(MainWindow& window, Ui& ui, bool running) {
  ui.begin_frame("picture-card", card_frame_style());
  const bool open = ui.collapsing_header(
      "picture-settings", kPictureHeading,
      TextStyle{.size = kSectionTitleSize, .colour = kBrightText, .strong = true});
  if (open) {
    ui.gap(4.0F);
    if (running) {
      // Both branches take window.edited_options, so what was edited before the start is what the
      // locked grid shows.
      draw_locked_grid(window.edited_options, ui);
    } else {
      draw_editable_grid(window.edited_options, ui);
    }
    ui.gap(2.0F);
    // The hint shows in both modes, below the grid, only while the header is open.
    ui.label("picture-hint", kPictureHint, TextStyle{.colour = kMutedText, .wrap = true});
  }
  ui.end_frame();
}

std::span<const std::string_view> picture_settings_texts() {
  return kPictureSettingsTexts;
}

}  // namespace corvane
