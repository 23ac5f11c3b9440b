// The picture settings: the choice texts, the read-only rows, and the editable grid's
// drop-downs, sliders and clamps through the recording surface.
#include <gtest/gtest.h>

#include "cards/picture_settings.h"
#include "support/recording_ui.h"

namespace corvane {
namespace {

using testing::RecordingUi;
using vantorine::EncoderGpu;

// fps_text formats any number, including 20, which the drop-down offers no entry for.
TEST(PictureTextsTest, ChoiceTexts) {
  EXPECT_EQ(codec_text(CodecChoice::Auto), "自动 · HEVC 优先");
  EXPECT_EQ(codec_text(CodecChoice::Jpeg), "JPEG 兼容");
  EXPECT_EQ(encoder_text(EncoderGpu::Auto), "自动 · NVIDIA 优先");
  EXPECT_EQ(encoder_text(EncoderGpu::Nvidia), "仅 NVIDIA 独立显卡");
  EXPECT_EQ(encoder_text(EncoderGpu::Intel), "仅 Intel 集成显卡");
  EXPECT_EQ(fps_text(5), "5 FPS");
  EXPECT_EQ(fps_text(60), "60 FPS");
  EXPECT_EQ(fps_text(20), "20 FPS");
}

// Locked rows show the edited values as they are. A width of 4000 and a quality of 12 lie outside
// the slider ranges and are not clamped. The six labels keep a fixed order.
TEST(LockedVideoRowsTest, ValuesAreTheEditedOnesUnclamped) {
  struct Case {
    const char* name;
    HostOptions options;
    std::vector<std::string> values;
  };
  HostOptions defaults;
  HostOptions odd;
  odd.fps = 20;
  odd.jpeg_width = 4000;
  odd.codec = CodecChoice::Jpeg;
  odd.encoder = EncoderGpu::Intel;
  odd.jpeg_quality = 12;
  HostOptions nvidia;
  nvidia.encoder = EncoderGpu::Nvidia;
  nvidia.fps = 60;
  const Case cases[] = {
      {"defaults",
       defaults,
       {"默认显示器", "30 FPS", "1920 px", "自动 · HEVC 优先", "自动 · NVIDIA 优先", "75"}},
      {"from the command line",
       odd,
       {"默认显示器", "20 FPS", "4000 px", "JPEG 兼容", "仅 Intel 集成显卡", "12"}},
      {"nvidia",
       nvidia,
       {"默认显示器", "60 FPS", "1920 px", "自动 · HEVC 优先", "仅 NVIDIA 独立显卡", "75"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> values;
    std::vector<std::string_view> labels;
    for (const auto& row : locked_video_rows(c.options)) {
      values.push_back(row.value);
      labels.push_back(row.label);
    }
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(labels, (std::vector<std::string_view>{"显示器", "帧率", "画面宽度", "画面编码",
                                                     "HEVC 编码显卡", "JPEG 质量"}));
  }
}

class PictureCardTest : public ::testing::Test {
 protected:
  // Each call starts a fresh surface, optionally opens the header, and queues the pending choices.
  // It then clears them so they apply to this draw only.
  RecordingUi& draw(bool running, bool open = true) {
    ui_ = RecordingUi();
    if (open) ui_.open_header("picture-settings");
    for (const auto& [id, entry] : choices_) ui_.choose(id, entry);
    choices_.clear();
    draw_picture_settings(window_, ui_, running);
    return ui_;
  }
  // Keeps only text, combo, slider and header items and marks disabled ones with " (disabled)".
  std::vector<std::string> widgets() const {
    std::vector<std::string> sequence;
    for (const auto& item : ui_.items) {
      if (item.kind == "text" || item.kind == "combo" || item.kind == "slider" ||
          item.kind == "header") {
        sequence.push_back(item.kind + ":" + item.id + ":" + item.text +
                           (item.enabled ? "" : " (disabled)"));
      }
    }
    return sequence;
  }

  MainWindow window_;
  RecordingUi ui_;
  std::vector<std::pair<std::string, int>> choices_;
};

// With the header closed no slider is drawn, so the out-of-range width of 4000 survives the draw.
TEST_F(PictureCardTest, ClosedItShowsOnlyItsHeaderAndClampsNothing) {
  window_.edited_options.jpeg_width = 4000;
  draw(false, false);
  EXPECT_EQ(widgets(), std::vector<std::string>{"header:picture-settings:高级画面设置"});
  EXPECT_EQ(ui_.find("picture-settings")->size, 13.0F);
  EXPECT_EQ(window_.edited_options.jpeg_width, 4000U);
}

// Under the Auto codec the JPEG quality slider is drawn disabled, and the display drop-down shows
// the default display.
TEST_F(PictureCardTest, EditableGridInOrderWithTheQualityGreyedForAuto) {
  draw(false);
  EXPECT_EQ(widgets(), (std::vector<std::string>{
                           "header:picture-settings:高级画面设置",
                           "text:display-label:显示器",
                           "combo:display:默认显示器",
                           "text:fps-label:帧率",
                           "combo:fps:30 FPS",
                           "text:jpeg-width-label:画面宽度",
                           "slider:jpeg-width:1920 px",
                           "text:codec-label:画面编码",
                           "combo:codec:自动 · HEVC 优先",
                           "text:encoder-gpu-label:HEVC 编码显卡",
                           "combo:encoder_gpu:自动 · NVIDIA 优先",
                           "text:jpeg-quality-label:JPEG 质量",
                           "slider:jpeg-quality:75 (disabled)",
                           "text:picture-hint:30/60 FPS 请配合 HEVC 使用;改动在下次开始共享时生效",
                       }));
}

// Choosing entry 1 of the codec drop-down writes Jpeg, and the next draw enables the quality
// slider.
TEST_F(PictureCardTest, ChoosingJpegEnablesTheQualityAtOnce) {
  choices_ = {{"codec", 1}};
  draw(false);
  EXPECT_EQ(window_.edited_options.codec, CodecChoice::Jpeg);
  draw(false);
  EXPECT_TRUE(ui_.find("jpeg-quality")->enabled);
  EXPECT_EQ(ui_.find("codec")->text, "JPEG 兼容");
}

// fps entries map 0 to 5 and 3 to 30; encoder entries map 1 to Nvidia and 2 to Intel. The value 20
// matches no entry but is still shown as its text.
TEST_F(PictureCardTest, DropDownsWriteTheirEntries) {
  window_.edited_options.fps = 20;  // from the command line: no entry is selected
  draw(false);
  EXPECT_EQ(ui_.find("fps")->text, "20 FPS");
  choices_ = {{"fps", 3}, {"encoder_gpu", 2}, {"display", 0}};
  draw(false);
  EXPECT_EQ(window_.edited_options.fps, 30U);
  EXPECT_EQ(window_.edited_options.encoder, EncoderGpu::Intel);
  choices_ = {{"fps", 0}, {"encoder_gpu", 1}};
  draw(false);
  EXPECT_EQ(window_.edited_options.fps, 5U);
  EXPECT_EQ(window_.edited_options.encoder, EncoderGpu::Nvidia);
}

// Drawing the sliders clamps width into 640..3840 and quality into 30..95. Traced: 0 becomes 640,
// 255 becomes 95, and 4294967295 becomes 3840 with no wrap. Values already at the bounds stay put.
TEST_F(PictureCardTest, SlidersPullValuesIntoTheirRangeOnceDrawn) {
  struct Case {
    std::uint32_t width;
    std::uint8_t quality;
    std::uint32_t width_after;
    std::uint8_t quality_after;
  };
  const Case cases[] = {
      {4000, 12, 3840, 30}, {639, 96, 640, 95}, {640, 30, 640, 30},
      {3840, 95, 3840, 95}, {0, 255, 640, 95},  {4294967295U, 75, 3840, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    window_.edited_options.jpeg_width = c.width;
    window_.edited_options.jpeg_quality = c.quality;
    draw(false);
    EXPECT_EQ(window_.edited_options.jpeg_width, c.width_after);
    EXPECT_EQ(window_.edited_options.jpeg_quality, c.quality_after);
  }
}

// While running, the card draws locked rows instead of combos or sliders. The width stays
// unclamped at 4000, and the hint line is still drawn.
TEST_F(PictureCardTest, WhileSharingRunsTheValuesAreReadOnly) {
  window_.edited_options.jpeg_width = 4000;
  draw(true);
  EXPECT_EQ(ui_.find("locked-jpeg-width")->text, "4000 px");
  EXPECT_EQ(window_.edited_options.jpeg_width, 4000U);
  EXPECT_TRUE(ui_.of_kind("combo").empty());
  EXPECT_TRUE(ui_.of_kind("slider").empty());
  EXPECT_NE(ui_.find("picture-hint"), nullptr);
}

}  // namespace
}  // namespace corvane
