#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantorine::platform {

// The program that runs the update script on this system, and the script's form on its disk.
// The build picks the system's script (apply-update.ps1 for Windows PowerShell; on Linux the
// POSIX sh stand-in apply-update.sh, which follows the same plan, ready and result protocol)
// and embeds it; this service says how it is written and started.

// How to run the script: the program and its arguments (not counting the program itself).
struct UpdateScriptCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// The script's file name in the cache folder ("apply-update.ps1", "apply-update.sh").
std::string_view update_script_file_name();

// The bytes to write for the embedded script text. Windows PowerShell reads a script without a
// byte order mark in the ANSI code page and expects CR LF line ends: there the text gets one
// UTF-8 byte order mark and CR LF line ends, whatever the embedded copy had. Here the text is
// written as it is.
std::vector<std::uint8_t> update_script_file_bytes(std::span<const unsigned char> script_text);

// The command that runs `script` for the plan at `plan`: on Windows
// %SystemRoot%\System32\WindowsPowerShell\v1.0\powershell.exe (C:\Windows when SystemRoot is
// unset) with -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -WindowStyle Hidden
// -File <script> -PlanPath <plan>; here /bin/sh <script> -PlanPath <plan>. Paths are given to
// the program as UTF-8 text.
UpdateScriptCommand update_script_command(const std::filesystem::path& script,
                                          const std::filesystem::path& plan);

}  // namespace vantorine::platform
