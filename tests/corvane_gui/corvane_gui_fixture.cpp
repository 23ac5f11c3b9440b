/*
 * Implements the shared corvane-gui test fixture. On top of the Xvfb fixture, each test gets a
 * private session bus, a tray client and an update server it can configure. start launches the
 * program through /usr/bin/env with a fixed environment and waits for its window. wait_exit,
 * click, tray_item and shoot all use the program_ or window_ that start sets, so they need it
 * first. TearDown quits a program that is still running before it releases the bus and servers.
 * Free helpers probe a loopback port, a file lock and /proc for running copies of a program.
 */
#include "corvane_gui_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <X11/extensions/XTest.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/test_paths.h"

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

void CorvaneGuiTest::SetUp() {
  ProgramUnderXvfbTest::SetUp();
  if (IsSkipped()) return;
  fs::create_directories(folder_ / "record");
  bus_ = PrivateSessionBus::start(folder_ / "bus");
  // A bus that cannot start skips the test instead of failing it.
  if (!bus_) GTEST_SKIP() << "dbus-daemon could not be started";
  client_ = TrayBusClient::connect(bus_->address());
  ASSERT_TRUE(client_);
}

void CorvaneGuiTest::TearDown() {
  // Only a program whose window was found and that is still running gets asked to quit. The 10 s
  // wait's result is ignored, and the program is released anyway.
  if (program_ && window_ && !program_->wait_exit(0ms)) {
    // Quit through the tray when there is one, else a close quits.
    if (watcher_) {
      tray_click("退出");
    } else {
      request_close(display_, *window_);
    }
    program_->wait_exit(10s);
  }
  // The program is released before the watcher, client, bus and server it was started against.
  program_.reset();
  watcher_.reset();
  client_.reset();
  bus_.reset();
  server_.reset();
  ProgramUnderXvfbTest::TearDown();
}

void CorvaneGuiTest::serve_updates(const std::string& version, bool stall_installer) {
  server_.reset();
  json routes = json::object();
  // An empty version leaves the server with no routes. For "0.1.3" the manifest points at
  // /releases/Corvane-0.1.3-setup, which is served from the fake-update-installer binary and
  // stalls when stall_installer is set.
  if (!version.empty()) {
    const fs::path installer = vantorine::testing::bin_path("fake-update-installer");
    const std::string path = "/releases/Corvane-" + version + "-setup";
    const json manifest =
        update_manifest(version, installer_at(UpdateTestServer::url(path), installer));
    routes[kManifestPath] = {{"body", manifest.dump()}};
    routes[path] = {{"bodyFile", installer.string()}, {"stall", stall_installer}};
  }
  server_ = std::make_unique<UpdateTestServer>(
      routes, issue_server_certificate(build_test_authority(), test_update_host(), folder_));
  ASSERT_TRUE(server_->listening());
}

void CorvaneGuiTest::serve_silent_updates() {
  server_.reset();
  // The manifest route is marked silent, and no installer route is added.
  const json routes{{kManifestPath, {{"silent", true}}}};
  server_ = std::make_unique<UpdateTestServer>(
      routes, issue_server_certificate(build_test_authority(), test_update_host(), folder_));
  ASSERT_TRUE(server_->listening());
}

std::string CorvaneGuiTest::fake_agent() const {
  const fs::path copy = folder_ / "agent" / "fake_agent.js";
  fs::create_directories(copy.parent_path());
  fs::copy_file(vantorine::testing::source_path("tests/agent_process/fake_agent.js"), copy,
                fs::copy_options::overwrite_existing);
  return copy.string();
}

std::map<std::string, std::string> CorvaneGuiTest::environment(
    const std::map<std::string, std::string>& extra) const {
  // Later rows win: the defaults, then program_environment(), then extra. So extra
  // {"LANG","C.UTF-8"} sets LANG over either earlier value.
  std::map<std::string, std::string> rows = {
      {"PATH", "/usr/local/bin:/usr/bin:/bin"},
      {"DBUS_SESSION_BUS_ADDRESS", bus_->address()},
      {"CORVANE_UI_TRACE", trace_path()},
      {"CORVANE_TEST_RECORD_DIR", (folder_ / "record").string()},
      // No tunnel agent unless the case names one.
      {"CORVANE_AGENT_PATH", ""},
  };
  for (const auto& [name, value] : program_environment()) rows[name] = value;
  for (const auto& [name, value] : extra) rows[name] = value;
  return rows;
}

bool CorvaneGuiTest::start(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& extra,
                           const std::string& program) {
  // The trace file is removed so it holds only lines from this run.
  fs::remove(trace_path());
  // The command is the launcher options, then "-i" so that env starts from an empty environment,
  // then the name=value rows, the program and its arguments.
  std::vector<std::string> command = launcher_options_;
  command.push_back("-i");
  for (const auto& [name, value] : environment(extra)) command.push_back(name + "=" + value);
  // An empty program means the test build's corvane-gui.
  command.push_back(program.empty() ? vantorine::testing::bin_path("corvane-gui") : program);
  command.insert(command.end(), arguments.begin(), arguments.end());
  program_ = std::make_unique<vantorine::testing::ChildProcess>("/usr/bin/env", command);
  if (!program_->started()) return false;
  // This succeeds only when a window belonging to the child's pid appears.
  window_ = wait_for_window(program_->pid());
  return window_.has_value();
}

std::optional<int> CorvaneGuiTest::wait_exit(std::chrono::milliseconds limit) {
  return program_->wait_exit(limit);
}

std::string CorvaneGuiTest::frame_texts() const {
  std::string texts;
  if (const auto frame = last_frame()) {
    for (const auto& item : (*frame)["items"]) {
      texts += item["id"].get<std::string>() + ": " + item["text"].get<std::string>() + "\n";
    }
  }
  return texts;
}

void CorvaneGuiTest::click(const json& item) {
  json target = item;
  const auto size = window_size(display_, *window_);
  const auto outside = [&](const json& seen) {
    const int top = seen["rect"][1].get<int>();
    // rect is [x, y, width, height]. With a 600-high window, top 580 and height 40 end at 620, so
    // the item is outside.
    return top < 0 || top + seen["rect"][3].get<int>() > size.height;
  };
  if (outside(target)) {
    // The scroll direction is 4 when the item lies above the view and 5 when it lies below.
    scroll(*window_, 30, target["rect"][1].get<int>() < 0 ? 4 : 5);
    const auto moved =
        wait_for(target["id"], [&](const std::string& text) { return text == target["text"]; });
    ASSERT_TRUE(moved.has_value());
    target = *moved;
    ASSERT_FALSE(outside(target)) << "the item is scrolled into view";
  }
  // The column may still be moving (a status poll or the update check changing a card above):
  // click only where the item has stayed for a moment.
  for (int n = 0; n < 20; ++n) {
    std::this_thread::sleep_for(250ms);
    const auto now =
        wait_for(target["id"], [&](const std::string& text) { return text == target["text"]; });
    ASSERT_TRUE(now.has_value()) << "the item went away";
    if ((*now)["rect"] == target["rect"]) break;
    target = *now;
  }
  const auto& rect = target["rect"];
  // The click lands at the centre: x + width/2, y + height/2.
  click_at(rect[0].get<int>() + rect[2].get<int>() / 2,
           rect[1].get<int>() + rect[3].get<int>() / 2);
}

std::string CorvaneGuiTest::tray_item() const {
  return "org.kde.StatusNotifierItem-" + std::to_string(program_->pid()) + "-1";
}

void CorvaneGuiTest::tray_click(const std::string& label) {
  // The assertion takes an empty reply from the menu click as success.
  ASSERT_EQ(client_->click_menu_entry(tray_item(), "/MenuBar", label), "");
}

std::optional<Screenshot> CorvaneGuiTest::shoot(const std::string& name) {
  std::this_thread::sleep_for(300ms);  // the frame after the last trace line is on screen
  auto shot = screenshot(display_, *window_);
  // The shot goes to disk only when CORVANE_GUI_SCREENSHOTS names a non-empty folder.
  if (const char* keep = std::getenv("CORVANE_GUI_SCREENSHOTS"); shot && keep && *keep) {
    fs::create_directories(keep);
    shot->write_ppm((fs::path(keep) / (name + ".ppm")).string());
  }
  return shot;
}

bool port_listens(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

bool wait_port(std::uint16_t port, bool listening, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The port is polled every 50 ms until its state matches. With a 0 ms limit there is one check,
  // and a mismatch then returns false.
  while (port_listens(port) != listening) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

bool lock_held(const fs::path& lock) {
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  // A missing or unopenable lock file counts as not held.
  if (fd < 0) return false;
  // A refused non-blocking exclusive lock means another descriptor holds it. A lock won here is
  // dropped again by the close.
  const bool refused = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return refused;
}

std::vector<int> processes_running(const fs::path& program) {
  std::vector<int> pids;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only all-digit entries of /proc are processes. Those whose exe link cannot be read are
    // skipped, and the target must equal the program path exactly.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && exe == program) pids.push_back(std::stoi(name));
  }
  return pids;
}

}  // namespace corvane::testing
