#include <windows.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "fonts/system_fonts.h"
#include "platform/windows/system/wide_text.h"

namespace corvane {
namespace {

// The Windows folder the Chinese candidates are listed under, as the log line names them.
constexpr std::string_view kListedWindowsFolder = "C:\\Windows";
// Tried in this order; the first file that can be read is used (its first face).
constexpr std::array<std::string_view, 4> kCjkFiles = {"msyh.ttc", "msyhbd.ttc", "simhei.ttf",
                                                       "simsun.ttc"};
// The window's base faces, the first readable one of each list: Segoe UI is every Windows 10
// and 11's own interface face; the others stand in where it is missing (Wine has none of them
// unless they are put into its Fonts folder, and then the toolkit's built-in face is drawn).
constexpr std::array<std::string_view, 3> kSansFiles = {"segoeui.ttf", "arial.ttf", "tahoma.ttf"};
constexpr std::array<std::string_view, 2> kMonoFiles = {"consola.ttf", "cour.ttf"};

// The system's Windows folder (%SystemRoot%), or the listed one when it cannot be read.
std::string windows_folder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::string(kListedWindowsFolder);
  return vantorine::platform::wide_to_utf8(std::wstring_view(folder, length));
}

bool same_folder(std::string_view a, std::string_view b) {
  return CompareStringOrdinal(vantorine::platform::utf8_to_wide(a).c_str(), -1,
                              vantorine::platform::utf8_to_wide(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

std::string fonts_file(std::string_view windows, std::string_view name) {
  std::string path(windows);
  path += "\\Fonts\\";
  path += name;
  return path;
}

template <std::size_t N>
std::string first_readable(const std::array<std::string_view, N>& names) {
  const std::string windows = windows_folder();
  for (const auto name : names) {
    std::string path = fonts_file(windows, name);
    const std::filesystem::path file(vantorine::platform::utf8_to_wide(path));
    if (std::ifstream(file, std::ios::binary)) return path;
  }
  return fonts_file(windows, names.front());  // unreadable: the toolkit's own face is drawn
}

}  // namespace

// The listed paths (C:\Windows\Fonts\...), which the success line names as they are listed.
// Where Windows lives elsewhere the same files are looked for in its own folder after them, so
// that such a system still draws Chinese. `root` stands for the Windows folder (tests point it
// at a folder of their own); there is no font configuration to ask.
CjkFontSearch system_cjk_font_search(std::string_view root) {
  CjkFontSearch search{.fixed_paths = {}, .ask_fontconfig = false};
  const auto add_folder = [&](std::string_view windows) {
    for (const auto name : kCjkFiles) search.fixed_paths.push_back(fonts_file(windows, name));
  };
  if (!root.empty()) {
    add_folder(root);
    return search;
  }
  add_folder(kListedWindowsFolder);
  if (const std::string windows = windows_folder(); !same_folder(windows, kListedWindowsFolder)) {
    add_folder(windows);
  }
  return search;
}

BaseFontFiles system_base_font_files() {
  return BaseFontFiles{.sans = first_readable(kSansFiles), .mono = first_readable(kMonoFiles)};
}

// Only the Linux list names a collection whose face is chosen by family; the Windows
// collections are used from their first face.
std::optional<int> system_face_index_by_family(const std::string& /*path*/,
                                               std::string_view /*family*/) {
  return std::nullopt;
}

std::optional<FontFace> system_cjk_font_match() {
  return std::nullopt;
}

}  // namespace corvane
