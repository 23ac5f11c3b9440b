// Built only for Windows (the build leaves the windows/ folders out elsewhere).
#include <windows.h>

#include "platform/process_memory.h"

namespace vantorine::platform {

// The Windows heap has no per-thread arenas to bound: threads share the process heap, whose
// low-fragmentation front end serves them without one heap each.
void prepare_process_memory() {}

// The C runtime allocates from the process heap, which decommits large free blocks by itself;
// compacting it merges what is left of the freed blocks. Its answer (the largest free block)
// does not matter here.
void release_free_memory() {
  (void)HeapCompact(GetProcessHeap(), 0);
}

}  // namespace vantorine::platform
