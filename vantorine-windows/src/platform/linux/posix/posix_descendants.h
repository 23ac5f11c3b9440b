#pragma once

namespace vantorine::platform {

// Ending every descendant of a process that is a child subreaper (PR_SET_CHILD_SUBREAPER): such a
// process inherits each orphan among its descendants, so a descendant that left its process
// group or started a session of its own (setsid, a double fork) still becomes its child once the
// processes between them have ended. These functions use raw system calls only (no allocation,
// no lock): a process forked from a threaded program may call them before exec, or without one.

// Kills every child of the calling process and reaps it, round after round, until the caller has
// no child left: a child's own children come to the caller when it ends, and the next round kills
// them. Children are found by the parent field of /proc/<pid>/stat. Gives up (and returns) only
// when for about 5 s no child could be killed although some remain (one that runs as another
// user, say).
void end_all_descendants();

// Reaps every child that has already ended, without waiting for the others.
void reap_ended_children();

}  // namespace vantorine::platform
