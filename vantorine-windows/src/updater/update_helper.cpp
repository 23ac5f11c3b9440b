/*
 * Hands the install over to a detached script. It writes the platform's embedded script and then
 * the plan into the cache folder, and starts the script host only when both are on disk. It then
 * polls until the script writes its ready file, the script exits, or the limit passes.
 */
#include "updater/update_helper.h"

#include "common/utf8.h"
#include "platform/new_file.h"
#include "platform/update_script_host.h"

namespace corvane::update_script {
std::span<const unsigned char> embedded_file(std::string_view name);
}  // namespace corvane::update_script

namespace corvane {
namespace {

constexpr std::chrono::seconds kReadyLimit{15};
// With a 15 s limit and a 100 ms pause, the loop looks about 150 times before giving up.
constexpr std::chrono::milliseconds kReadyPoll{100};

vantorine::Status write_new_file(const std::filesystem::path& path,
                                 std::span<const std::uint8_t> bytes, bool program) {
  auto file = vantorine::platform::NewFile::create(path, program);
  if (!file) return file.error();
  if (vantorine::Status written = file->write_all(bytes); !written) return written;
  // The close status is returned too, so a failure while closing counts as a failed write.
  return file->close();
}

}  // namespace

std::span<const unsigned char> update_script_template() {
  return update_script::embedded_file(vantorine::platform::update_script_file_name());
}

vantorine::Status launch_update_helper(vantorine::platform::DetachedProcessStarter& processes,
                                       const HelperWait& wait,
                                       const std::filesystem::path& cache_folder,
                                       const UpdatePlan& plan) {
  namespace platform = vantorine::platform;
  const std::filesystem::path script = cache_folder / platform::update_script_file_name();
  const std::vector<std::uint8_t> script_bytes =
      platform::update_script_file_bytes(update_script_template());
  if (vantorine::Status written = write_new_file(script, script_bytes, true); !written) {
    return vantorine::make_error("写入升级助手失败: " + written.error_text());
  }
  const std::filesystem::path plan_path = cache_folder / "plan.json";
  const std::string plan_text = plan_json(plan);
  const std::span<const std::uint8_t> plan_bytes(
      reinterpret_cast<const std::uint8_t*>(plan_text.data()), plan_text.size());
  if (vantorine::Status written = write_new_file(plan_path, plan_bytes, false); !written) {
    return vantorine::make_error("写入升级计划失败: " + written.error_text());
  }

  const platform::UpdateScriptCommand command = platform::update_script_command(script, plan_path);
  auto helper = processes.start(command.program, command.arguments);
  if (!helper) return vantorine::make_error("无法启动升级助手: " + helper.error_text());
  const std::filesystem::path ready = vantorine::path_from_utf8(plan.ready_file);
  const vantorine::platform::MonoTime started = wait.clock.now();
  for (;;) {
    auto exited = (*helper)->exited();
    // The exit check comes first on each pass; when the script's state cannot be read, the wait
    // ends with that error's text.
    if (!exited) return exited.error();
    if (*exited) {
      return vantorine::make_error("升级助手启动失败，应用未退出；请检查 PowerShell 安全策略");
    }
    // exists with an error code does not throw; an error reads as "not there yet", so the loop
    // keeps polling until the limit.
    std::error_code ignored;
    if (std::filesystem::exists(ready, ignored)) return {};
    if (wait.clock.now() - started >= kReadyLimit) {
      (*helper)->end_and_wait();
      return vantorine::make_error("升级助手未就绪，应用未退出");
    }
    wait.sleep(kReadyPoll);
  }
}

}  // namespace corvane
