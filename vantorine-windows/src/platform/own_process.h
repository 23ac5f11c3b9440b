#pragma once

#include <cstdint>
#include <filesystem>

#include "common/result.h"

namespace vantorine::platform {

// This program's process id.
std::uint32_t current_process_id();

// The full path of the running program's file, or the system's reason it cannot be found.
Result<std::filesystem::path> current_program_path();

}  // namespace vantorine::platform
