#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>

#include "common/result.h"
#include "platform/clock.h"
#include "platform/detached_process.h"
#include "updater/update_plan.h"

namespace corvane {

// The update script as built into the program, the system's own: apply-update.ps1 for Windows
// PowerShell, or the POSIX sh stand-in apply-update.sh (the build embeds one of them).
std::span<const unsigned char> update_script_template();

// How the hand-over waits for the script: the clock that measures the 15 s, and the pause
// between two looks (a real sleep; tests move their clock instead).
struct HelperWait {
  const vantorine::platform::Clock& clock;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Writes the script (runnable by its owner; on Windows with a byte order mark and CR LF line
// ends, see platform/update_script_host.h) and plan.json into `cache_folder`, starts the
// system's script host with it and "-PlanPath plan.json" detached (Windows PowerShell, or
// "/bin/sh apply-update.sh -PlanPath plan.json" here), and waits until the script has written
// the ready file. Refusals: "写入升级助手失败: {}", "写入升级计划失败: {}",
// "无法启动升级助手: {}", "升级助手启动失败，应用未退出；请检查 PowerShell 安全策略" (the script
// ended before it was ready), the system's text alone when the script's state cannot be read,
// and "升级助手未就绪，应用未退出" after 15 s (the script is then ended). On success the script
// keeps running and outlives the program.
vantorine::Status launch_update_helper(vantorine::platform::DetachedProcessStarter& processes,
                                       const HelperWait& wait,
                                       const std::filesystem::path& cache_folder,
                                       const UpdatePlan& plan);

}  // namespace corvane
