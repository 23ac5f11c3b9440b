#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantorine::platform {

// Reads the first `limit` bytes (fewer when the file is shorter) of the regular file at `path`.
// Absent when nothing can be read: no entry, no access, a read error, or an entry that is not a
// regular file (a folder, a FIFO, a socket, a device). The entry is opened without waiting, so a
// FIFO without a writer or a device that never answers cannot hold the caller; a caller that
// must tell a file of exactly `limit` bytes from a longer one asks for one byte more.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

// Whether the existing regular file at `path` can be opened for writing now (its permissions
// and its file system allow it). Nothing is created or changed; anything that is not a regular
// file answers false, without waiting.
bool regular_file_writable(const std::filesystem::path& path);

// Writes `bytes` over the existing regular file at `path` where it stands: emptied, written and
// flushed to the disk. Not atomic (a failure or a crash part way leaves a shorter file); for a
// file whose folder refuses the new entry that a safe replacement needs. Nothing is created.
// The error is the system error text.
Status overwrite_regular_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vantorine::platform
