#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorine::platform {

// Reads the first `limit` bytes (fewer when the file is shorter) of the regular file at `path`.
// Absent when nothing can be read: no entry, no access, a read error, or an entry that is not a
// regular file (a folder, a FIFO, a socket, a device). The entry is opened without waiting, so a
// FIFO without a writer or a device that never answers cannot hold the caller; a caller that
// must tell a file of exactly `limit` bytes from a longer one asks for one byte more.
std::optional<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit);

}  // namespace vantorine::platform
