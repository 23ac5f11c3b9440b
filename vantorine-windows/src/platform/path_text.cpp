#include "platform/path_text.h"

#include <exception>

#include "common/utf8.h"

namespace vantorine::platform {

std::string path_text(const std::filesystem::path& path) {
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (const std::exception&) {
    // A lone continuation byte: no UTF-8 check lets it through.
    return std::string(1, '\x80');
  }
}

std::filesystem::path path_from_text(std::string_view text) {
  if (!is_valid_utf8(text)) return {};
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace vantorine::platform
