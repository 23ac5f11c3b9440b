#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/result.h"

namespace vantorine::platform {

// A started thread. `join()` waits for it and tells whether its body returned normally (true)
// or failed by throwing (false), so callers can report "thread failed" texts without the
// failure escaping the thread. Dropping an unjoined handle joins it.
class JoinHandle {
 public:
  virtual ~JoinHandle() = default;
  virtual bool join() = 0;
  virtual bool joinable() const = 0;
};

// Starts threads. Real threads carry `name` (cut to the platform's limit, 15 bytes on Linux);
// an empty name leaves the thread unnamed. An Error means the thread could not be started;
// its text is the system's reason.
class ThreadStarter {
 public:
  virtual ~ThreadStarter() = default;
  virtual Result<std::unique_ptr<JoinHandle>> start(std::string name,
                                                    std::function<void()> body) = 0;
};

ThreadStarter& system_threads();

}  // namespace vantorine::platform
