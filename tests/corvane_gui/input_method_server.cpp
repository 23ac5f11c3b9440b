/*
 * Starts an XIM input method server (ibus-daemon or fcitx5) on a test display through `env -i`,
 * with only a helper environment, the session bus address and the locale rows. It then polls the
 * root window's XIM_SERVERS property until the server's atom appears. The NAME=value rows the
 * server started with are kept so that run() can launch control commands in the same environment,
 * and the destructor stops the server through stop_session_helper. locale_rows builds the locale
 * part of that environment and compiles a locale into the test folder when needed.
 */
#include "input_method_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "session_helper.h"

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The XIM servers the display's root window offers (XIM_SERVERS: "@server=NAME" atoms).
std::vector<std::string> offered_servers(Display* display) {
  // Only a property of type ATOM in 32-bit format is read, and the length 64 counts 32-bit units,
  // so at most 64 server names come back.
  std::vector<std::string> names;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom servers = XInternAtom(display, "XIM_SERVERS", False);
  if (XGetWindowProperty(display, DefaultRootWindow(display), servers, 0, 64, False, XA_ATOM, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32) {
    // Xlib returns format-32 data as an array of long, which has Atom's width, so the cast reads
    // each entry whole.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long n = 0; n < count; ++n) {
      if (char* name = XGetAtomName(display, atoms[n])) {
        names.emplace_back(name);
        XFree(name);
      }
    }
  }
  // The buffer is freed whatever its type or format, because XGetWindowProperty can return one
  // even when the checks above reject it.
  if (data) XFree(data);
  return names;
}

// Opens its own connection and re-reads XIM_SERVERS every 100 ms, up to 200 times, so it gives up
// after about 20 s; it returns false at once when the display cannot be opened.
bool wait_offered(const std::string& display_name, const std::string& server) {
  Display* display = XOpenDisplay(display_name.c_str());
  if (!display) return false;
  bool offered = false;
  for (int n = 0; n < 200 && !offered; ++n) {
    // Names are compared whole, so "@server=ibus" never matches a longer name that merely starts
    // with it.
    for (const auto& name : offered_servers(display)) offered = offered || name == server;
    if (!offered) std::this_thread::sleep_for(100ms);
  }
  XCloseDisplay(display);
  return offered;
}

}  // namespace

std::string input_method_name(InputMethod method) {
  switch (method) {
    case InputMethod::NoServer:
      return "none";
    case InputMethod::Ibus:
      return "ibus";
    case InputMethod::Fcitx5:
      return "fcitx5";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

std::unique_ptr<InputMethodServer> InputMethodServer::start(
    InputMethod method, const std::string& display, const std::string& bus_address,
    const fs::path& folder, const std::map<std::string, std::string>& locale) {
  // No process is started for NoServer, and callers get nullptr just as they would for a failed
  // start.
  if (method == InputMethod::NoServer) return nullptr;
  // The leading "-i" makes /usr/bin/env start the server from an empty environment that holds only
  // the rows that follow.
  std::vector<std::string> arguments = {"-i"};
  for (std::string& row :
       session_helper_environment(display, folder / ("im-" + input_method_name(method)))) {
    arguments.push_back(std::move(row));
  }
  arguments.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
  for (const auto& [name, value] : locale) arguments.push_back(name + "=" + value);
  std::string server;
  std::unique_ptr<InputMethodServer> started(new InputMethodServer());
  // Copies the rows after "-i" and before the program words, so run() gets the same NAME=value
  // rows without the server's command line.
  started->environment_.assign(arguments.begin() + 1, arguments.end());
  if (method == InputMethod::Ibus) {
    // The XIM bridge (ibus-x11) and an in-memory configuration; no panel, no emoji window.
    arguments.insert(arguments.end(),
                     {"ibus-daemon", "--xim", "--panel=disable", "--emoji-extension=disable",
                      "--config=/usr/libexec/ibus-memconf"});
    // This is the atom name the server adds to XIM_SERVERS once its XIM front-end is up.
    server = "@server=ibus";
    started->modifiers_ = "@im=ibus";
  } else {
    // Only the XIM front-end, the keyboard engines and the X connection.
    arguments.insert(arguments.end(),
                     {"fcitx5", "--disable=all", "--enable=xim,xcb,keyboard,unicode"});
    server = "@server=fcitx";
    started->modifiers_ = "@im=fcitx";
  }
  started->process_ = std::make_unique<vantorine::testing::ChildProcess>("/usr/bin/env", arguments);
  // Returning nullptr drops `started`, whose destructor stops a process that did start but never
  // offered its service.
  if (!started->process_->started() || !wait_offered(display, server)) return nullptr;
  return started;
}

// Each row is wrapped in single quotes so that values with spaces stay one argument to env. The
// command's output is discarded, and std::system's result is returned as it stands.
int InputMethodServer::run(const std::string& command) const {
  std::string line = "env -i";
  for (const auto& row : environment_) line += " '" + row + "'";
  return std::system((line + " " + command + " >/dev/null 2>&1").c_str());
}

InputMethodServer::~InputMethodServer() {
  // A plain stop lets the server end the helpers it started (ibus-x11, the configuration).
  if (process_) stop_session_helper(*process_);
}

std::optional<std::map<std::string, std::string>> locale_rows(const std::string& locale,
                                                              const fs::path& folder) {
  // An empty locale gives an empty map, so the server gets no LANG at all.
  if (locale.empty()) return std::map<std::string, std::string>{};
  std::map<std::string, std::string> rows = {{"LANG", locale}};
  // C.UTF-8 is used as it is, without compiling anything or setting LOCPATH.
  if (locale == "C.UTF-8") return rows;
  // "zh_CN.UTF-8": compiled from the locales package's sources into the case's folder.
  const auto dot = locale.find('.');
  const fs::path locales = folder / "locales";
  fs::create_directories(locales);
  const std::string command = "localedef -c -i " + locale.substr(0, dot) + " -f UTF-8 '" +
                              (locales / locale).string() + "' >/dev/null 2>&1";
  std::system(command.c_str());
  // Success is judged by whether the compiled LC_CTYPE exists, not by localedef's status, because
  // -c lets it write output despite warnings.
  if (!fs::exists(locales / locale / "LC_CTYPE")) return std::nullopt;
  // LOCPATH names the parent folder, where the C library looks for a subfolder named after LANG.
  rows["LOCPATH"] = locales.string();
  return rows;
}

}  // namespace corvane::testing
