/*
 * Tests the hand-over to the update helper. plan_json writes an UpdatePlan as fixed text.
 * plan_path_text refuses characters the plan cannot carry. update_dir places the update folder
 * under local app data. launch_update_helper writes the script and the plan, starts /bin/sh on
 * them detached, and waits for the ready file. read_last_result turns the result file into a
 * notice. HelperWait pairs a clock with a sleep function, so with a fake clock each pause is
 * counted and time jumps forward at once. ScriptedDetachedProcesses can refuse starts, exit at
 * once, or fail exit queries.
 */
#include "updater/update_helper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/doubles/fake_clock.h"
#include "platform/doubles/scripted_detached_processes.h"
#include "update_test_server.h"
#include "updater/last_result.h"
#include "updater/update_files.h"
#include "updater/update_plan.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;
namespace fs = std::filesystem;

// The install folder holds a space and non-ASCII letters, and bytes is 2^31, so the plan must
// carry both unchanged.
UpdatePlan plan_in(const fs::path& cache) {
  UpdatePlan plan;
  plan.parent_pid = 4242;
  plan.installer = (cache / "installer.exe").string();
  plan.install_dir = "/opt/Corvane 版";
  plan.app_exe = "/opt/Corvane 版/Corvane";
  plan.sha256 = "ABCDEF" + std::string(58, '0');
  plan.bytes = 2147483648;
  plan.version = "0.1.4";
  plan.ready_file = (cache / "ready").string();
  plan.log_file = (cache / "installer.log").string();
  plan.result_file = "/home/u/.local/Corvane/updates/last-result.json";
  return plan;
}

// Members in a fixed order, two-space indent, one per line, and no line break after the closing
// brace. The comparison is of text, not of parsed JSON.
TEST(PlanJson, OneMemberPerLineInTheFixedOrderWithoutAFinalLineBreak) {
  UpdatePlan plan = plan_in("/c");
  EXPECT_EQ(plan_json(plan),
            "{\n"
            "  \"parentPid\": 4242,\n"
            "  \"installer\": \"/c/installer.exe\",\n"
            "  \"installDir\": \"/opt/Corvane 版\",\n"
            "  \"appExe\": \"/opt/Corvane 版/Corvane\",\n"
            "  \"sha256\": \"ABCDEF0000000000000000000000000000000000000000000000000000000000\",\n"
            "  \"bytes\": 2147483648,\n"
            "  \"version\": \"0.1.4\",\n"
            "  \"readyFile\": \"/c/ready\",\n"
            "  \"logFile\": \"/c/installer.log\",\n"
            "  \"resultFile\": \"/home/u/.local/Corvane/updates/last-result.json\"\n"
            "}");
}

// Spaces and non-ASCII letters pass. Quote, backslash, newline, carriage return, tab, DEL and
// bytes that are not valid UTF-8 are refused with one text.
TEST(PlanPathText, RefusesWhatThePlanCannotCarryAsItStands) {
  EXPECT_EQ(*plan_path_text("/opt/Corvane 版/Corvane"), "/opt/Corvane 版/Corvane");
  for (const char* refused : {"/opt/a\"b", "/opt/a\nb", "/opt/a\rb", "/opt/a\\b", "/opt/a\tb",
                              "/opt/\x7f", "/opt/\xff\xfe"}) {
    EXPECT_EQ(plan_path_text(refused).error_text(), "更新路径包含不支持的字符") << refused;
  }
}

TEST(UpdateDir, NeedsLocalAppData) {
  EXPECT_EQ(update_dir(std::nullopt).error_text(), "无法定位本地更新目录");
  // Appends Corvane/updates to the local app data folder. Without that folder there is no update
  // folder.
  EXPECT_EQ(*update_dir(fs::path("/home/u/.local/share")), "/home/u/.local/share/Corvane/updates");
}

// The hand-over with a scripted helper process and a clock that moves with every pause.
struct HelperFixture {
  TempFolder folder;
  vantorine::platform::FakeClock clock;
  vantorine::platform::ScriptedDetachedProcesses processes;
  int pauses = 0;
  // Each pause is counted and moves the fake clock by its length, so the 15 s wait for ready ends
  // at once.
  HelperWait wait{clock, [this](std::chrono::milliseconds pause) {
                    ++pauses;
                    clock.advance(pause);
                  }};
  UpdatePlan plan = plan_in(folder.path());

  vantorine::Status launch() { return launch_update_helper(processes, wait, folder.path(), plan); }
};

TEST(LaunchUpdateHelper, WritesTheScriptAndPlanStartsShAndSucceedsOnceReady) {
  HelperFixture fixture;
  int looks = 0;  // the script says ready after a few looks
  // The ready file appears during the third pause, so success must come after exactly three looks.
  fixture.wait.sleep = [&](std::chrono::milliseconds pause) {
    fixture.clock.advance(pause);
    if (++looks == 3) write_file(fixture.plan.ready_file, "ready");
  };
  ASSERT_TRUE(fixture.launch().ok());
  EXPECT_EQ(looks, 3);
  const auto started = fixture.processes.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].program, "/bin/sh");
  const fs::path script = fixture.folder.path() / "apply-update.sh";
  const fs::path plan = fixture.folder.path() / "plan.json";
  // The helper is started as /bin/sh with the script path, "-PlanPath" and the plan path.
  EXPECT_EQ(started[0].arguments,
            (std::vector<std::string>{script.string(), "-PlanPath", plan.string()}));
  EXPECT_EQ(fixture.processes.ended(), 0);  // left running

  const std::span<const unsigned char> bytes = update_script_template();
  const std::string template_text(bytes.begin(), bytes.end());
  EXPECT_TRUE(template_text.starts_with("#!/bin/sh\n"));
  // The script must have no carriage returns, which sh would otherwise read as part of each line.
  EXPECT_EQ(template_text.find('\r'), std::string::npos);
  EXPECT_EQ(read_file(script), template_text);
  struct stat info {};
  ASSERT_EQ(stat(script.c_str(), &info), 0);
  // The script is written owner-only (0700).
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(read_file(plan), plan_json(fixture.plan));
}

TEST(LaunchUpdateHelper, EachWayTheHelperFailsHasItsText) {
  {
    HelperFixture fixture;
    // The start error comes back with a prefix.
    fixture.processes.refuse_starts("No such file or directory (os error 2)");
    EXPECT_EQ(fixture.launch().error_text(),
              "无法启动升级助手: No such file or directory (os error 2)");
  }
  {
    HelperFixture fixture;
    // A helper that exits before it is ready stops the hand-over and keeps the application
    // running.
    fixture.processes.exit_at_once();
    EXPECT_EQ(fixture.launch().error_text(),
              "升级助手启动失败，应用未退出；请检查 PowerShell 安全策略");
  }
  {
    HelperFixture fixture;
    // A failed exit query is returned with its text unchanged.
    fixture.processes.fail_exit_queries("No child processes (os error 10)");
    EXPECT_EQ(fixture.launch().error_text(), "No child processes (os error 10)");
  }
  {
    HelperFixture fixture;
    // Never ready: 15 s of 100 ms pauses makes 150 looks, after which the helper is ended once.
    EXPECT_EQ(fixture.launch().error_text(), "升级助手未就绪，应用未退出");
    EXPECT_EQ(fixture.pauses, 150);  // 15 s in 100 ms looks
    EXPECT_EQ(fixture.processes.ended(), 1);
  }
  {
    HelperFixture fixture;
    // Both files are created exclusively. A leftover script fails the write with "File exists".
    write_file(fixture.folder.path() / "apply-update.sh", "left over");
    EXPECT_TRUE(fixture.launch().error_text().starts_with("写入升级助手失败: File exists"));
  }
  {
    HelperFixture fixture;
    write_file(fixture.folder.path() / "plan.json", "left over");
    EXPECT_TRUE(fixture.launch().error_text().starts_with("写入升级计划失败: File exists"));
    // A leftover plan also stops the launch before any process starts.
    EXPECT_TRUE(fixture.processes.started().empty());
  }
}

// Only a JSON object with "success" exactly the boolean true counts as success. A string "true",
// an array, or a missing message gives a failure notice with fallback texts for the message and
// the log. Text that is not JSON gives no notice, and neither does a file larger than 16 KiB:
// 20,000 spaces push this one past the limit.
TEST(ReadLastResult, GivesTheNoticeOfAFailedInstallationOnly) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<std::string> notice;
  };
  const std::string big(20'000, ' ');
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"success", R"({"success":true,"message":"Update installed successfully"})", std::nullopt},
      {"failure",
       "{\n    \"success\":  false,\n    \"message\":  \"Installer exited with code 3\",\n"
       "    \"version\":  \"0.1.4\",\n    \"logFile\":  \"/u/0.1.4-00/installer.log\",\n"
       "    \"time\":  \"2026-12-10T21:47:03.1234567Z\"\n}",
       "上次安装未完成: Installer exited with code 3。安装日志: /u/0.1.4-00/installer.log"},
      {"no message", R"({"success":false,"logFile":"/l"})",
       "上次安装未完成: 未知错误。安装日志: /l"},
      {"success not true", R"({"success":"true","message":"m"})",
       "上次安装未完成: m。安装日志: 不可用"},
      {"array", "[1,2]", "上次安装未完成: 未知错误。安装日志: 不可用"},
      {"not JSON", "ready", std::nullopt},
      {"beyond 16 KiB", R"({"success":false,)" + big + R"("message":"m"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder local;
    const fs::path updates = local.path() / "Corvane" / "updates";
    fs::create_directories(updates);
    if (c.content) write_file(updates / "last-result.json", *c.content);
    EXPECT_EQ(read_last_result(local.path()), c.notice);
    // The file is left for the next start.
    EXPECT_EQ(fs::exists(updates / "last-result.json"), c.content.has_value());
  }
  // With no local folder there is nothing to read, so there is no notice.
  EXPECT_EQ(read_last_result(std::nullopt), std::nullopt);
}

// The result is read at every start of the program: a FIFO in its place (no writer) must not hold
// the start-up; it gives no notice, at once.
TEST(LastResult, AFifoInItsPlaceGivesNoNoticeWithoutWaiting) {
  TempFolder local;
  const fs::path updates = local.path() / "Corvane" / "updates";
  fs::create_directories(updates);
  const fs::path result_file = updates / "last-result.json";
  // A FIFO with no writer. A plain blocking open for reading would wait until a writer appears.
  ASSERT_EQ(::mkfifo(result_file.c_str(), 0600), 0);
  std::promise<std::optional<std::string>> notice;
  auto read = notice.get_future();
  std::thread reader([&] { notice.set_value(read_last_result(local.path())); });
  const bool answered = read.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!answered) {
    // A writer lets the blocked open go on, so that the thread can be joined.
    const int writer = ::open(result_file.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  reader.join();
  ASSERT_TRUE(answered) << "reading a FIFO waited for a writer";
  // A FIFO yields no notice, just as a missing file does.
  EXPECT_EQ(read.get(), std::nullopt);
}

}  // namespace
}  // namespace corvane
