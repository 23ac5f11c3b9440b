// The update script itself, run by /bin/sh with a dummy program process, a fake installer that
// records its arguments and a fake program that records its restarts.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "support/child_process.h"
#include "support/sha256_hex.h"
#include "update_test_server.h"
#include "updater/update_helper.h"
#include "updater/update_plan.h"

// Declared so posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

using vantorine::testing::sha256_hex;

// A process that stands for the running program until the test ends it.
class DummyProgram {
 public:
  // Spawns /bin/sleep 300, whose process identifier goes into the plan as parent_pid; the argument
  // arrays are writable because posix_spawn takes non-const char pointers.
  DummyProgram() {
    char sleep_path[] = "/bin/sleep";
    char seconds[] = "300";
    char* argv[] = {sleep_path, seconds, nullptr};
    posix_spawn(&pid_, sleep_path, nullptr, nullptr, argv, environ);
  }
  ~DummyProgram() { exit(); }
  pid_t pid() const { return pid_; }
  // Repeated calls are harmless since pid_ is reset to -1. waitpid reaps the child so no zombie
  // keeps the identifier alive, which the "process" case needs to see it gone.
  void exit() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// "2026-12-10T21:47:03.1234567Z": UTC with seven fractional second digits.
bool is_result_time(const std::string& text) {
  // Each 'd' accepts any ASCII digit and every other character must match exactly, so only the
  // form is checked, not whether the time is real.
  const std::string form = "dddd-dd-ddTdd:dd:dd.dddddddZ";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    // The cast to unsigned char keeps isdigit defined for bytes above 127.
    if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != form[i]) {
      return false;
    }
  }
  return true;
}

// Polls every 10 ms and returns false once the limit has passed without the file appearing.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class UpdateScript : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install folder name holds a space and non-ASCII characters, so the script must keep them
    // intact in every path it passes on, such as the exact /DIR= argument checked later.
    install_ = folder_.path() / "Corvane 安装";
    cache_ = folder_.path() / "updates" / "0.1.4-0011223344556677";
    record_ = folder_.path() / "record";
    fs::create_directories(install_);
    fs::create_directories(cache_);
    fs::create_directories(record_);
    // The fake program appends its working directory to program-starts; program_restarted expects
    // exactly the install folder, so the script must start it from there.
    write_program(install_ / "Corvane",
                  "#!/bin/sh\npwd >>'" + (record_ / "program-starts").string() + "'\n");
    // The fake installer writes one argument per line, writes "log" into the file named by a /LOG=
    // argument, and exits with the code in installer-exit, or 0 when that file is missing.
    installer_text_ = "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" +
                      (record_ / "installer-argv").string() +
                      "'\nfor a in \"$@\"; do case $a in /LOG=*) echo log >\"${a#/LOG=}\";; "
                      "esac; done\nexit $(cat '" +
                      (record_ / "installer-exit").string() + "' 2>/dev/null || echo 0)\n";
    write_program(cache_ / "installer.exe", installer_text_);

    // program_ is made by its member initializer before SetUp runs, so its process identifier is
    // already known here.
    plan_.parent_pid = static_cast<std::uint32_t>(program_->pid());
    plan_.installer = (cache_ / "installer.exe").string();
    plan_.install_dir = install_.string();
    plan_.app_exe = (install_ / "Corvane").string();
    // The digest and size are of installer_text_, exactly what was written, so the plan matches
    // the file until a case changes one of them.
    plan_.sha256 = sha256_hex(installer_text_);
    plan_.bytes = installer_text_.size();
    plan_.version = "0.1.4";
    plan_.ready_file = (cache_ / "ready").string();
    plan_.log_file = (cache_ / "installer.log").string();
    plan_.result_file = (folder_.path() / "updates" / "last-result.json").string();
  }

  static void write_program(const fs::path& path, const std::string& text) {
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_all);
  }

  // Runs the script with the plan; once it is ready, the dummy program exits unless
  // `program_stays`. Gives the script's exit code.
  std::optional<int> run(bool program_stays = false, int exit_wait_seconds = 120,
                         std::optional<std::string> plan_text = std::nullopt) {
    const std::span<const unsigned char> bytes = update_script_template();
    std::string script(bytes.begin(), bytes.end());
    // Rewrites the script's exact "exit_wait_seconds=120" line only when another wait is asked
    // for.
    if (exit_wait_seconds != 120) {
      const std::string line = "exit_wait_seconds=120\n";
      script.replace(script.find(line), line.size(),
                     "exit_wait_seconds=" + std::to_string(exit_wait_seconds) + "\n");
    }
    write_file(cache_ / "apply-update.sh", script);
    write_file(cache_ / "plan.json", plan_text ? *plan_text : plan_json(plan_));
    vantorine::testing::ChildProcess helper(
        "/bin/sh",
        {(cache_ / "apply-update.sh").string(), "-PlanPath", (cache_ / "plan.json").string()});
    // Waits up to 10 s for the ready file and then ends the dummy program. If ready never appears,
    // the program stays, and the script must finish on its own within the 30 s wait.
    if (!program_stays && wait_for_file(cache_ / "ready", 10s)) program_->exit();
    return helper.wait_exit(30s);
  }

  nlohmann::json result() const {
    // Parsing without exceptions gives a discarded value for a missing or malformed file, so the
    // comparisons fail instead of throwing.
    return nlohmann::json::parse(read_file(plan_.result_file), nullptr, false);
  }
  bool program_restarted() const {
    return wait_for_file(record_ / "program-starts", 5s) &&
           read_file(record_ / "program-starts") == install_.string() + "\n";
  }
  bool program_not_restarted() const {
    // This only shows that no start happened within the 300 ms window.
    std::this_thread::sleep_for(300ms);
    return !fs::exists(record_ / "program-starts");
  }

  testing::TempFolder folder_;
  fs::path install_, cache_, record_;
  std::string installer_text_;
  std::unique_ptr<DummyProgram> program_ = std::make_unique<DummyProgram>();
  UpdatePlan plan_;
};

TEST_F(UpdateScript, InstallsAfterTheProgramExitsRecordsSuccessAndStartsTheProgramAgain) {
  plan_.sha256 = sha256_hex(installer_text_);
  // Upper-casing the digest checks that the script compares it regardless of letter case.
  for (char& c : plan_.sha256) c = static_cast<char>(std::toupper(c));  // letter case is free
  ASSERT_EQ(run(), std::optional<int>(0));
  EXPECT_EQ(read_file(cache_ / "ready"), "ready");
  // The order of the arguments is asserted exactly, one per line as the fake installer wrote them.
  EXPECT_EQ(read_file(record_ / "installer-argv"),
            "/SP-\n/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/DIR=" + install_.string() +
                "\n/LOG=" + plan_.log_file + "\n");
  EXPECT_EQ(read_file(plan_.log_file), "log\n");
  const nlohmann::json written = result();
  EXPECT_EQ(written["success"], true);
  EXPECT_EQ(written["message"], "Update installed successfully");
  EXPECT_EQ(written["version"], "0.1.4");
  EXPECT_EQ(written["logFile"], plan_.log_file);
  EXPECT_TRUE(is_result_time(written["time"].get<std::string>())) << written["time"];
  EXPECT_TRUE(program_restarted());
  // Nothing but the result is left beside it (the temporary file was renamed).
  EXPECT_EQ(
      std::distance(fs::directory_iterator(folder_.path() / "updates"), fs::directory_iterator()),
      2);
}

TEST_F(UpdateScript, AFailingInstallerIsRecordedAndTheOldProgramComesBack) {
  write_file(record_ / "installer-exit", "3");
  EXPECT_EQ(run(), std::optional<int>(1));
  EXPECT_EQ(result()["success"], false);
  EXPECT_EQ(result()["message"], "Installer exited with code 3");
  EXPECT_TRUE(program_restarted());
}

TEST_F(UpdateScript, AnInstallerChangedAfterTheDownloadIsNeverRun) {
  struct Case {
    const char* name;
    std::function<void(UpdatePlan&)> change;
    const char* message;
  };
  const Case cases[] = {
      {"size", [](UpdatePlan& plan) { plan.bytes += 1; }, "Installer size verification failed"},
      {"digest", [](UpdatePlan& plan) { plan.sha256[0] = plan.sha256[0] == 'a' ? 'b' : 'a'; },
       "Installer SHA-256 verification failed"},
  };
  const UpdatePlan original = plan_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every run ends the dummy program once ready appears, so each case needs a fresh process and
    // its identifier in the plan.
    program_ = std::make_unique<DummyProgram>();
    plan_ = original;
    plan_.parent_pid = static_cast<std::uint32_t>(program_->pid());
    c.change(plan_);
    EXPECT_EQ(run(), std::optional<int>(1));
    EXPECT_EQ(result()["message"], c.message);
    EXPECT_FALSE(fs::exists(record_ / "installer-argv"));
    EXPECT_TRUE(program_restarted());  // the program had exited: the old one comes back
    // Removing these files keeps the next case's waits from seeing leftovers.
    fs::remove(plan_.result_file);
    fs::remove(cache_ / "ready");
    fs::remove(record_ / "program-starts");
  }
}

TEST_F(UpdateScript, RefusesPlanPathsThatAreNotRootedOrHoldAQuote) {
  // Pointers to members let one loop set each path field; the key is the JSON name the failure
  // message is expected to end with.
  const std::pair<const char*, std::string UpdatePlan::*> keys[] = {
      {"installer", &UpdatePlan::installer}, {"installDir", &UpdatePlan::install_dir},
      {"appExe", &UpdatePlan::app_exe},      {"readyFile", &UpdatePlan::ready_file},
      {"logFile", &UpdatePlan::log_file},
  };
  for (const auto& [key, field] : keys) {
    // The second value is rooted but holds a backslash and a double quote.
    for (const char* bad : {"relative/path", "/with\\\"quote"}) {
      SCOPED_TRACE(std::string(key) + " " + bad);
      UpdatePlan plan = plan_;
      plan.*field = bad;
      std::string text = plan_json(plan);
      // The program stays because the script is expected to stop before it writes ready.
      EXPECT_EQ(run(true, 120, text), std::optional<int>(1));
      const nlohmann::json written = result();
      EXPECT_EQ(written["success"], false);
      EXPECT_EQ(written["message"], std::string("Invalid update path: ") + key);
      EXPECT_FALSE(fs::exists(cache_ / "ready"));
      fs::remove(plan_.result_file);
    }
  }
  // A result path that cannot be used gets no result anywhere.
  UpdatePlan plan = plan_;
  // A relative result path: the script is expected to write no result and start nothing.
  plan.result_file = "last-result.json";
  EXPECT_EQ(run(true, 120, plan_json(plan)), std::optional<int>(1));
  EXPECT_FALSE(fs::exists(cache_ / "last-result.json"));
  EXPECT_FALSE(fs::exists(plan_.result_file));
  EXPECT_TRUE(program_not_restarted());
}

TEST_F(UpdateScript, MissingFilesAndAMissingProgramProcessStopBeforeReady) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string message;
  };
  const Case cases[] = {
      {"installer", [&] { fs::remove(cache_ / "installer.exe"); }, "Installer not found"},
      {"program", [&] { fs::remove(install_ / "Corvane"); }, "Application not found"},
      {"process", [&] { program_->exit(); },
       "Cannot find a process with the process identifier " + std::to_string(plan_.parent_pid) +
           "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    EXPECT_EQ(run(true), std::optional<int>(1));
    EXPECT_EQ(result()["message"], c.message);
    EXPECT_FALSE(fs::exists(cache_ / "ready"));
    EXPECT_TRUE(program_not_restarted());
    fs::remove(plan_.result_file);
    // Restores both files after each case, since the first two cases delete one of them.
    write_program(install_ / "Corvane",
                  "#!/bin/sh\npwd >>'" + (record_ / "program-starts").string() + "'\n");
    write_program(cache_ / "installer.exe", installer_text_);
  }
}

TEST_F(UpdateScript, AProgramThatDoesNotExitInTimeIsLeftAloneAndNothingIsInstalled) {
  const auto started = std::chrono::steady_clock::now();
  // The message still says 120 seconds although the wait line was set to 1, so the message text
  // does not follow that setting.
  EXPECT_EQ(run(/*program_stays=*/true, /*exit_wait_seconds=*/1), std::optional<int>(1));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_EQ(result()["message"],
            "The application did not exit within 120 seconds; installation was not started");
  EXPECT_EQ(read_file(cache_ / "ready"), "ready");
  EXPECT_FALSE(fs::exists(record_ / "installer-argv"));
  // Signal 0 only tests that the process still exists.
  EXPECT_EQ(kill(program_->pid(), 0), 0);  // never ended by the script
  EXPECT_TRUE(program_not_restarted());
}

TEST_F(UpdateScript, AMalformedPlanStopsWithoutAResult) {
  // Four bodies: an empty object, text that is not JSON, a plan cut after 60 characters, and a
  // plan whose installer line is moved down to just before the sha256 line. The last one shows the
  // script refuses keys out of their written order.
  for (const std::string& text :
       {std::string("{}"), std::string("not json"), plan_json(plan_).substr(0, 60), [&] {
          std::string reordered = plan_json(plan_);
          const auto line = reordered.find("  \"installer\"");
          reordered.insert(reordered.find("  \"sha256\""),
                           reordered.substr(line, reordered.find('\n', line) + 1 - line));
          reordered.erase(line, reordered.find('\n', line) + 1 - line);
          return reordered;
        }()}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(run(true, 120, text), std::optional<int>(1));
    EXPECT_FALSE(fs::exists(plan_.result_file));
    EXPECT_FALSE(fs::exists(cache_ / "ready"));
  }
}

}  // namespace
}  // namespace corvane
