#include <malloc.h>

#include "platform/process_memory.h"

namespace vantorine::platform {
namespace {

// One arena, the main heap. Every further arena is a reserved region that glibc shrinks only
// from its top, so memory a finished stream's threads freed in the middle of one stays resident,
// and the next stream's threads are handed other arenas; measured over 40 video sessions at
// 1920 x 1080 the host grew by 114 to 169 MB with glibc's default, 60 to 80 MB with two or four
// arenas, and stayed within 5 MB with one, at the same processor time.
constexpr int kAllocatorArenas = 1;

}  // namespace

void prepare_process_memory() {
  // A refusal (another allocator in the process, such as a sanitizer's) leaves its own policy.
  (void)mallopt(M_ARENA_MAX, kAllocatorArenas);
}

void release_free_memory() {
  // Every free page of every arena, not only the top of the heap (which glibc trims itself).
  (void)malloc_trim(0);
}

}  // namespace vantorine::platform
