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

// Gives memory the allocator holds free back to the system. Call when a large, short-lived user
// of memory has ended (a video stream's encoder and its threads): the C library's allocator keeps
// freed memory for reuse, and what one encoder freed between blocks still in use stays resident,
// so without this the host grew by about 0.12 MB per HEVC session. Takes a few milliseconds on a
// large heap; never call it on a path a browser waits for.
//
// Where the allocator gives freed memory back by itself, this does nothing of note.
void release_free_memory();

}  // namespace vantorine::platform
