/*
 * Supplies the Linux font lookups: fixed Chinese-font candidate paths under an optional root,
 * DejaVu base files, the index of a named face inside a font collection, and a fontconfig query
 * for a zh-cn font. Each fontconfig object created here is destroyed before its function returns.
 */
#include "platform/linux/fontconfig/linux_fonts.h"

#include <fontconfig/fontconfig.h>

#include "fonts/system_fonts.h"

namespace corvane {
namespace {

bool face_has_family(const FcPattern* pattern, std::string_view family) {
  FcChar8* value = nullptr;
  // A face can list several family names, so indices are read until fontconfig stops answering.
  for (int n = 0; FcPatternGetString(pattern, FC_FAMILY, n, &value) == FcResultMatch; ++n) {
    if (family == reinterpret_cast<const char*>(value)) return true;
  }
  return false;
}

}  // namespace

CjkFontSearch linux_cjk_font_search(std::string_view root) {
  const std::string prefix(root);
  return CjkFontSearch{
      .fixed_paths = {prefix + "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
                      prefix + "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                      prefix + "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"},
      .ask_fontconfig = true};
}

CjkFontSearch system_cjk_font_search(std::string_view root) {
  return linux_cjk_font_search(root);
}

BaseFontFiles system_base_font_files() {
  return BaseFontFiles{.sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                       .mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"};
}

std::optional<int> system_face_index_by_family(const std::string& path, std::string_view family) {
  // count starts at 1 so that the first query runs. FcFreeTypeQuery then writes the file's face
  // count into it, so a collection of 4 faces is searched at indices 0 to 3. A failed query ends
  // the search with no result.
  int count = 1;
  for (int index = 0; index < count; ++index) {
    FcPattern* face =
        FcFreeTypeQuery(reinterpret_cast<const FcChar8*>(path.c_str()), index, nullptr, &count);
    if (!face) return std::nullopt;
    const bool found = face_has_family(face, family);
    FcPatternDestroy(face);
    if (found) return index;
  }
  return std::nullopt;
}

// A match is always answered, also by a font without a single Chinese glyph, so the match's
// languages are checked.
std::optional<FontFace> system_cjk_font_match() {
  // A configuration of its own, destroyed after the one question, so that nothing of the font
  // configuration stays alive for the rest of the program.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (!config) return std::nullopt;
  std::optional<FontFace> face;
  FcPattern* wanted = FcNameParse(reinterpret_cast<const FcChar8*>(":lang=zh-cn"));
  if (wanted) {
    FcConfigSubstitute(config, wanted, FcMatchPattern);
    // The pattern gets the configuration's substitutions first, then the defaults, before it is
    // matched.
    FcDefaultSubstitute(wanted);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, wanted, &result);
    FcPatternDestroy(wanted);
    FcLangSet* languages = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    // All three checks must pass: an exact zh-cn language match and a file name. Otherwise face
    // stays empty.
    if (match && FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
        FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("zh-cn")) == FcLangEqual &&
        FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
      // The index stays 0 when the match has none.
      FcPatternGetInteger(match, FC_INDEX, 0, &index);
      face = FontFace{reinterpret_cast<const char*>(file), index};
    }
    if (match) FcPatternDestroy(match);
  }
  FcConfigDestroy(config);
  return face;
}

}  // namespace corvane
