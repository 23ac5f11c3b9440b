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

// A joined thread can still be listed for a moment: its joiner wakes when the kernel clears the
// thread's id, before the thread has let go of the process's memory and been taken off the list.
// A thread counts while it still holds the process's memory (a virtual size in its stat line).
bool holds_memory(const char* task) {
  std::ifstream stat(std::string("/proc/self/task/") + task + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The fields after the command name, which sits in parentheses and may hold spaces: state is
  // field 3 and vsize field 23.
  const auto end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(line.substr(end + 1));
  std::string field;
  for (int number = 3; number <= 23 && fields >> field; ++number) {
    if (number == 23) return field != "0";
  }
  return false;
}

}  // namespace

int threads_of_this_process() {
  return entries_in("/proc/self/task", holds_memory);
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
