#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "common/result.h"

namespace vantorine::platform {

// A file this process has just created and alone writes: the installer while it downloads,
// the update script, the plan, the write probe. Move-only; closed when dropped. Errors carry the
// system error text ("... (os error N)").
class NewFile {
 public:
  // Creates `path` for writing and fails when anything exists there already (a file left by an
  // earlier attempt is never reused or truncated). A `program` file may be run by its owner
  // (mode 0700 here); other files are readable and writable by the owner alone.
  static Result<NewFile> create(const std::filesystem::path& path, bool program = false);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&& other) noexcept;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  // Writes every byte, retrying writes the system interrupted. A write that stores nothing is
  // an error ("failed to write whole buffer").
  Status write_all(std::span<const std::uint8_t> bytes);
  Status write_all(std::string_view text) {
    return write_all(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // Makes the written bytes durable on the disk.
  Status flush_to_disk();
  // Closes now; a close that reports an error (a deferred write failure) is returned.
  Status close();

 private:
  explicit NewFile(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace vantorine::platform
