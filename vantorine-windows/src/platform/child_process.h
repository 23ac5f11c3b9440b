#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"

namespace vantorine::platform {

// Starting a helper program as a child process whose lifetime is bound to this program: the
// child and everything it starts end when the child is stopped, and also when this program ends
// in any way (a crash or a kill included). The Windows counterpart is a process in a job object
// with kill-on-close; on Linux a small supervisor process (a child subreaper) starts the child
// and, when this program dies or stops the child, ends every descendant it has, also those that
// left the child's process group or session.

// What to start. The environment may carry a secret (an access password): the rows are wiped
// when the request goes.
struct ChildProcessRequest {
  // A path, or a bare name (without "/") looked up on the PATH of `environment`, as a shell
  // would. A relative path counts from this program's current folder, not from
  // `working_folder`.
  std::string program;
  std::vector<std::string> arguments;  // after the program name
  // The child's current folder; empty keeps this program's.
  std::filesystem::path working_folder;
  // The child's complete environment, "NAME=value" rows.
  std::vector<std::string> environment;

  ChildProcessRequest() = default;
  ChildProcessRequest(ChildProcessRequest&&) = default;
  ChildProcessRequest& operator=(ChildProcessRequest&&) = default;
  ~ChildProcessRequest();
};

// Why a start failed. In every case nothing is left running and nothing needs to be released.
enum class ChildStartFailure {
  // The program could not be started: not found, not executable, or the system refused to
  // create the process.
  NotStarted,
  // The process started, but no handle that follows its lifetime could be made; it has been
  // killed and reaped.
  NoLifetimeHandle,
  // The lifetime binding could not be set up (the child's own preparation before it ran the
  // program, or the supervisor); whatever had started has been killed and reaped.
  NotBound,
};

struct ChildStartError {
  ChildStartFailure failure = ChildStartFailure::NotStarted;
  std::string reason;  // the system's description, for logs and tests; not for the user
};

// One output stream of a child (standard output or standard error), read by one reader.
class ChildOutput {
 public:
  virtual ~ChildOutput() = default;
  // Blocks until bytes arrive. Returns how many were stored (at least 1); 0 at the end of the
  // stream (every writer has gone); an Error for a read error, or when the child was stopped
  // while the read waited (so that a reader never outwaits the stop, even when a process that
  // escaped the stop still holds the stream open).
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
};

// A started child. NOT THREAD-SAFE: one owner calls stop() and drops it; only the outputs,
// once taken, are read on other threads.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  // Each output can be taken once; later calls return null.
  virtual std::unique_ptr<ChildOutput> take_output() = 0;
  virtual std::unique_ptr<ChildOutput> take_error_output() = 0;
  // Kills the child and every process it started (directly or not, in its group or not), waits
  // until they have ended and releases the child, then ends every blocked read of its outputs.
  // Failures are ignored; a second call does nothing. Dropping a child that was not stopped
  // stops it.
  virtual void stop() = 0;
  // The system's process id, for diagnostics and tests.
  virtual long id() const = 0;
};

class ChildProcessStarter {
 public:
  virtual ~ChildProcessStarter() = default;
  // Starts `request` with standard input connected to nothing and standard output and standard
  // error each on a new pipe; the child inherits no other handle of this program (no listening
  // socket, no lock). Returns once the program runs in the child (or has failed to).
  // On Linux the caller must be the thread that lives as long as the child should: the
  // parent-death signal follows the thread that created the child, so call it on the main
  // thread.
  virtual Result<std::unique_ptr<ChildProcess>, ChildStartError> start(
      const ChildProcessRequest& request) = 0;
};

ChildProcessStarter& system_child_processes();

}  // namespace vantorine::platform
