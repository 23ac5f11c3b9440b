#pragma once

namespace vantorine::testing {

// What this process holds, for tests that start and stop the same thing many times and check
// that nothing is left behind. Each counts what the kernel lists at the moment of the call.

// Threads of this process (entries of /proc/self/task), a thread that has begun to exit (as a
// joined one has) not counted.
int threads_of_this_process();

// Open file descriptors of this process (entries of /proc/self/fd, the listing's own included,
// alike on every call).
int fds_of_this_process();

// System V shared-memory segments this process created and that still exist (a segment marked
// for removal stays listed while anyone has it attached).
int shm_segments_of_this_process();

}  // namespace vantorine::testing
