// The Chinese font search, the drawn icon and the UI trace's lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdio>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "drawing/ui.h"
#include "drawing/ui_trace.h"
#include "fonts/system_fonts.h"
#include "fonts/window_fonts.h"
#include "fonts/window_texts.h"
#include "look/app_icon.h"
#include "platform/linux/fontconfig/linux_fonts.h"
#include "support/test_world.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "corvane-fonts-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  std::string file(const std::string& name, bool create) const {
    const fs::path at = path_ / name;
    if (create) std::ofstream(at) << "font";
    return at.string();
  }

 private:
  fs::path path_;
};

TEST(CjkFontSearchTest, TheFirstReadableFixedCandidateIsUsed) {
  TempFolder folder;
  const CjkFontSearch search{
      .fixed_paths = {folder.file("missing.ttc", false), folder.file("second.ttc", true),
                      folder.file("third.ttc", true)},
      .ask_fontconfig = false};
  const auto face = find_cjk_font(search, system_font_lookups());
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(face->path, folder.file("second.ttc", false));
  EXPECT_EQ(face->index, 0);
}

TEST(CjkFontSearchTest, ANotoCollectionWithoutItsSimplifiedFaceIsPassedOver) {
  TempFolder folder;
  // A file under Noto's name that is no font at all has no face named "Noto Sans CJK SC".
  fs::create_directories(folder.path() / "usr/share/fonts/opentype/noto");
  std::ofstream(folder.path() / "usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc") << "x";
  CjkFontSearch search = linux_cjk_font_search(folder.path().string());
  search.ask_fontconfig = false;
  EXPECT_FALSE(find_cjk_font(search, system_font_lookups()).has_value());
}

TEST(CjkFontSearchTest, TheLinuxListTriesNotoThenBothWenQuanYiFaces) {
  const CjkFontSearch search = linux_cjk_font_search("/root");
  ASSERT_EQ(search.fixed_paths.size(), 3U);
  EXPECT_EQ(search.fixed_paths[0], "/root/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc");
  EXPECT_EQ(search.fixed_paths[1], "/root/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
  EXPECT_EQ(search.fixed_paths[2], "/root/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc");
  EXPECT_TRUE(search.ask_fontconfig);
}

TEST(CjkFontSearchTest, FontconfigIsAskedForSimplifiedChineseWhenTheListFindsNothing) {
  // Fontconfig knows WenQuanYi Micro Hei (scripts/install-deps) and no other font, whatever the
  // machine has.
  TempFolder folder;
  const vantorine::testing::PrivateFonts fonts(folder.path(),
                                               {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"});
  const CjkFontSearch search{.fixed_paths = {"/nonexistent/font.ttc"}, .ask_fontconfig = true};
  const auto face = find_cjk_font(search, system_font_lookups());
  ASSERT_TRUE(face.has_value());
  EXPECT_EQ(face->path, (folder.path() / "fonts/wqy-microhei.ttc").string());
}

TEST(WindowTextsTest, EveryHeaderAndBadgeTextIsListed) {
  const auto texts = window_texts();
  for (const std::string_view text :
       {"Corvane", "共享出错", "本机服务运行中 · 远程未就绪", "正在被远程控制",
        "远程已连接 · 仅查看", "共享正在运行", "共享未启动", "共享已停止", "已自动开始共享"}) {
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
  }
}

TEST(AppIconTest, TheTileIsBlueWithAWhiteMonitorAndTransparentCorners) {
  for (const auto& [size, variant] :
       {std::pair{128, AppIconVariant::Window}, std::pair{32, AppIconVariant::Tray}}) {
    SCOPED_TRACE(size);
    const auto pixels = draw_app_icon(size, variant);
    ASSERT_EQ(pixels.size(), static_cast<std::size_t>(size * size * 4));
    const auto at = [&](int x, int y) {
      return &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
    };
    EXPECT_EQ(at(0, 0)[3], 0) << "corner outside the curved square";
    EXPECT_EQ(at(size - 1, size - 1)[3], 0);
    // Inside the tile, away from the drawing: opaque blue, lighter at the top.
    const auto* top = at(size / 2, size / 10);
    const auto* bottom = at(size / 2, size * 9 / 10);
    EXPECT_EQ(top[3], 255);
    EXPECT_GT(top[2], top[0]);
    EXPECT_GT(top[0] + top[1] + top[2], bottom[0] + bottom[1] + bottom[2]);
    // The monitor's outline is white: the left edge of the screen at mid-height.
    int white = 0;
    for (int x = size / 6; x < size / 4; ++x) {
      const auto* p = at(x, size * 44 / 100);
      if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++white;
    }
    EXPECT_GT(white, 0);
  }
  EXPECT_NE(draw_app_icon(128, AppIconVariant::Window), draw_app_icon(128, AppIconVariant::Tray));
}

TEST(UiTraceTest, OneCompactLinePerFrameWithItemsInDrawingOrder) {
  const std::vector<TraceItem> items = {
      {"text", "title", "Corvane", Colour{237, 243, 251, 255}, 8.0F, 16.4F, 86.0F, 24.0F, true},
      {"pill", "status-pill", "共享\"未\"启动", Colour{186, 200, 220, 255}, 482.0F, -30.0F, 70.0F,
       20.0F, false},
  };
  EXPECT_EQ(trace_line(7, 560, 760, items),
            "{\"frame\":7,\"items\":["
            "{\"colour\":[237,243,251,255],\"enabled\":true,\"id\":\"title\",\"kind\":\"text\","
            "\"rect\":[8,16,86,24],\"text\":\"Corvane\"},"
            "{\"colour\":[186,200,220,255],\"enabled\":false,\"id\":\"status-pill\","
            "\"kind\":\"pill\",\"rect\":[482,-30,70,20],\"text\":\"共享\\\"未\\\"启动\"}],"
            "\"window\":[560,760]}");
}

TEST(UiTraceTest, WithoutTheVariableThereIsNoTrace) {
  unsetenv("CORVANE_UI_TRACE");
  EXPECT_EQ(UiTrace::from_environment(vantorine::platform::system_environment()), nullptr);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Every character of every fixed text has a glyph in the body font and the monospace font once
// the atlas is built with the installed fonts, so no text of the window shows as boxes.
TEST(WindowFontsTest, TheAtlasHoldsAGlyphForEveryCharacterOfTheWindowsTexts) {
  const auto started = std::chrono::steady_clock::now();
  const auto fonts =
      WindowFonts::load(linux_cjk_font_search(), window_texts(), system_font_lookups());
  ASSERT_TRUE(fonts->has_cjk());
  ImFontAtlas atlas;
  fonts->build(atlas, 1.0F);
  const auto took = std::chrono::steady_clock::now() - started;
  std::printf(
      "atlas %dx%d, built in %lld ms\n", atlas.TexWidth, atlas.TexHeight,
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  for (const bool monospace : {false, true}) {
    ImFont* font = fonts->font(kBodyTextSize, monospace);
    ASSERT_NE(font, nullptr);
    // Sized by the em: DejaVu's line is 1.164 em.
    EXPECT_NEAR(font->FontSize, 14.0F * 1.164F, 0.5F);
    for (const auto text : window_texts()) {
      const char* at = text.data();
      const char* end = text.data() + text.size();
      while (at < end) {
        unsigned int codepoint = 0;
        at += ImTextCharFromUtf8(&codepoint, at, end);
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(codepoint)), nullptr)
            << "U+" << std::hex << codepoint << " of \"" << text << "\"";
      }
    }
  }
  // One font per size: 24-point title, 12-point small text, each a glyph of one em per ideograph.
  EXPECT_EQ(fonts->font(kTitleTextSize, false)->FindGlyphNoFallback(0x5171)->AdvanceX, 24.0F);
  EXPECT_EQ(fonts->font(kSmallTextSize, false)->FindGlyphNoFallback(0x5171)->AdvanceX, 12.0F);
  // At a content scale of 2 the fonts are rasterised at twice the pixels.
  // The body font also has the common simplified range for texts that arrive at run time.
  EXPECT_NE(fonts->font(kBodyTextSize, false)->FindGlyphNoFallback(0x4F60), nullptr);  // 你
  fonts->build(atlas, 2.0F);
  std::printf("atlas at scale 2: %dx%d\n", atlas.TexWidth, atlas.TexHeight);
  EXPECT_EQ(fonts->font(kBodyTextSize, false)->FindGlyphNoFallback(0x5171)->AdvanceX, 28.0F);
}

}  // namespace
}  // namespace corvane
