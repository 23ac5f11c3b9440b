/*
 * Gives each test program a private temporary folder and points the environment at it. HOME, the
 * runtime folder and a fontconfig file with a fixed set of font folders all live there, and the
 * display, proxy and session-bus settings are cleared or redirected. The folder's path is
 * published in an environment variable, so child test processes reuse it, and only the process
 * that made it removes it in leave_test_world. PrivateFonts points FONTCONFIG_FILE at a
 * configuration listing only the given font files for the object's lifetime, then restores the
 * earlier value.
 */
#include "support/test_world.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <system_error>

extern char** environ;

namespace vantorine::testing {

namespace fs = std::filesystem;

namespace {

// Set only in the process that created the world; it stays empty in a process that reused an
// existing one.
fs::path& world_folder() {
  static fs::path folder;
  return folder;
}

// Case-insensitive suffix match: "HTTPS_PROXY" and "no_proxy" match, while "proxy" is shorter than
// the suffix and does not.
bool is_proxy_setting(const std::string& name) {
  static const std::string suffix = "_proxy";
  if (name.size() < suffix.size()) return false;
  for (std::size_t n = 0; n < suffix.size(); ++n) {
    const auto c = static_cast<unsigned char>(name[name.size() - suffix.size() + n]);
    if (std::tolower(c) != suffix[n]) return false;
  }
  return true;
}

void unset_proxy_settings() {
  // All names are collected first and removed afterwards, because unsetenv changes the environ
  // array being walked.
  std::vector<std::string> names;
  for (char** entry = environ; *entry; ++entry) {
    const std::string setting(*entry);
    // An entry without '=' gives npos, so the whole entry is taken as the name.
    const auto name = setting.substr(0, setting.find('='));
    if (is_proxy_setting(name)) names.push_back(name);
  }
  for (const auto& name : names) unsetenv(name.c_str());
}

// Escapes only &, < and >, which is enough for folder names placed inside element text; quotes
// pass through unchanged.
std::string xml_text(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// `cache_folders` in order: fontconfig reads a folder's cache from any of them and writes new
// ones to the first it can.
void write_fontconfig(const fs::path& file, const std::vector<std::string>& font_folders,
                      const std::vector<std::string>& cache_folders) {
  std::ofstream out(file);
  out << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
      << "<fontconfig>\n";
  for (const auto& folder : font_folders) out << "  <dir>" << xml_text(folder) << "</dir>\n";
  for (const auto& folder : cache_folders) {
    out << "  <cachedir>" << xml_text(folder) << "</cachedir>\n";
  }
  out << "</fontconfig>\n";
}

}  // namespace

void enter_test_world() {
  std::error_code error;
  // A test program started again by its own death test (or by another test program) finds the
  // world already made and stays in it; the program that made it removes it.
  if (const char* made = std::getenv("VANTORINE_TEST_WORLD"); made && fs::is_directory(made)) {
    return;
  }
  // mkdtemp fills in the trailing XXXXXX in place, so the string's own buffer is passed. On
  // failure no world is made and the environment is left as it was.
  std::string pattern = (fs::temp_directory_path(error) / "vantorine-test-world-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return;
  const fs::path folder = pattern;
  // Recorded only here, so leave_test_world removes a folder only in the process that created it.
  world_folder() = folder;
  setenv("VANTORINE_TEST_WORLD", folder.c_str(), 1);
  fs::create_directories(folder / "home", error);
  fs::create_directories(folder / "runtime", error);
  // Owner-only access, as the XDG base directory rules require for the runtime folder.
  chmod((folder / "runtime").c_str(), 0700);

  setenv("HOME", (folder / "home").c_str(), 1);
  // With these unset, programs fall back to folders under the new HOME.
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "LOCALAPPDATA"}) {
    unsetenv(name);
  }
  setenv("XDG_RUNTIME_DIR", (folder / "runtime").c_str(), 1);
  unset_proxy_settings();
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Points at a path in the world that nothing here creates, so session-bus clients find no bus.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder / "no-session-bus").string()).c_str(),
         1);
  // The system's caches of these folders are read (fc-cache made them when the fonts were
  // installed); a cache fontconfig has to make lands in the world.
  write_fontconfig(folder / "fonts.conf",
                   {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/wqy",
                    "/usr/share/fonts/opentype/noto"},
                   {(folder / "fontconfig-cache").string(), "/var/cache/fontconfig"});
  setenv("FONTCONFIG_FILE", (folder / "fonts.conf").c_str(), 1);
  unsetenv("FONTCONFIG_PATH");
}

void leave_test_world() {
  // A process that reused another's world, or failed to make one, has nothing to remove.
  if (world_folder().empty()) return;
  std::error_code error;
  fs::remove_all(world_folder(), error);
  world_folder().clear();
}

// Each font is linked into folder/fonts under its own file name. When two files share a name, the
// second link fails on the existing one, its error is ignored, and only the first is kept.
std::string private_fontconfig(const fs::path& folder, const std::vector<std::string>& font_files) {
  std::error_code error;
  fs::create_directories(folder / "fonts", error);
  for (const auto& file : font_files) {
    fs::create_symlink(file, folder / "fonts" / fs::path(file).filename(), error);
  }
  const fs::path config = folder / "fonts.conf";
  write_fontconfig(config, {(folder / "fonts").string()}, {(folder / "fontconfig-cache").string()});
  return config.string();
}

// The configuration is written in the initializer, so its files exist before the variable points
// at them.
PrivateFonts::PrivateFonts(const fs::path& folder, const std::vector<std::string>& font_files)
    : config_(private_fontconfig(folder, font_files)) {
  // Records whether the variable existed, so the destructor can tell an unset variable from an
  // empty one.
  if (const char* value = std::getenv("FONTCONFIG_FILE")) {
    before_ = value;
    had_before_ = true;
  }
  setenv("FONTCONFIG_FILE", config_.c_str(), 1);
}

PrivateFonts::~PrivateFonts() {
  if (had_before_) {
    setenv("FONTCONFIG_FILE", before_.c_str(), 1);
  } else {
    unsetenv("FONTCONFIG_FILE");
  }
}

}  // namespace vantorine::testing
