#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vantorine::testing {

// The world every test program runs in, made by the tests' main before the first test, so that
// a test behaves the same on a bare machine and on a developer's desktop and never reads or
// changes the developer's files, display, bus or network settings:
// - HOME is a folder of the program's own; XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME,
//   XDG_STATE_HOME and LOCALAPPDATA are unset, so that what follows them lands there too, and
//   XDG_RUNTIME_DIR is a private folder beside it;
// - no proxy settings: libcurl takes https_proxy, all_proxy and the like from the environment,
//   and the tests' update host lives only on their own loopback;
// - no DISPLAY and no WAYLAND_DISPLAY: a test that needs an X server starts its own;
// - a session bus address that leads nowhere: a test that needs a bus starts its own (else a
//   tray would land on the developer's panel);
// - a fontconfig configuration that knows only the font folders scripts/install-deps fills.
// Programs the tests start inherit all of it (VANTORINE_TEST_WORLD names the folder, so that a
// test program started by a test stays in it). The folder is removed when the tests end.
void enter_test_world();
void leave_test_world();

// Writes a fontconfig configuration into `folder` that knows the given font files and no other
// font (links to them in a folder of its own), with its cache there too; answers the file's path
// for FONTCONFIG_FILE.
std::string private_fontconfig(const std::filesystem::path& folder,
                               const std::vector<std::string>& font_files);

// For its life, fontconfig in this process (each new configuration it loads) and in the programs
// it starts knows only `font_files`, through a private_fontconfig in `folder`; then the world's
// fonts again.
class PrivateFonts {
 public:
  PrivateFonts(const std::filesystem::path& folder, const std::vector<std::string>& font_files);
  ~PrivateFonts();
  PrivateFonts(const PrivateFonts&) = delete;
  PrivateFonts& operator=(const PrivateFonts&) = delete;

  const std::string& config() const { return config_; }

 private:
  std::string config_;
  std::string before_;
  bool had_before_ = false;
};

}  // namespace vantorine::testing
