/*
 * Gives each test a throwaway user folder: the constructor makes a uniquely named folder under the
 * system temporary directory, creates its home and runtime subfolders, and points the variables
 * there, while the local and config folders are left for the code under test to create. The
 * settings_file and key_file accessors build the paths expected under that root, and the
 * destructor removes the whole tree, ignoring errors. Copying is deleted so only one object
 * removes the folder. The two free helpers read and write a file's raw bytes.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvane::testing {

// Points HOME, LOCALAPPDATA, XDG_RUNTIME_DIR and XDG_CONFIG_HOME of this test process (one
// process per test case) at fresh temporary folders, removed when the test ends.
class PrivateUserEnvironment {
 public:
  PrivateUserEnvironment() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvane-settings-XXXXXX").string();
    // mkdtemp rewrites the trailing six X characters in place, so the pattern must be a mutable
    // buffer that ends in them.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directory(root_ / "home");
    std::filesystem::create_directory(root_ / "runtime");
    setenv("HOME", (root_ / "home").c_str(), 1);
    setenv("LOCALAPPDATA", (root_ / "local").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // An inherited value is removed so that none of the outer environment's data folder reaches
    // the test.
    unsetenv("XDG_DATA_HOME");
  }
  ~PrivateUserEnvironment() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  PrivateUserEnvironment(const PrivateUserEnvironment&) = delete;
  PrivateUserEnvironment& operator=(const PrivateUserEnvironment&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path settings_file() const { return root_ / "local/Corvane/settings.json"; }
  std::filesystem::path key_file() const { return root_ / "config/corvane/secret.key"; }

 private:
  std::filesystem::path root_;
};

// Gives an empty string when the file cannot be opened or is empty.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // Parent folders are created first, so a test can write into a root that does not yet exist.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace corvane::testing
