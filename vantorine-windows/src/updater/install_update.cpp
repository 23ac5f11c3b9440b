/*
 * Carries an online installation from the running program's checks to the hand-over to the helper
 * script. install_update first checks the release folder and probes that it can be written. It
 * then makes a new cache folder under the update folder, named after the version and a random
 * suffix, removes older cache folders, downloads into installer.exe.part and renames that file to
 * installer.exe. Finally it fills an UpdatePlan with the process id, the checked paths and the
 * manifest's digest, size and version, and launches the helper. Each failed step ends in Failed
 * through one local lambda; only success sets Installing with the restart request.
 */
#include "updater/install_update.h"

#include <string>
#include <system_error>

#include "common/utf8.h"
#include "platform/new_file.h"
#include "platform/own_process.h"
#include "platform/program_file_name.h"
#include "platform/system_error_text.h"
#include "updater/installer_download.h"
#include "updater/last_result.h"
#include "updater/update_files.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using vantorine::Error;
using vantorine::make_error;

std::string system_text(const std::error_code& error) {
  return vantorine::platform::system_error_text(error.value());
}

// The program's file and the tunnel agent's runtime and launcher beside it: only a complete
// release can be replaced by the installer.
vantorine::Status check_release_folder(const fs::path& program, const fs::path& folder) {
  // One error text serves all three checks, so a wrong program name, a missing runtime and a
  // missing launcher all read the same to the user.
  const Error incomplete =
      make_error("当前不是完整的 Corvane 发布目录，请先安装支持在线更新的完整安装包");
  const std::string name = vantorine::path_to_utf8(program.filename());
  // The file name must be valid UTF-8 and equal the platform's program name for Corvane, so a
  // renamed copy of the program is refused.
  if (!vantorine::is_valid_utf8(name) ||
      name != vantorine::platform::program_file_name("Corvane")) {
    return incomplete;
  }
  // The error code is not examined: exists() answers false when it fails, so a folder that cannot
  // be inspected counts as incomplete.
  std::error_code error;
  if (!fs::exists(folder / "runtime" / vantorine::platform::program_file_name("node"), error)) {
    return incomplete;
  }
  if (!fs::exists(folder / "host-agent" / "launch.js", error)) return incomplete;
  return {};
}

vantorine::Status probe_writable(vantorine::platform::RandomSource& random,
                                 const fs::path& folder) {
  const Error read_only =
      make_error("当前安装目录不可写，请手动运行安装包或换用当前用户的安装目录");
  // The probe gets a random name so that it does not collide with a file that is already in the
  // folder.
  auto suffix = random_name_suffix(random);
  if (!suffix) return suffix.error();
  const fs::path probe = folder / (".update-write-probe-" + *suffix);
  {
    auto file = vantorine::platform::NewFile::create(probe);
    if (!file) return read_only;
  }
  std::error_code error;
  // remove() answers false when nothing was removed, so a probe that vanished in between is also
  // reported as a failure to clean up.
  if (!fs::remove(probe, error) || error) return make_error("无法清理安装目录的写入检查文件");
  return {};
}

// Older cache folders are removed when a new one is made, so that updates do not pile up
// (each may hold an installer of up to 2 GiB). last-result.json and the folder of the log it
// names stay, so the installer's log of the last attempt can still be read. Failures to remove
// are ignored: the installation does not depend on them.
void remove_older_cache_folders(const fs::path& updates, const fs::path& kept,
                                const std::optional<fs::path>& last_log) {
  std::error_code error;
  // An error from the iterator ends the loop quietly, like every other failure here.
  for (fs::directory_iterator entry(updates, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::path path = entry->path();
    if (path == kept) continue;
    // The last log's parent is the last attempt's cache folder; a log at
    // updates/1.2.0-{suffix}/installer.log keeps updates/1.2.0-{suffix}.
    if (last_log && last_log->parent_path() == path) continue;
    std::error_code kind_error;
    // Only directories are removed: last-result.json and other files are skipped, and so are
    // symbolic links.
    if (!entry->is_directory(kind_error) || entry->is_symlink(kind_error)) continue;
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
}

}  // namespace

bool install_update(InstallEnvironment& environment, SharedUpdateState& state,
                    const AvailableUpdate& update) {
  // Every failure goes through this lambda, which writes Failed with the text and no restart
  // request and yields the false answer.
  const auto fail = [&](std::string text) {
    state.set_update_state(UpdateFailed{std::move(text)}, false);
    return false;
  };
  if (!environment.program_path) {
    return fail("无法定位当前程序: " + environment.program_path.error_text());
  }
  const fs::path program = *environment.program_path;
  const fs::path folder = program.parent_path();
  // A path with no parent gives an empty folder, which the checks below could not use.
  if (folder.empty()) return fail("当前安装目录无效");
  if (vantorine::Status complete = check_release_folder(program, folder); !complete) {
    return fail(complete.error_text());
  }
  if (vantorine::Status writable = probe_writable(environment.random, folder); !writable) {
    return fail(writable.error_text());
  }
  auto updates = update_dir(environment.local_app_data);
  if (!updates) return fail(updates.error_text());
  // The suffix makes each attempt's folder new even for the same version: version 1.4.0 gives
  // 1.4.0-{suffix}.
  auto suffix = random_name_suffix(environment.random);
  if (!suffix) return fail(suffix.error_text());
  const fs::path cache = *updates / (update.version + "-" + *suffix);
  std::error_code error;
  // create_directories reports no error for a folder that already exists.
  fs::create_directories(cache, error);
  if (error) return fail("无法创建更新缓存: " + system_text(error));
  // Older folders are removed only after the new one exists, and the new one is passed as the
  // folder to keep.
  remove_older_cache_folders(*updates, cache, last_result_log_file(*updates));

  const fs::path part = cache / "installer.exe.part";
  const fs::path installer = cache / "installer.exe";
  if (vantorine::Status downloaded =
          download_installer(*environment.https, environment.clock, state, update, part);
      !downloaded) {
    return fail(downloaded.error_text());
  }
  // The installer gets its final name only after download_installer has checked its size and
  // digest and flushed it.
  fs::rename(part, installer, error);
  if (error) return fail("保存安装包失败: " + system_text(error));

  UpdatePlan plan;
  plan.parent_pid = vantorine::platform::current_process_id();
  // Each path is turned into the plan's text by plan_path_text; the first one it refuses fails the
  // installation before any helper starts.
  const std::pair<fs::path, std::string*> paths[] = {
      {installer, &plan.installer},
      {folder, &plan.install_dir},
      {program, &plan.app_exe},
      {cache / "ready", &plan.ready_file},
      {cache / "installer.log", &plan.log_file},
      {*updates / "last-result.json", &plan.result_file}};
  for (const auto& [path, text] : paths) {
    auto checked = plan_path_text(path);
    if (!checked) return fail(checked.error_text());
    *text = std::move(*checked);
  }
  plan.sha256 = update.sha256;
  plan.bytes = update.bytes;
  plan.version = update.version;

  // The clock and the sleep let the launch poll for the ready file in the cache folder.
  const HelperWait wait{environment.clock, environment.sleep};
  if (vantorine::Status launched = launch_update_helper(environment.processes, wait, cache, plan);
      !launched) {
    return fail(launched.error_text());
  }
  // Installing and the restart request are set together, and only once the helper has launched.
  state.set_update_state(UpdateInstalling{update.display_version}, true);
  return true;
}

}  // namespace corvane
