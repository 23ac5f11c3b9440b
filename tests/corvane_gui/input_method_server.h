#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace corvane::testing {

// The X input method servers the program's users type Chinese through.
enum class InputMethod { NoServer, Ibus, Fcitx5 };

std::string input_method_name(InputMethod method);

// An X input method server on a display, as a desktop session starts it: its own HOME under
// `folder`, the given session bus and locale rows. Stopped when dropped.
class InputMethodServer {
 public:
  // Nothing when the server did not offer its XIM service on the display within 20 s.
  static std::unique_ptr<InputMethodServer> start(InputMethod method, const std::string& display,
                                                  const std::string& bus_address,
                                                  const std::filesystem::path& folder,
                                                  const std::map<std::string, std::string>& locale);
  ~InputMethodServer();
  InputMethodServer(const InputMethodServer&) = delete;
  InputMethodServer& operator=(const InputMethodServer&) = delete;

  // What a client sets to use it (XMODIFIERS).
  std::string modifiers() const { return modifiers_; }
  // Runs `command` (an "ibus ..." or "fcitx5-remote ..." line) in the server's environment;
  // answers its exit status.
  int run(const std::string& command) const;

 private:
  InputMethodServer() = default;
  std::unique_ptr<vantorine::testing::ChildProcess> process_;
  std::string modifiers_;
  std::vector<std::string> environment_;  // NAME=value
};

// The rows that put a program in `locale` ("" leaves LANG unset). A locale the machine lacks is
// compiled into `folder` with localedef and named through LOCPATH, so the machine is never
// changed; nothing when that fails.
std::optional<std::map<std::string, std::string>> locale_rows(const std::string& locale,
                                                              const std::filesystem::path& folder);

}  // namespace corvane::testing
