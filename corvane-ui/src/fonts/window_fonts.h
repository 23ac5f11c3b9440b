#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace corvane {

// One face of a font file: the file and the face's number inside a collection.
struct FontFace {
  std::string path;
  int index = 0;
};

// Where the Chinese font is looked for, in order: a fixed list of files (the system's own list:
// system_fonts.h), then, where the system has one, the font configuration's best match for
// simplified Chinese.
struct CjkFontSearch {
  std::vector<std::string> fixed_paths;
  bool ask_fontconfig = true;
};

// The files of the window's base faces (a proportional and a monospace one).
struct BaseFontFiles {
  std::string sans;
  std::string mono;
};

// What the window's fonts ask of the system's font machinery, each required: the program's root
// hands in the system's (system_fonts.h), tests their own.
struct FontLookups {
  std::function<BaseFontFiles()> base_font_files;
  // The system's list of Chinese font files, `root` put before every path.
  std::function<CjkFontSearch(std::string_view root)> cjk_font_search;
  // The face of the collection at `path` whose family is `family`, or nothing.
  std::function<std::optional<int>(const std::string& path, std::string_view family)>
      face_index_by_family;
  // The font configuration's best match for simplified Chinese, or nothing.
  std::function<std::optional<FontFace>()> cjk_font_match;
};

// The first readable candidate, or nothing.
std::optional<FontFace> find_cjk_font(const CjkFontSearch& search, const FontLookups& lookups);

// The pixel size to hand the toolkit for face `face_index` of `font_data` (a font file or a
// collection) so that the face's em is `em_pixels` wide. The toolkit sizes a face by its ascent
// plus descent, which is 1.16 em for DejaVu Sans but 1.17 to 1.45 em for the Chinese faces, so
// one pixel size for all would draw ideographs smaller than the Latin text beside them. Data it
// cannot read gives `em_pixels` itself.
float face_pixel_height(std::span<const char> font_data, int face_index, float em_pixels);

// The window's fonts: DejaVu Sans and DejaVu Sans Mono as the base faces, the Chinese face
// merged into both as the fall-back, one font per text size the window uses. The files are
// read once; the atlas is rebuilt from them whenever the window's content scale changes.
class WindowFonts {
 public:
  // Finds and reads the faces, and writes the "[corvane-ui]" line about the Chinese font to
  // the standard error stream. `texts` are every fixed text the window draws.
  static std::unique_ptr<WindowFonts> load(const CjkFontSearch& search,
                                           std::span<const std::string_view> texts,
                                           const FontLookups& lookups);
  ~WindowFonts();
  WindowFonts(const WindowFonts&) = delete;
  WindowFonts& operator=(const WindowFonts&) = delete;

  // Replaces the atlas's fonts with the window's sizes at `scale` pixels per point. Every face
  // is sized by its em (a size of 14 points draws an ideograph 14 pixels wide at scale 1), and
  // the Chinese face is merged on the base face's baseline.
  void build(ImFontAtlas& atlas, float scale);
  // The font of that size (points) and family; the nearest size when it was not built.
  ImFont* font(float size_points, bool monospace) const;
  // The body font of a masked field: its '*' is drawn as the bullet '•', the character the
  // toolkit repeats in a password field.
  ImFont* masked_font() const { return masked_; }
  bool has_cjk() const { return !cjk_data_.empty(); }

 private:
  WindowFonts() = default;

  std::vector<char> sans_data_;
  std::vector<char> mono_data_;
  std::vector<char> cjk_data_;
  int cjk_index_ = 0;
  // Zero-terminated pairs, kept for as long as the atlas may be rebuilt.
  std::vector<unsigned short> body_glyph_ranges_;  // the texts plus the common range
  std::vector<unsigned short> text_glyph_ranges_;  // the texts alone
  struct Built {
    float size = 0.0F;
    bool monospace = false;
    ImFont* font = nullptr;
  };
  std::vector<Built> built_;
  ImFont* masked_ = nullptr;
};

}  // namespace corvane
