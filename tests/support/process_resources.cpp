#include "support/process_resources.h"

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vantorine::testing {

namespace {

// The entries of `directory` that `counts` accepts (all but "." and "..").
int entries_in(const char* directory, bool (*counts)(const char* name) = nullptr) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.' && (counts == nullptr || counts(entry->d_name))) ++count;
  }
  closedir(dir);
  return count;
}

// A joined thread can still be listed for a while: its joiner wakes when the kernel clears the
// thread's id, on the thread's way out, and the kernel takes it off the list only later (a busy
// machine can hold it there for milliseconds). A thread counts until it has begun to exit: the
// kernel's PF_EXITING flag (0x4) in the flags of its stat line, set before its id is cleared.
bool still_running(const char* task) {
  std::ifstream stat(std::string("/proc/self/task/") + task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The fields after the command name, which sits in parentheses and may hold spaces: state is
  // field 3 and the flags field 9.
  const auto end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(line.substr(end + 1));
  std::string field;
  for (int number = 3; number <= 9 && fields >> field; ++number) {
    if (number == 9) return (std::stoul(field) & 0x4U) == 0;
  }
  return false;
}

}  // namespace

int threads_of_this_process() {
  return entries_in("/proc/self/task", still_running);
}

int fds_of_this_process() {
  return entries_in("/proc/self/fd");
}

int shm_segments_of_this_process() {
  std::ifstream table("/proc/sysvipc/shm");
  std::string line;
  std::getline(table, line);  // the column names
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    long long key = 0, id = 0, size = 0;
    int perms = 0;
    pid_t creator = 0;
    if (fields >> key >> id >> perms >> size >> creator && creator == ::getpid()) ++count;
  }
  return count;
}

}  // namespace vantorine::testing
