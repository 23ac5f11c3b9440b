#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// What the update script is told, written as plan.json. Every path is plan text (see
// plan_path_text).
struct UpdatePlan {
  std::uint32_t parent_pid = 0;  // the desktop program's process id
  std::string installer;         // {cache folder}/installer.exe
  std::string install_dir;       // the folder that holds the running program
  std::string app_exe;           // the running program's full path
  std::string sha256;            // as in the manifest
  std::uint64_t bytes = 0;
  std::string version;      // the manifest's version text
  std::string ready_file;   // {cache folder}/ready
  std::string log_file;     // {cache folder}/installer.log
  std::string result_file;  // {update folder}/last-result.json
};

// plan.json: one object, two-space indentation, one member per line in the order above, no line
// break after the closing brace. The update script reads it line by line in exactly this form.
std::string plan_json(const UpdatePlan& plan);

}  // namespace corvane
