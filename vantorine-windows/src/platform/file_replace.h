#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace vantorine::platform {

// Replaces the file at `path` with `bytes` so that a crash or a full disk at any moment leaves
// either the old file whole or the new one: the bytes go to a new temporary file beside it
// (readable and writable by the owner alone), are flushed to the disk, and the temporary file
// then takes the target's name in one step (a rename here; MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH on Windows). On failure the temporary file
// is removed and the target is untouched; the error is the system error text. The folder must
// exist.
Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantorine::platform
