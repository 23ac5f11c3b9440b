#pragma once

namespace vantorine::platform {

// Sets the process's memory allocator up for a long-running host; each program calls it first
// thing in `main`, before it starts any thread.
//
// Why: every HEVC stream starts a new encoder thread, and the encoder library starts worker
// threads of its own for each encoder. The C library's allocator gives threads that allocate at
// the same time separate heaps ("arenas", up to eight per processor core) and never gives an
// arena back; what a stream's threads freed stays in their arenas, spread over ever more of
// them, so the host grew by several MB per video session. Bounding the number of arenas lets
// later threads reuse the memory earlier ones freed. The host's allocations per frame are few
// (its frame buffers are pooled, the encoder library allocates at its start), so threads that
// share one arena seldom wait for each other.
//
// Where the allocator has no such heaps, this does nothing.
void prepare_process_memory();

}  // namespace vantorine::platform
