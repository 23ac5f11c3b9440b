// The installation up to the hand-over, against the local HTTPS server (run inside the test
// namespace): a fake complete release folder, the real client, a scripted helper process.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/clock.h"
#include "platform/doubles/scripted_detached_processes.h"
#include "platform/https_fetch.h"
#include "platform/random_source.h"
#include "support/sha256_hex.h"
#include "update_test_server.h"
#include "updater/install_update.h"
#include "updater/update_host.h"
#include "updater/update_plan.h"

namespace corvane {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::UpdateTestServer;
using testing::write_file;
namespace fs = std::filesystem;

using vantorine::testing::sha256_hex;

// An installer of a few hundred KiB, so that the download takes many reads.
std::string installer_bytes() {
  // Lines are appended until the text exceeds 300,000 bytes, so it ends within one short line of
  // that size; the content is fixed, so every call returns the same bytes.
  std::string bytes;
  for (int i = 0; bytes.size() < 300'001; ++i)
    bytes += "installer block " + std::to_string(i) + "\n";
  return bytes;
}

class InstallUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    release_ = folder_.path() / "release";
    make_release(release_);
    local_ = folder_.path() / "local";
    updates_ = local_ / "Corvane" / "updates";
    // This file is what the server sends as the body of /i.exe (install() names it as the route's
    // bodyFile).
    write_file(folder_.path() / "installer.bin", installer_);
    certificate_ = testing::issue_server_certificate(testing::build_test_authority(),
                                                     testing::test_update_host(), folder_.path());
    // The helper "starts" and says ready at once.
    processes_.on_start([](const std::vector<std::string>& arguments) {
      write_file(fs::path(arguments.at(0)).parent_path() / "ready", "ready");
    });
  }

  static void make_release(const fs::path& folder) {
    fs::create_directories(folder / "runtime");
    fs::create_directories(folder / "host-agent");
    write_file(folder / "Corvane", "program");
    write_file(folder / "runtime" / "node", "node");
    write_file(folder / "host-agent" / "launch.js", "launch");
  }

  // Serves the installer at /i.exe (as `route` says) and installs from `program`.
  bool install(json route, std::optional<fs::path> program = std::nullopt,
               std::optional<std::string> sha256 = std::nullopt) {
    route["bodyFile"] = (folder_.path() / "installer.bin").string();
    server_.reset();  // one server at a time holds port 443
    server_ = std::make_unique<UpdateTestServer>(json{{"/i.exe", route}}, certificate_);
    EXPECT_TRUE(server_->listening());
    update_.url = UpdateTestServer::url("/i.exe");
    // By default the digest is that of the served bytes, so verification passes; tests pass
    // another digest to exercise the upper-case and mismatch cases.
    update_.sha256 = sha256.value_or(sha256_hex(installer_));
    // local_present_ and program_error_ decide whether the local folder and the program path
    // resolve; when the program does resolve, it defaults to release_/Corvane.
    InstallEnvironment environment{
        vantorine::platform::new_https_fetcher(update_root_certificates()),
        processes_,
        vantorine::platform::system_random(),
        vantorine::platform::system_clock(),
        [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
        local_present_ ? std::optional<fs::path>(local_) : std::nullopt,
        program_error_ ? vantorine::Result<fs::path>(vantorine::make_error(*program_error_))
                       : vantorine::Result<fs::path>(program.value_or(release_ / "Corvane"))};
    return install_update(environment, state_, update_);
  }

  std::string failure() {
    const UpdateStatus status = state_.status();
    const auto* failed = std::get_if<UpdateFailed>(&status.state);
    // Every failure is also checked not to have requested a restart.
    EXPECT_FALSE(status.restart_requested);
    return failed == nullptr ? "(not failed)" : failed->message;
  }

  // The one cache folder made by the installation.
  fs::path cache_folder() const {
    std::vector<fs::path> folders;
    // Only directories count, so last-result.json beside them is skipped.
    for (const auto& entry : fs::directory_iterator(updates_)) {
      if (entry.is_directory()) folders.push_back(entry.path());
    }
    EXPECT_EQ(folders.size(), 1u);
    return folders.empty() ? fs::path() : folders[0];
  }

  std::size_t installer_requests() const {
    std::size_t count = 0;
    // The comparison adds 1 for each request of /i.exe and 0 for any other URL.
    for (const json& request : server_->requests()) count += request["url"] == "/i.exe";
    return count;
  }

  testing::TempFolder folder_;
  fs::path release_, local_, updates_;
  std::string installer_ = installer_bytes();
  testing::ServerCertificate certificate_;
  std::unique_ptr<UpdateTestServer> server_;
  vantorine::platform::ScriptedDetachedProcesses processes_;
  SharedUpdateState state_{std::nullopt};
  // The size is computed from a fresh installer_bytes(), which equals installer_.size() because
  // the content is fixed.
  AvailableUpdate update_{"0.1.4", "Corvane 0.1.4 预览",
                          "",      "",
                          "",      static_cast<std::uint64_t>(installer_bytes().size())};
  bool local_present_ = true;
  std::optional<std::string> program_error_;
};

TEST_F(InstallUpdate, DownloadsVerifiesWritesThePlanAndHandsOver) {
  ASSERT_TRUE(install(json::object()));
  const UpdateStatus status = state_.status();
  EXPECT_EQ(std::get<UpdateInstalling>(status.state).version, "Corvane 0.1.4 预览");
  EXPECT_TRUE(status.restart_requested);

  const fs::path cache = cache_folder();
  const std::string name = cache.filename().string();
  // The name is "0.1.4-" (6 characters) plus 16 lower-case hex digits, 22 in all.
  ASSERT_EQ(name.size(), 6u + 16u);
  EXPECT_TRUE(name.starts_with("0.1.4-"));
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_EQ(read_file(cache / "installer.exe"), installer_);
  EXPECT_FALSE(fs::exists(cache / "installer.exe.part"));
  struct stat info {};
  ASSERT_EQ(stat((cache / "installer.exe").c_str(), &info), 0);
  // The installer must be executable by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  UpdatePlan expected;
  expected.parent_pid = static_cast<std::uint32_t>(getpid());
  expected.installer = (cache / "installer.exe").string();
  expected.install_dir = release_.string();
  expected.app_exe = (release_ / "Corvane").string();
  expected.sha256 = update_.sha256;
  expected.bytes = installer_.size();
  expected.version = "0.1.4";
  expected.ready_file = (cache / "ready").string();
  expected.log_file = (cache / "installer.log").string();
  expected.result_file = (updates_ / "last-result.json").string();
  // The plan file is compared byte for byte with plan_json of the expected plan, so the field
  // values and their serialisation must both match.
  EXPECT_EQ(read_file(cache / "plan.json"), plan_json(expected));
  ASSERT_EQ(processes_.started().size(), 1u);
  EXPECT_EQ(processes_.started()[0].arguments[0], (cache / "apply-update.sh").string());
  // The write probe is gone again.
  for (const auto& entry : fs::directory_iterator(release_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".update-write-probe-"));
  }
  // Exactly one request shows that the installer was downloaded once, with no retry.
  EXPECT_EQ(installer_requests(), 1u);
}

TEST_F(InstallUpdate, AnUpperCaseDigestInTheManifestMatches) {
  std::string upper = sha256_hex(installer_);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(install(json::object(), std::nullopt, upper)) << failure();
}

TEST_F(InstallUpdate, AContentLengthOffByOneIsRefusedBeforeThePartialFileExists) {
  // The manifest now claims one byte more than the Content-Length the server sends, and the
  // mismatch must stop the install before installer.exe.part is created.
  update_.bytes += 1;
  EXPECT_FALSE(install(json::object()));
  EXPECT_EQ(failure(), "服务器安装包大小与清单不一致");
  EXPECT_FALSE(fs::exists(cache_folder() / "installer.exe.part"));
}

TEST_F(InstallUpdate, ABodyBeyondTheManifestSizeIsCutOffWithoutALength) {
  // With a chunked body there is no length to compare up front, so the client must cut the
  // download off once the body passes the manifest size, here one byte less than the real size.
  update_.bytes -= 1;
  EXPECT_FALSE(install(json{{"chunked", true}}));
  EXPECT_EQ(failure(), "安装包超出清单大小，已中止下载");
  EXPECT_LE(fs::file_size(cache_folder() / "installer.exe.part"), update_.bytes);
}

TEST_F(InstallUpdate, AShortBodyWithoutALengthIsIncomplete) {
  // The chunked body ends one byte short of the manifest size, which is caught only at the end of
  // the download.
  update_.bytes += 1;
  EXPECT_FALSE(install(json{{"chunked", true}}));
  EXPECT_EQ(failure(), "安装包下载不完整，大小校验失败");
}

TEST_F(InstallUpdate, AWrongDigestKeepsThePartialFileAndGoesNoFurther) {
  // A digest of 64 'a' never matches, so the full download stays as installer.exe.part and no plan
  // or helper follows.
  EXPECT_FALSE(install(json::object(), std::nullopt, std::string(64, 'a')));
  EXPECT_EQ(failure(), "安装包 SHA-256 校验失败，已拒绝安装");
  const fs::path cache = cache_folder();
  EXPECT_EQ(read_file(cache / "installer.exe.part"), installer_);
  EXPECT_FALSE(fs::exists(cache / "installer.exe"));
  EXPECT_FALSE(fs::exists(cache / "plan.json"));
  EXPECT_TRUE(processes_.started().empty());
}

TEST_F(InstallUpdate, AReadOnlyReleaseFolderIsRefusedBeforeAnyDownload) {
  // Root ignores mode bits: a read-only bind mount makes the folder truly unwritable.
  ASSERT_EQ(mount(release_.c_str(), release_.c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, release_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
            0);
  EXPECT_FALSE(install(json::object()));
  // The bind mount is detached before the checks, so the later cases and the temporary folder's
  // removal see a writable folder again.
  umount2(release_.c_str(), MNT_DETACH);
  EXPECT_EQ(failure(), "当前安装目录不可写，请手动运行安装包或换用当前用户的安装目录");
  EXPECT_EQ(installer_requests(), 0u);
  // Not even the updates folder is created when the release folder cannot be written.
  EXPECT_FALSE(fs::exists(updates_));
}

TEST_F(InstallUpdate, OnlyACompleteReleaseFolderIsUpdated) {
  const std::string incomplete =
      "当前不是完整的 Corvane 发布目录，请先安装支持在线更新的完整安装包";
  struct Case {
    const char* name;
    std::function<fs::path()> prepare;  // gives the program path
  };
  // The cases run in order on the same release folder: "no node" deletes node, so "no launcher"
  // rebuilds the release first and then deletes launch.js; the first two pass a program name that
  // differs in case or has a suffix.
  const Case cases[] = {
      {"program name", [&] { return release_ / "corvane"; }},
      {"program name with suffix", [&] { return release_ / "Corvane.exe"; }},
      {"no node",
       [&] {
         fs::remove(release_ / "runtime" / "node");
         return release_ / "Corvane";
       }},
      {"no launcher",
       [&] {
         make_release(release_);
         fs::remove(release_ / "host-agent" / "launch.js");
         return release_ / "Corvane";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(install(json::object(), c.prepare()));
    EXPECT_EQ(failure(), incomplete);
    EXPECT_EQ(installer_requests(), 0u);
  }
  // A relative program path gives a different message from an incomplete release folder.
  EXPECT_FALSE(install(json::object(), fs::path("Corvane")));
  EXPECT_EQ(failure(), "当前安装目录无效");
}

TEST_F(InstallUpdate, MissingProgramPathOrLocalFolderIsReported) {
  // The error text from locating the program is appended to the message after a prefix.
  program_error_ = "No such file or directory (os error 2)";
  EXPECT_FALSE(install(json::object()));
  EXPECT_EQ(failure(), "无法定位当前程序: No such file or directory (os error 2)");
  program_error_.reset();
  local_present_ = false;
  EXPECT_FALSE(install(json::object()));
  EXPECT_EQ(failure(), "无法定位本地更新目录");
  EXPECT_EQ(installer_requests(), 0u);
}

TEST_F(InstallUpdate, AFolderPathTheScriptCannotReadFailsAfterTheDownload) {
  // A folder name with a double quote is refused only after the download, and the helper is never
  // started.
  const fs::path quoted = folder_.path() / "a\"b";
  make_release(quoted);
  EXPECT_FALSE(install(json::object(), quoted / "Corvane"));
  EXPECT_EQ(failure(), "更新路径包含不支持的字符");
  EXPECT_EQ(read_file(cache_folder() / "installer.exe"), installer_);
  EXPECT_TRUE(processes_.started().empty());
}

TEST_F(InstallUpdate, ANewCacheFolderReplacesOlderOnesButKeepsTheLastResultsFolder) {
  // The 0.1.2 folder has no reference and is removed; the 0.1.3 folder is named by logFile in
  // last-result.json and is kept.
  fs::create_directories(updates_ / "0.1.2-0000000000000001");
  fs::create_directories(updates_ / "0.1.3-0000000000000002");
  write_file(updates_ / "0.1.3-0000000000000002" / "installer.log", "log");
  write_file(updates_ / "last-result.json",
             json{{"success", false},
                  {"message", "m"},
                  {"logFile", (updates_ / "0.1.3-0000000000000002" / "installer.log").string()}}
                 .dump());
  ASSERT_TRUE(install(json::object())) << failure();
  EXPECT_FALSE(fs::exists(updates_ / "0.1.2-0000000000000001"));
  EXPECT_TRUE(fs::exists(updates_ / "0.1.3-0000000000000002" / "installer.log"));
  EXPECT_TRUE(fs::exists(updates_ / "last-result.json"));
}

}  // namespace
}  // namespace corvane
