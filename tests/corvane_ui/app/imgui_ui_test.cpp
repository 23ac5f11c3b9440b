// The program's drawing surface, Dear ImGui behind the Ui interface, run headless (a real ImGui
// context with the window's fonts, no window): layout of rows, frames and grids, clamping, the
// trace's texts and rectangles, scrolled-out items, and clicks through the toolkit's input.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>

#include "app/imgui_ui.h"
#include "fonts/system_fonts.h"
#include "fonts/window_fonts.h"
#include "fonts/window_texts.h"
#include "look/window_look.h"
#include "platform/linux/fontconfig/linux_fonts.h"

namespace corvane {
namespace {

class ImGuiUiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fonts_ =
        WindowFonts::load(linux_cjk_font_search(), window_texts(), system_font_lookups()).release();
  }
  static void TearDownTestSuite() {
    delete fonts_;
    fonts_ = nullptr;
  }

  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(560.0F, 760.0F);
    io.DeltaTime = 1.0F / 60.0F;
    fonts_->build(*io.Fonts, 1.0F);
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    apply_style(ImGui::GetStyle());
    fit_widget_height(ImGui::GetStyle(), fonts_->font(kBodyTextSize, false)->FontSize, 1.0F);
    ui_ = std::make_unique<ImGuiUi>(*fonts_, 1.0F, &items_);
  }
  void TearDown() override {
    ui_.reset();
    ImGui::DestroyContext();
  }

  // One frame in the full-window panel, as the program draws it; the trace items of that frame
  // stay in items_.
  void frame(const std::function<void(Ui&)>& draw) {
    items_.clear();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0.0F, 0.0F));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##panel", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings);
    ui_->begin_drawing();
    draw(*ui_);
    ui_->end_drawing();
    ImGui::End();
    ImGui::Render();
  }

  const TraceItem& item(std::string_view id) const {
    for (const auto& traced : items_) {
      if (traced.id == id) return traced;
    }
    ADD_FAILURE() << "no item " << id;
    static const TraceItem none;
    return none;
  }

  static WindowFonts* fonts_;
  std::vector<TraceItem> items_;
  std::unique_ptr<ImGuiUi> ui_;
};

WindowFonts* ImGuiUiTest::fonts_ = nullptr;

void header_like_row(Ui& ui) {
  ui.begin_row("row");
  ui.drag_label("title", "Corvane", TextStyle{.size = kTitleTextSize});
  ui.begin_stack("stack");
  ui.label("first", "v0.1.3", TextStyle{});
  ui.label("second", "build 1792527483.319670ad.dirty", TextStyle{});
  ui.end_stack();
  ui.begin_trailing("end");
  ui.pill("pill", "共享未启动", kMutedText);
  ui.end_trailing();
  ui.end_row();
  ui.label("below", "below the row", TextStyle{});
}

TEST_F(ImGuiUiTest, ARowCentresItsItemsAndPutsTheTrailingGroupAgainstTheRightEdge) {
  frame(header_like_row);
  EXPECT_FALSE(ui_->layout_settled()) << "the first frame learns the sizes";
  frame(header_like_row);
  EXPECT_TRUE(ui_->layout_settled());
  const TraceItem& title = item("title");
  const TraceItem& first = item("first");
  const TraceItem& second = item("second");
  const TraceItem& pill = item("pill");
  const float stack_centre = (first.y + second.y + second.height) / 2.0F;
  EXPECT_NEAR(title.y + title.height / 2.0F, stack_centre, 1.0F);
  EXPECT_NEAR(pill.y + pill.height / 2.0F, stack_centre, 1.0F);
  EXPECT_GT(first.x, title.x + title.width);
  EXPECT_NEAR(pill.x + pill.width, 560.0F - 8.0F, 0.5F) << "against the panel's right margin";
  EXPECT_EQ(pill.kind, "pill");
  EXPECT_EQ(pill.text, "共享未启动");
  // The pill: a line of 12-point text plus 4 points above and below.
  EXPECT_NEAR(pill.height, fonts_->font(kSmallTextSize, false)->FontSize + 8.0F, 1.0F);
  EXPECT_GE(item("below").y, second.y + second.height);
  // Only items are traced; the layout groups are not.
  EXPECT_EQ(items_.size(), 5U);
}

TEST_F(ImGuiUiTest, AFrameHoldsItsContentWithinItsMarginsAndStretchesToTheWidth) {
  const auto draw = [](Ui& ui) {
    ui.begin_frame("card", FrameStyle{});
    ui.label("heading", "连接设置", TextStyle{.strong = true});
    ui.button("big", "开始共享",
              ButtonStyle{.fill = kStartButtonFill, .width = kFullWidth, .height = 42.0F});
    ui.end_frame();
    ui.label("after", "after", TextStyle{});
  };
  frame(draw);
  frame(draw);
  const TraceItem& heading = item("heading");
  const TraceItem& button = item("big");
  EXPECT_EQ(heading.x, 8.0F + 16.0F);
  EXPECT_EQ(heading.y, 8.0F + 14.0F);
  // The big button takes the frame's inner width: the panel's width less both margins.
  EXPECT_EQ(button.width, 560.0F - 16.0F - 32.0F);
  EXPECT_EQ(button.height, 42.0F);
  EXPECT_EQ(button.kind, "button");
  // The next item starts below the frame's bottom margin.
  EXPECT_GE(item("after").y, button.y + button.height + 14.0F);
}

TEST_F(ImGuiUiTest, AGridFillsItsCellsRowByRow) {
  const auto draw = [](Ui& ui) {
    ui.begin_grid(
        "locked",
        GridStyle{.columns = 2, .spacing_x = 18.0F, .spacing_y = 12.0F, .min_row_height = 20.0F});
    ui.label("port-label", "端口", TextStyle{.colour = kMutedText});
    ui.label("port-value", "8787", TextStyle{});
    ui.next_row();
    ui.label("lan-label", "内网 / VPN", TextStyle{.colour = kMutedText});
    ui.label("lan-value", "未启用", TextStyle{});
    ui.next_row();
    ui.end_grid();
  };
  frame(draw);
  frame(draw);
  EXPECT_EQ(item("port-label").x, item("lan-label").x);
  EXPECT_EQ(item("port-value").x, item("lan-value").x);
  EXPECT_GT(item("port-value").x, item("lan-label").x + item("lan-label").width);
  EXPECT_GE(item("lan-label").y, item("port-label").y + 20.0F);
  EXPECT_EQ(item("port-label").colour, kMutedText);
}

TEST_F(ImGuiUiTest, ValuesAreClampedWhenDrawnAndTheTraceShowsWhatIsVisible) {
  int width = 4000;
  int quality = 10;
  int port = 80;
  std::string empty;
  std::string password = "密码secret";
  frame([&](Ui& ui) {
    ui.slider("jpeg_width", width, 640, 3840, " px", true);
    ui.slider("jpeg_quality", quality, 30, 95, "", false);
    ui.number_field("port", port, 1024, 65535);
    ui.text_field("empty", empty,
                  FieldStyle{.width = 210.0F, .hint = "至少 6 个字符，留空自动生成"});
    ui.text_field("hidden", password, FieldStyle{.hidden = true});
    ui.combo("fps", "20 FPS", std::array<std::string_view, 2>{"5 FPS", "10 FPS"}, -1);
    ui.collapsing_header("section", "高级画面设置", TextStyle{.size = kSectionTitleSize});
  });
  EXPECT_EQ(width, 3840);
  EXPECT_EQ(quality, 30);
  EXPECT_EQ(port, 1024);
  EXPECT_EQ(item("jpeg_width").text, "3840 px");
  EXPECT_TRUE(item("jpeg_width").enabled);
  EXPECT_FALSE(item("jpeg_quality").enabled);
  EXPECT_EQ(item("port").text, "1024");
  EXPECT_EQ(item("port").kind, "field");
  EXPECT_EQ(item("empty").text, "至少 6 个字符，留空自动生成");
  EXPECT_EQ(item("empty").width, 210.0F);
  EXPECT_EQ(item("hidden").text, "••••••••") << "one bullet per character";
  EXPECT_EQ(item("fps").text, "20 FPS");
  EXPECT_EQ(item("fps").kind, "combo");
  EXPECT_EQ(item("section").kind, "header");
  // Interactive widgets are 32 points high.
  EXPECT_EQ(item("port").height, 32.0F);
}

TEST_F(ImGuiUiTest, ItemsScrolledOutOfViewAreStillTracedBelowTheWindow) {
  const auto draw = [](Ui& ui) {
    for (int n = 0; n < 80; ++n) ui.label("line" + std::to_string(n), "共享已开始", TextStyle{});
  };
  frame(draw);
  ASSERT_EQ(items_.size(), 80U);
  EXPECT_GT(items_.back().y, 760.0F);
  EXPECT_EQ(items_.back().text, "共享已开始");
}

TEST_F(ImGuiUiTest, AClickThroughTheToolkitsInputPressesTheButtonAndTicksTheCheckbox) {
  bool ticked = false;
  int pressed = 0;
  const auto draw = [&](Ui& ui) {
    if (ui.button("start", "开始共享", ButtonStyle{})) ++pressed;
    ui.checkbox("show", "显示", ticked);
  };
  frame(draw);
  const TraceItem button = item("start");
  const TraceItem checkbox = item("show");
  ImGuiIO& io = ImGui::GetIO();
  const auto click_at = [&](float x, float y) {
    io.MousePos = ImVec2(x, y);
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
  };
  click_at(button.x + button.width / 2.0F, button.y + button.height / 2.0F);
  EXPECT_EQ(pressed, 1);
  click_at(checkbox.x + 8.0F, checkbox.y + checkbox.height / 2.0F);
  EXPECT_TRUE(ticked);
  EXPECT_EQ(pressed, 1);
}

// Every face is sized by its em: a 14-point ideograph is 14 pixels wide at scale 1, as wide as
// the Latin face's em, and the Chinese face stands on the Latin face's baseline, so mixed lines
// ("至少 6 个字符") keep one size and one baseline.
TEST_F(ImGuiUiTest, FacesAreSizedByTheirEmOnOneBaseline) {
  for (const float size : {kSmallTextSize, kBodyTextSize, kTitleTextSize}) {
    SCOPED_TRACE(size);
    const ImFont* font = fonts_->font(size, false);
    const ImFontGlyph* ideograph = font->FindGlyphNoFallback(0x5171);  // 共
    const ImFontGlyph* capital = font->FindGlyphNoFallback('H');
    const ImFontGlyph* digit = font->FindGlyphNoFallback('6');
    ASSERT_NE(ideograph, nullptr);
    ASSERT_NE(capital, nullptr);
    ASSERT_NE(digit, nullptr);
    EXPECT_NEAR(ideograph->AdvanceX, size, 0.5F) << "an ideograph is one em wide";
    // DejaVu Sans: capitals 0.73 em high.
    EXPECT_NEAR(capital->Y1 - capital->Y0, 0.73F * size, 1.0F);
    // The ideograph is about as tall as its em and sits on the capital's baseline (its foot may
    // reach a little below it), its top above the capital's.
    EXPECT_GE(ideograph->Y1 - ideograph->Y0, 0.8F * size);
    EXPECT_NEAR(ideograph->Y1, capital->Y1, 0.12F * size + 1.0F);
    EXPECT_LE(ideograph->Y0, capital->Y0 + 1.0F);
    EXPECT_NEAR(digit->Y1, capital->Y1, 1.0F) << "a round foot overshoots the baseline a little";
  }
}

// The check box is as high as the text's line and centred with its label in the 32-point row;
// a small button is its text's line with a little room above and below, its label centred.
TEST_F(ImGuiUiTest, CheckBoxesAndSmallButtonsAreSizedToTheirText) {
  bool ticked = true;
  const auto draw = [&](Ui& ui) {
    ui.checkbox("remember", "记住访问密码", ticked);
    ui.button("copy", "复制", ButtonStyle{.small = true});
    ui.label("after", "after", TextStyle{});
  };
  frame(draw);
  const float line = fonts_->font(kBodyTextSize, false)->FontSize;
  const TraceItem& checkbox = item("remember");
  EXPECT_NEAR(checkbox.height, line, 1.0F) << "the box and its label, not a 32-point square";
  EXPECT_NEAR(checkbox.y + checkbox.height / 2.0F, 8.0F + 16.0F, 1.0F) << "centred in its row";
  const TraceItem& copy = item("copy");
  EXPECT_GE(copy.y, 8.0F + 32.0F) << "the check box's row is the widget height";
  EXPECT_GE(copy.height, line + 4.0F);
  EXPECT_LE(copy.height, line + 10.0F);
  EXPECT_LT(copy.height, 32.0F);
}

// A masked field draws a bullet for every character, as the locked view does, and the trace
// reports the character drawn.
TEST_F(ImGuiUiTest, AMaskedFieldDrawsBullets) {
  const ImFont* masked = fonts_->masked_font();
  ASSERT_NE(masked, nullptr);
  const ImFontGlyph* star = masked->FindGlyphNoFallback('*');
  ASSERT_NE(star, nullptr);
  EXPECT_EQ(star, masked->FindGlyphNoFallback(0x2022)) << "the toolkit's '*' is drawn as '•'";
  // The other fonts keep their '*'.
  EXPECT_NE(fonts_->font(kBodyTextSize, false)->FindGlyphNoFallback('*'),
            fonts_->font(kBodyTextSize, false)->FindGlyphNoFallback(0x2022));
  std::string password = "hunter22";
  frame([&](Ui& ui) { ui.text_field("hidden", password, FieldStyle{.hidden = true}); });
  EXPECT_EQ(item("hidden").text, "••••••••");
  // What the toolkit drew the field's characters with.
  EXPECT_EQ(ImGui::GetCurrentContext()->InputTextPasswordFont.FallbackGlyph,
            masked->FindGlyphNoFallback(0x2022));
}

}  // namespace
}  // namespace corvane
