// Stands for the release installer in the updater's end-to-end tests. It records its arguments
// and the descriptors it inherited, writes the log named by "/LOG=", puts a new program into
// the folder named by "/DIR=" (a script that records its start) and exits with the code in
// CORVANE_TEST_INSTALLER_EXIT (0 when unset; on a failure the folder is left as it was). With
// CORVANE_TEST_INSTALLER_KEEPS_PROGRAM set, a success leaves the program in the folder as it is,
// so that the real desktop program is what the update script starts again.
// Records go to CORVANE_TEST_RECORD_DIR.
#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  const char* record_value = std::getenv("CORVANE_TEST_RECORD_DIR");
  const fs::path record = record_value != nullptr ? record_value : "/tmp";
  // The descriptors first, before this program opens any of its own.
  std::string inherited;
  if (DIR* listing = opendir("/proc/self/fd")) {
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || name == std::to_string(dirfd(listing))) continue;
      inherited += name + "\n";
    }
    closedir(listing);
  }
  std::ofstream(record / "installer-fds") << inherited;

  std::ofstream arguments(record / "installer-argv");
  fs::path folder;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    arguments << argument << "\n";
    if (argument.starts_with("/LOG=")) std::ofstream(argument.substr(5)) << "fake installer log\n";
    if (argument.starts_with("/DIR=")) folder = argument.substr(5);
  }
  arguments.close();

  const char* exit_value = std::getenv("CORVANE_TEST_INSTALLER_EXIT");
  const int code = exit_value != nullptr ? std::atoi(exit_value) : 0;
  if (code != 0 || folder.empty()) return code;
  if (std::getenv("CORVANE_TEST_INSTALLER_KEEPS_PROGRAM") != nullptr) return 0;
  const fs::path replacement = folder / "Corvane.new";
  std::ofstream(replacement) << "#!/bin/sh\npwd >'" << (record / "new-program-started").string()
                             << "'\n";
  fs::permissions(replacement, fs::perms::owner_all);
  fs::rename(replacement, folder / "Corvane");
  return 0;
}
