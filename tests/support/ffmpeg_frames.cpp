/*
 * Writes the media bytes to a temporary file named after this process, runs ffmpeg with the
 * framecrc output piped into grep, and reads back the count that grep wrote to a second file. Both
 * files are removed in every case. The result is empty when the file cannot be written, the
 * command fails, or no number can be read back.
 */
#include "support/ffmpeg_frames.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace vantorine::testing {

std::optional<int> ffmpeg_decoded_frames(const std::string& file_bytes) {
  const std::string path =
      ::testing::TempDir() + "decoded_video_" + std::to_string(::getpid()) + ".mp4";
  const std::string counted_path = path + ".frames";
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return std::nullopt;
  const bool written =
      std::fwrite(file_bytes.data(), 1, file_bytes.size(), file) == file_bytes.size();
  std::fclose(file);
  std::optional<int> frames;
  if (written) {
    const std::string command = "ffmpeg -v error -i " + path +
                                " -f framecrc - 2>/dev/null | grep -c '^0,' > " + counted_path;
    // grep -c exits with a nonzero status when it counts no lines, so a stream with no matching
    // frames also gives no result.
    if (std::system(command.c_str()) == 0) {
      if (std::FILE* counted = std::fopen(counted_path.c_str(), "r")) {
        int count = 0;
        if (std::fscanf(counted, "%d", &count) == 1) frames = count;
        std::fclose(counted);
      }
    }
  }
  std::remove(path.c_str());
  std::remove(counted_path.c_str());
  return frames;
}

}  // namespace vantorine::testing
