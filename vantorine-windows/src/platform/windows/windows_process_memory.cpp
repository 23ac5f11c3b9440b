#include "platform/process_memory.h"

namespace vantorine::platform {

// The Windows heap has no per-thread arenas to bound.
void prepare_process_memory() {}

}  // namespace vantorine::platform
