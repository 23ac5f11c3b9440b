/*
 * Reports this process's id and the path of its running program, which it reads from the
 * /proc/self/exe link.
 */
#include <unistd.h>

#include <system_error>

#include "platform/own_process.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {

std::uint32_t current_process_id() {
  return static_cast<std::uint32_t>(::getpid());
}

Result<std::filesystem::path> current_program_path() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error(system_error_text(error.value()));
  return path;
}

}  // namespace vantorine::platform
