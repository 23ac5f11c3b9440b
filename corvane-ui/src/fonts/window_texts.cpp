#include "fonts/window_texts.h"

#include <string>
#include <vector>

#include "common/release_identity.h"

namespace corvane {

namespace {

// Texts drawn from values the build fixes, and the units and separators of the drawn numbers.
const std::string_view kBuildTexts[] = {
    vantorine::kReleaseText, vantorine::kBuildOnlyText, " FPS", " px", " / ", "B KB MB GB"};

}  // namespace

std::span<const std::string_view> window_texts() {
  static const std::vector<std::string_view> texts = [] {
    std::vector<std::string_view> all(std::begin(kBuildTexts), std::end(kBuildTexts));
    for (const auto list :
         {header_texts(), hero_card_texts(), status_line_texts(), notice_texts(), autostart_texts(),
          shared_card_texts(), connection_settings_texts(), addresses_card_texts(),
          picture_settings_texts(), update_card_texts()}) {
      all.insert(all.end(), list.begin(), list.end());
    }
    return all;
  }();
  return texts;
}

}  // namespace corvane
