#include <pthread.h>

#include "platform/system_error_text.h"
#include "platform/thread_name.h"

namespace vantorine::platform {

void name_current_thread(std::string_view name) {
  if (name.empty()) return;
  // Linux names hold 15 bytes; longer names are cut, the full name stays with the caller.
  const std::string kept(name.substr(0, 15));
  pthread_setname_np(pthread_self(), kept.c_str());
}

std::string thread_start_failure_text(const std::error_code& code) {
  // The thread library reports errno values; callers show the system's text with its number.
  return system_error_text(code.value());
}

}  // namespace vantorine::platform
