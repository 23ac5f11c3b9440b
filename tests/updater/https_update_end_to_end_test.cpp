// End to end inside the test namespace: a program playing the window (corvane-update-window,
// copied into a fake release folder as "Corvane") checks the local update host, downloads the
// fake installer, hands over to the real update script and quits; the script runs the
// installer and starts the program again.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/sha256_hex.h"
#include "support/test_paths.h"
#include "update_test_server.h"
#include "updater/update_plan.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_file;
using testing::UpdateTestServer;
using testing::write_file;
namespace fs = std::filesystem;

using vantorine::testing::sha256_hex;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    release_ = folder_.path() / "release";
    local_ = folder_.path() / "local";
    record_ = folder_.path() / "record";
    updates_ = local_ / "Corvane" / "updates";
    fs::create_directories(release_ / "runtime");
    fs::create_directories(release_ / "host-agent");
    fs::create_directories(record_);
    fs::copy_file(vantorine::testing::bin_path("corvane-update-window"), release_ / "Corvane");
    write_file(release_ / "runtime" / "node", "node");
    write_file(release_ / "host-agent" / "launch.js", "launch");
    setenv("LOCALAPPDATA", local_.c_str(), 1);
    setenv("CORVANE_TEST_RECORD_DIR", record_.c_str(), 1);
    unsetenv("CORVANE_UPDATE_MANIFEST_URL");

    const fs::path installer = vantorine::testing::bin_path("fake-update-installer");
    const json manifest = testing::update_manifest(
        "0.1.4",
        testing::installer_at(UpdateTestServer::url("/releases/Corvane-0.1.4-setup"), installer));
    server_ = std::make_unique<UpdateTestServer>(
        json{{testing::kManifestPath, {{"body", manifest.dump()}}},
             {"/releases/Corvane-0.1.4-setup", {{"bodyFile", installer.string()}}}},
        testing::issue_server_certificate(testing::build_test_authority(),
                                          testing::test_update_host(), folder_.path()));
    ASSERT_TRUE(server_->listening());
  }

  // Runs the window program until it quits; gives its exit code.
  std::optional<int> run_window() {
    vantorine::testing::ChildProcess window((release_ / "Corvane").string(), {});
    return window.wait_exit(60s);
  }

  std::vector<std::string> window_log() const {
    return lines_of(read_file(record_ / "window-log"));
  }

  fs::path cache_folder() const {
    for (const auto& entry : fs::directory_iterator(updates_)) {
      if (entry.is_directory()) return entry.path();
    }
    return {};
  }

  json result() const {
    return json::parse(read_file(updates_ / "last-result.json"), nullptr, false);
  }
  bool result_written() const { return fs::exists(updates_ / "last-result.json"); }

  testing::TempFolder folder_;
  fs::path release_, local_, record_, updates_;
  std::unique_ptr<UpdateTestServer> server_;
};

TEST_F(UpdateEndToEnd, TheProgramQuitsTheInstallerRunsAndTheNewProgramStarts) {
  ASSERT_EQ(run_window(), std::optional<int>(0)) << read_file(record_ / "window-log");
  const std::vector<std::string> log = window_log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[1], "notice: none");
  EXPECT_EQ(log.back(), "restart requested");
  const std::string window_pid = log[0].substr(log[0].find('=') + 1);

  const fs::path cache = cache_folder();
  EXPECT_EQ(read_file(cache / "ready"), "ready");
  const std::string plan = read_file(cache / "plan.json");
  UpdatePlan expected;
  expected.parent_pid = static_cast<std::uint32_t>(std::stoul(window_pid));
  expected.installer = (cache / "installer.exe").string();
  expected.install_dir = release_.string();
  expected.app_exe = (release_ / "Corvane").string();
  expected.sha256 = sha256_hex(read_file(vantorine::testing::bin_path("fake-update-installer")));
  expected.bytes = fs::file_size(vantorine::testing::bin_path("fake-update-installer"));
  expected.version = "0.1.4";
  expected.ready_file = (cache / "ready").string();
  expected.log_file = (cache / "installer.log").string();
  expected.result_file = (updates_ / "last-result.json").string();
  EXPECT_EQ(plan, plan_json(expected));

  ASSERT_TRUE(wait_for([&] { return result_written(); }, 30s));
  const json written = result();
  EXPECT_EQ(written["success"], true);
  EXPECT_EQ(written["message"], "Update installed successfully");
  EXPECT_EQ(written["logFile"], expected.log_file);
  EXPECT_EQ(lines_of(read_file(record_ / "installer-argv")),
            (std::vector<std::string>{"/SP-", "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                      "/DIR=" + release_.string(), "/LOG=" + expected.log_file}));
  EXPECT_EQ(read_file(expected.log_file), "fake installer log\n");
  // The helper (and so the installer) inherited nothing of the program but the null device on
  // its standard descriptors: not the lock, not the listening socket.
  EXPECT_EQ(lines_of(read_file(record_ / "installer-fds")),
            (std::vector<std::string>{"0", "1", "2"}));
  ASSERT_TRUE(wait_for([&] { return fs::exists(record_ / "new-program-started"); }, 10s));
  EXPECT_EQ(read_file(record_ / "new-program-started"), release_.string() + "\n");
  // One manifest request, one installer request.
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(UpdateEndToEnd, AFailingInstallerBringsTheOldProgramBackWithTheNotice) {
  setenv("CORVANE_TEST_INSTALLER_EXIT", "3", 1);
  ASSERT_EQ(run_window(), std::optional<int>(0)) << read_file(record_ / "window-log");
  ASSERT_TRUE(wait_for([&] { return result_written(); }, 30s));
  const json written = result();
  EXPECT_EQ(written["success"], false);
  EXPECT_EQ(written["message"], "Installer exited with code 3");
  const std::string log_file = (cache_folder() / "installer.log").string();
  ASSERT_TRUE(wait_for([&] { return window_log().back() == "second start"; }, 10s))
      << read_file(record_ / "window-log");
  const std::vector<std::string> log = window_log();
  EXPECT_EQ(log[log.size() - 2],
            "notice: 上次安装未完成: Installer exited with code 3。安装日志: " + log_file);
  EXPECT_FALSE(fs::exists(record_ / "new-program-started"));
  unsetenv("CORVANE_TEST_INSTALLER_EXIT");
}

}  // namespace
}  // namespace corvane
