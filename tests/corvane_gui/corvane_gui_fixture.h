#pragma once

// GoogleTest before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/fake_status_notifier_watcher.h"
#include "support/private_session_bus.h"
#include "support/program_under_xvfb.h"
#include "support/tray_bus_client.h"
#include "support/x_window.h"
#include "support/xvfb.h"
#include "update_test_server.h"

namespace corvane::testing {

// The shipped corvane-gui run as a user meets it, inside the case's own namespace (one Xvfb for
// the test program, a private session bus, the user folders, an update host): started, read
// through its UI trace, clicked with XTest, asked for its X clipboard.
class CorvaneGuiTest : public ProgramUnderXvfbTest {
 protected:
  CorvaneGuiTest() : ProgramUnderXvfbTest("corvane-gui") {}
  void SetUp() override;
  void TearDown() override;

  // The update host's manifest for `version` (a release of the fake installer's bytes at
  // /releases/Corvane-{version}-setup), or 404 for every request when `version` is empty.
  // `stall_installer` makes the installer's answer stop half way and never end.
  void serve_updates(const std::string& version, bool stall_installer = false);
  // An update host that accepts the manifest's request and never answers it.
  void serve_silent_updates();

  // Starts `program` (the built corvane-gui unless given) with the private folders, the bus,
  // the trace and `extra` environment rows; waits for its window to be mapped.
  bool start(const std::vector<std::string>& arguments = {},
             const std::map<std::string, std::string>& extra = {}, const std::string& program = {});
  std::map<std::string, std::string> environment(
      const std::map<std::string, std::string>& extra) const;
  // Waits up to `limit` for the program to exit; gives its exit code.
  std::optional<int> wait_exit(std::chrono::milliseconds limit);

  // The latest frame's items as "id: text" lines, for failure messages.
  std::string frame_texts() const;

  // Clicks the middle of a traced item, scrolling the column first when it lies outside.
  void click(const nlohmann::json& item);
  void click_at(int x, int y) { ProgramUnderXvfbTest::click_at(*window_, x, y); }
  bool wait_mapped(bool mapped) { return ProgramUnderXvfbTest::wait_mapped(*window_, mapped); }

  // The tray: the item's bus name, and a click on the menu entry with this label.
  std::string tray_item() const;
  void tray_click(const std::string& label);

  // Keeps the window's pixels as {CORVANE_GUI_SCREENSHOTS}/{name}.ppm when that is set.
  std::optional<Screenshot> shoot(const std::string& name);

  // The fake tunnel agent (tests/agent_process/fake_agent.js), copied out of the source tree,
  // whose package.json would make node read it as a module.
  std::string fake_agent() const;

  std::filesystem::path settings_file() const {
    return folder_ / "local-app-data" / "Corvane" / "settings.json";
  }
  std::filesystem::path lock_file() const {
    return folder_ / "runtime" / "Corvane.SingleInstance.lock";
  }

  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<TrayBusClient> client_;
  std::unique_ptr<FakeStatusNotifierWatcher> watcher_;
  std::unique_ptr<UpdateTestServer> server_;
  std::unique_ptr<vantorine::testing::ChildProcess> program_;
  std::optional<Window> window_;
  // Options of /usr/bin/env, which starts the program, before its environment rows: with
  // "--ignore-signal=INT" the program inherits an ignored SIGINT, as from a shell's background job.
  std::vector<std::string> launcher_options_;
};

// A port on the loopback accepts a connection now.
bool port_listens(std::uint16_t port);
// Waits until the port accepts (or, with `listening` false, refuses) connections.
bool wait_port(std::uint16_t port, bool listening,
               std::chrono::milliseconds limit = std::chrono::seconds(10));
// The single-instance lock file is held by some process (a non-blocking lock is refused).
bool lock_held(const std::filesystem::path& lock);
// The pids of running processes whose program file is `program`.
std::vector<int> processes_running(const std::filesystem::path& program);

}  // namespace corvane::testing
