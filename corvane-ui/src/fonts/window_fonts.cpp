#include "fonts/window_fonts.h"

#include <imgui.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "drawing/ui.h"

namespace corvane {

namespace {

// The Noto collection holds one face per region and the first is not the simplified one, so
// its face is chosen by family name.
constexpr std::string_view kNotoCjkFile = "/NotoSansCJK-Regular.ttc";
constexpr std::string_view kNotoCjkScFamily = "Noto Sans CJK SC";

// The sizes the window draws text at, per family.
constexpr float kProportionalSizes[] = {kSmallTextSize, kSectionTitleSize, kBodyTextSize,
                                        kTitleTextSize};
constexpr float kMonospaceSizes[] = {kBodyTextSize};

std::vector<char> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Big-endian fields of the font tables.
std::optional<std::uint32_t> read_u32(std::span<const char> data, std::size_t at) {
  if (at + 4 > data.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t n = 0; n < 4; ++n)
    value = (value << 8) | static_cast<unsigned char>(data[at + n]);
  return value;
}
std::optional<std::uint16_t> read_u16(std::span<const char> data, std::size_t at) {
  if (at + 2 > data.size()) return std::nullopt;
  return static_cast<std::uint16_t>((static_cast<unsigned char>(data[at]) << 8) |
                                    static_cast<unsigned char>(data[at + 1]));
}

// The face's em in font units and its ascent minus descent (the "hhea" values, which the
// toolkit's rasteriser sizes by), from the "head" and "hhea" tables.
struct FaceHeights {
  double units_per_em = 0.0;
  double ascent_to_descent = 0.0;
};

std::optional<FaceHeights> face_heights(std::span<const char> data, int face_index) {
  std::size_t face = 0;
  if (data.size() >= 4 && std::string_view(data.data(), 4) == "ttcf") {
    const auto count = read_u32(data, 8);
    if (!count || face_index < 0 || static_cast<std::uint32_t>(face_index) >= *count) {
      return std::nullopt;
    }
    const auto offset = read_u32(data, 12 + 4 * static_cast<std::size_t>(face_index));
    if (!offset) return std::nullopt;
    face = *offset;
  }
  const auto tables = read_u16(data, face + 4);
  if (!tables) return std::nullopt;
  std::optional<std::uint32_t> head;
  std::optional<std::uint32_t> hhea;
  for (std::size_t n = 0; n < *tables; ++n) {
    const std::size_t record = face + 12 + 16 * n;
    if (record + 16 > data.size()) return std::nullopt;
    const std::string_view tag(data.data() + record, 4);
    if (tag == "head") head = read_u32(data, record + 8);
    if (tag == "hhea") hhea = read_u32(data, record + 8);
  }
  if (!head || !hhea) return std::nullopt;
  const auto units = read_u16(data, *head + 18);
  const auto ascent = read_u16(data, *hhea + 4);
  const auto descent = read_u16(data, *hhea + 6);
  if (!units || *units == 0 || !ascent || !descent) return std::nullopt;
  const double height = static_cast<std::int16_t>(*ascent) - static_cast<std::int16_t>(*descent);
  if (height <= 0) return std::nullopt;
  return FaceHeights{static_cast<double>(*units), height};
}

bool readable(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return static_cast<bool>(in);
}

}  // namespace

std::optional<FontFace> find_cjk_font(const CjkFontSearch& search, const FontLookups& lookups) {
  for (const auto& path : search.fixed_paths) {
    if (!readable(path)) continue;
    if (path.ends_with(kNotoCjkFile)) {
      if (const auto index = lookups.face_index_by_family(path, kNotoCjkScFamily)) {
        return FontFace{path, *index};
      }
      continue;
    }
    return FontFace{path, 0};
  }
  if (search.ask_fontconfig) return lookups.cjk_font_match();
  return std::nullopt;
}

float face_pixel_height(std::span<const char> font_data, int face_index, float em_pixels) {
  const auto heights = face_heights(font_data, face_index);
  if (!heights) return em_pixels;
  return static_cast<float>(em_pixels * heights->ascent_to_descent / heights->units_per_em);
}

std::unique_ptr<WindowFonts> WindowFonts::load(const CjkFontSearch& search,
                                               std::span<const std::string_view> texts,
                                               const FontLookups& lookups) {
  std::unique_ptr<WindowFonts> fonts(new WindowFonts());
  const BaseFontFiles base = lookups.base_font_files();
  fonts->sans_data_ = read_file(base.sans);
  fonts->mono_data_ = read_file(base.mono);
  const auto face = find_cjk_font(search, lookups);
  if (face) {
    fonts->cjk_data_ = read_file(face->path);
    fonts->cjk_index_ = face->index;
  }
  if (!fonts->cjk_data_.empty()) {
    std::fprintf(stderr, "[corvane-ui] CJK 字体已加载: %s\n", face->path.c_str());
  } else {
    std::fputs("[corvane-ui] 警告: 未找到中文字体,中文将显示为方框(候选列表见 fonts.rs)\n", stderr);
  }

  // Glyphs for every fixed text and the Latin range at every size; the body size, which alone
  // shows texts that arrive at run time (notices, errors, release notes, addresses), also gets
  // the common simplified range. Not the whole CJK range, and not the common range at every
  // size: the atlas would grow several times over (4096 x 4096 at a content scale of 2).
  ImFontAtlas scratch;
  const auto build_ranges = [&](bool common_range, std::vector<unsigned short>& out) {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(scratch.GetGlyphRangesDefault());
    if (common_range) builder.AddRanges(scratch.GetGlyphRangesChineseSimplifiedCommon());
    for (const auto text : texts) builder.AddText(text.data(), text.data() + text.size());
    ImVector<ImWchar> ranges;
    builder.BuildRanges(&ranges);
    out.assign(ranges.begin(), ranges.end());
  };
  build_ranges(true, fonts->body_glyph_ranges_);
  build_ranges(false, fonts->text_glyph_ranges_);
  return fonts;
}

WindowFonts::~WindowFonts() = default;

void WindowFonts::build(ImFontAtlas& atlas, float scale) {
  atlas.Clear();
  built_.clear();
  masked_ = nullptr;
  // Adds one font of `size` points: the base face with the Chinese face merged into it, both
  // sized by their em. Merged glyphs are placed on the base face's baseline.
  const auto add_font = [&](const std::vector<char>& base, float size,
                            const ImWchar* glyph_ranges) -> ImFont* {
    const float em = std::round(size * scale);
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;  // the files stay with this object
    // One sample per pixel: three-fold horizontal oversampling would triple an atlas that
    // holds some thousand ideographs per size, for no visible gain at these sizes.
    config.OversampleH = 1;
    config.OversampleV = 1;
    config.PixelSnapH = true;
    ImFont* font = nullptr;
    if (!base.empty()) {
      font =
          atlas.AddFontFromMemoryTTF(const_cast<char*>(base.data()), static_cast<int>(base.size()),
                                     face_pixel_height(base, 0, em), &config, glyph_ranges);
    } else {
      config.SizePixels = em;
      font = atlas.AddFontDefault(&config);
    }
    if (!cjk_data_.empty()) {
      ImFontConfig merged = config;
      merged.MergeMode = true;
      merged.FontNo = cjk_index_;
      atlas.AddFontFromMemoryTTF(
          const_cast<char*>(cjk_data_.data()), static_cast<int>(cjk_data_.size()),
          face_pixel_height(cjk_data_, cjk_index_, em), &merged, glyph_ranges);
    }
    return font;
  };
  const auto add_family = [&](const std::vector<char>& base, bool monospace,
                              std::span<const float> sizes) {
    for (const float size : sizes) {
      const ImWchar* glyph_ranges =
          size == kBodyTextSize ? body_glyph_ranges_.data() : text_glyph_ranges_.data();
      built_.push_back(Built{size, monospace, add_font(base, size, glyph_ranges)});
    }
  };
  // The body font first: ImGui takes the atlas's first font as its default.
  add_family(sans_data_, false, std::span<const float>(&kProportionalSizes[2], 1));
  add_family(sans_data_, false, std::span<const float>(kProportionalSizes, 2));
  add_family(sans_data_, false, std::span<const float>(&kProportionalSizes[3], 1));
  add_family(mono_data_, true, kMonospaceSizes);
  // The masked field's font: the fixed texts at the body size (its hint is one of them).
  masked_ = add_font(sans_data_, kBodyTextSize, text_glyph_ranges_.data());
  atlas.Build();
  // The toolkit draws every character of a password field as the font's '*'.
  masked_->AddRemapChar('*', 0x2022);
}

ImFont* WindowFonts::font(float size_points, bool monospace) const {
  ImFont* best = nullptr;
  float best_distance = 0.0F;
  for (const auto& built : built_) {
    const float distance =
        std::fabs(built.size - size_points) + (built.monospace == monospace ? 0.0F : 1000.0F);
    if (!best || distance < best_distance) {
      best = built.font;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace corvane
