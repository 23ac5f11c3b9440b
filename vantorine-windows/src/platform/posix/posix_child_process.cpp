#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

#include "common/secure_zero.h"
#include "platform/child_process.h"
#include "platform/system_error_text.h"

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// How a child is started (all on the caller's thread):
// 1. Everything the children need is prepared first: the program's full path (a bare name is
//    looked up on the PATH of the child's environment), the argument and environment arrays,
//    /dev/null and the pipes. Between fork() and exec() a child of a threaded program may only
//    make async-signal-safe calls: another thread may have held the allocator's lock at the
//    fork, so the child must neither allocate nor touch any lock.
// 2. The supervisor is forked. It becomes the leader of a new process group, asks for SIGTERM
//    when its parent dies, reports that it is ready, closes every descriptor and sleeps. On
//    the parent-death signal it kills its whole group, which is the agent's group, so the
//    agent's own children die with this program too (a parent-death signal reaches only the
//    direct child, and a leftover child would keep the password of its environment).
// 3. The agent is forked into the supervisor's group. It asks for SIGKILL when its parent
//    dies, connects standard input to /dev/null and its outputs to the pipes, marks every
//    other descriptor close-on-exec (no listening socket or lock of this program leaks into
//    it), changes its folder and runs the program. A failed step is written to a close-on-exec
//    report pipe, so the parent learns synchronously whether exec() succeeded: the read ends
//    with nothing when exec() closed the pipe.
// 4. A pidfd of the agent is the handle of its lifetime: the kill and the wait go through it.
// Stopping kills the group (supervisor, agent and whatever the agent started in it), then reaps
// the agent and the supervisor.

namespace vantorine::platform {

ChildProcessRequest::~ChildProcessRequest() {
  for (auto& row : environment) secure_clear(row);
}

namespace {

class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Moves a descriptor above the standard three, so that the child's dup2() onto 0, 1 and 2 never
// overwrites one it still needs (this program may run with a standard stream closed).
bool lift_above_standard(Descriptor& descriptor) {
  if (descriptor.get() > 2) return true;
  int lifted = ::fcntl(descriptor.get(), F_DUPFD_CLOEXEC, 3);
  if (lifted < 0) return false;
  descriptor = Descriptor(lifted);
  return true;
}

struct Pipe {
  Descriptor read;
  Descriptor write;
};

Result<Pipe, int> open_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  Pipe pipe{Descriptor(ends[0]), Descriptor(ends[1])};
  if (!lift_above_standard(pipe.read) || !lift_above_standard(pipe.write)) return errno;
  return pipe;
}

// The steps a child reports when they fail. 0 means "ready" (the supervisor's report).
enum ChildStep : int {
  kReady = 0,
  kDeathSignal,
  kProcessGroup,
  kSignalMask,
  kFolder,
  kStandardStreams,
  kExec,
};

struct ChildReport {
  int step;
  int error;
};

// Async-signal-safe: write() and _exit() only.
[[noreturn]] void report_and_exit(int fd, int step, int error) {
  ChildReport report{step, error};
  ssize_t ignored = ::write(fd, &report, sizeof report);
  (void)ignored;
  ::_exit(127);
}

// Reads one report; false when the pipe ended first (the other side exec'd or died).
bool read_report(int fd, ChildReport& report) {
  auto* bytes = reinterpret_cast<char*>(&report);
  std::size_t have = 0;
  while (have < sizeof report) {
    ssize_t got = ::read(fd, bytes + have, sizeof report - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// The supervisor's whole state lives in its own copy of this memory after the fork.
volatile pid_t supervisor_parent = 0;

void supervisor_on_parent_death(int) {
  // SIGTERM from anyone but the death of the parent is ignored: the parent is still there.
  if (::getppid() == supervisor_parent) return;
  ::kill(0, SIGKILL);  // the whole group, this supervisor included
  ::_exit(0);
}

// Runs in the forked supervisor; never returns. Async-signal-safe calls only.
[[noreturn]] void run_supervisor(pid_t parent, int report_fd) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  supervisor_parent = parent;
  struct sigaction action {};
  action.sa_handler = supervisor_on_parent_death;
  sigfillset(&action.sa_mask);
  if (::sigaction(SIGTERM, &action, nullptr) != 0) report_and_exit(report_fd, kSignalMask, errno);
  if (::setpgid(0, 0) != 0) report_and_exit(report_fd, kProcessGroup, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) report_and_exit(report_fd, kDeathSignal, errno);
  // The parent may have died before the request above took effect.
  if (::getppid() != parent) ::_exit(0);
  ChildReport ready{kReady, 0};
  ssize_t ignored = ::write(report_fd, &ready, sizeof ready);
  (void)ignored;
  // Holding no descriptor: not the agent's pipes (their readers must see the end), not a lock.
  if (::syscall(SYS_close_range, 0U, ~0U, 0U) != 0) {
    for (int fd = 0; fd < 65536; ++fd) ::close(fd);
  }
  sigset_t wait_mask;
  sigfillset(&wait_mask);
  sigdelset(&wait_mask, SIGTERM);
  for (;;) sigsuspend(&wait_mask);
}

struct AgentLaunch {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* folder;  // null: stay
  pid_t parent;
  pid_t group;
  int null_input;
  int output;
  int error_output;
  int report;
  long open_max;
};

// Runs in the forked agent; never returns. Async-signal-safe calls only.
[[noreturn]] void run_agent(const AgentLaunch& launch) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) report_and_exit(launch.report, kDeathSignal, errno);
  if (::getppid() != launch.parent) ::_exit(127);
  if (::setpgid(0, launch.group) != 0) report_and_exit(launch.report, kProcessGroup, errno);
  // The program's ignored SIGPIPE and the forking thread's blocked signals would carry over
  // exec(); the agent starts with the defaults.
  sigset_t none;
  sigemptyset(&none);
  if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
    report_and_exit(launch.report, kSignalMask, errno);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &default_action, nullptr);
  if (launch.folder != nullptr && ::chdir(launch.folder) != 0)
    report_and_exit(launch.report, kFolder, errno);
  if (::dup2(launch.null_input, 0) < 0 || ::dup2(launch.output, 1) < 0 ||
      ::dup2(launch.error_output, 2) < 0)
    report_and_exit(launch.report, kStandardStreams, errno);
  // Every descriptor from 3 up closes at exec(); the report pipe stays usable until then.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (long fd = 3; fd < launch.open_max; ++fd)
      ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  ::execve(launch.path, launch.argv, launch.envp);
  report_and_exit(launch.report, kExec, errno);
}

std::string_view step_name(int step) {
  switch (step) {
    case kDeathSignal:
      return "prctl(PR_SET_PDEATHSIG)";
    case kProcessGroup:
      return "setpgid";
    case kSignalMask:
      return "signal set-up";
    case kFolder:
      return "chdir";
    case kStandardStreams:
      return "dup2";
    case kExec:
      return "execve";
    default:
      return "child set-up";
  }
}

// The value of NAME in "NAME=value" rows, or absent.
std::optional<std::string_view> environment_value(const std::vector<std::string>& rows,
                                                  std::string_view name) {
  for (const auto& row : rows) {
    if (row.size() > name.size() && row.compare(0, name.size(), name) == 0 &&
        row[name.size()] == '=')
      return std::string_view(row).substr(name.size() + 1);
  }
  return std::nullopt;
}

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// The path to hand to execve(): a bare name is looked up on PATH as a shell would (an empty
// entry is the current folder; without PATH the system's default search path); a relative
// path is made absolute against this program's current folder, because the child changes
// its folder before exec().
Result<std::string, ChildStartError> resolve_program(const ChildProcessRequest& request) {
  const std::string& program = request.program;
  if (program.empty()) return ChildStartError{ChildStartFailure::NotStarted, "empty program name"};
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/') return program;
    std::error_code error;
    auto folder = std::filesystem::current_path(error);
    if (error) return ChildStartError{ChildStartFailure::NotStarted, error.message()};
    return (folder / program).string();
  }
  std::string search = "/bin:/usr/bin";
  if (auto path = environment_value(request.environment, "PATH")) search = std::string(*path);
  std::size_t start = 0;
  while (start <= search.size()) {
    std::size_t end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    std::string folder = search.substr(start, end - start);
    std::string candidate = folder.empty() ? program : folder + "/" + program;
    if (is_executable_file(candidate)) {
      if (candidate.front() == '/') return candidate;
      std::error_code error;
      auto current = std::filesystem::current_path(error);
      if (!error) return (current / candidate).string();
    }
    start = end + 1;
  }
  return ChildStartError{ChildStartFailure::NotStarted, program + ": not found on PATH"};
}

// The wake-up shared by a child's outputs: once signalled, every read that waits and every later
// read fails, so that readers end even when a process that escaped the stop keeps a pipe open.
struct StopSignal {
  Descriptor event;
  void raise() const {
    std::uint64_t one = 1;
    ssize_t ignored = ::write(event.get(), &one, sizeof one);
    (void)ignored;
  }
};

class PipeOutput final : public ChildOutput {
 public:
  PipeOutput(Descriptor pipe, std::shared_ptr<const StopSignal> stop)
      : pipe_(std::move(pipe)), stop_(std::move(stop)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    for (;;) {
      pollfd waits[2] = {{pipe_.get(), POLLIN, 0}, {stop_->event.get(), POLLIN, 0}};
      int ready = ::poll(waits, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return make_error(last_system_error_text());
      }
      if (waits[1].revents != 0) return make_error("the child process was stopped");
      ssize_t got = ::read(pipe_.get(), buffer, size);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return make_error(last_system_error_text());
      }
      return static_cast<std::size_t>(got);
    }
  }

 private:
  Descriptor pipe_;
  std::shared_ptr<const StopSignal> stop_;
};

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t agent, Descriptor pidfd, pid_t supervisor, Descriptor output,
                    Descriptor error_output, std::shared_ptr<StopSignal> stop)
      : agent_(agent),
        pidfd_(std::move(pidfd)),
        supervisor_(supervisor),
        stop_signal_(stop),
        output_(std::make_unique<PipeOutput>(std::move(output), stop)),
        error_output_(std::make_unique<PipeOutput>(std::move(error_output), stop)) {}
  ~PosixChildProcess() override { stop(); }

  std::unique_ptr<ChildOutput> take_output() override { return std::move(output_); }
  std::unique_ptr<ChildOutput> take_error_output() override { return std::move(error_output_); }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    // Neither process has been reaped yet, so the group's id (the supervisor's pid) cannot have
    // been reused: the kill reaches only our group.
    ::kill(-supervisor_, SIGKILL);
    // The agent directly too, in case it left the group.
    ::syscall(SYS_pidfd_send_signal, pidfd_.get(), SIGKILL, nullptr, 0U);
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd_.get()), &info,
                    WEXITED) != 0 &&
           errno == EINTR) {
    }
    reap(supervisor_);
    pidfd_.reset();
    stop_signal_->raise();
  }

  long id() const override { return agent_; }

 private:
  pid_t agent_;
  Descriptor pidfd_;
  pid_t supervisor_;
  std::shared_ptr<StopSignal> stop_signal_;
  std::unique_ptr<ChildOutput> output_;
  std::unique_ptr<ChildOutput> error_output_;
  bool stopped_ = false;
};

ChildStartError failure(ChildStartFailure kind, std::string_view step, int error) {
  return ChildStartError{kind, std::string(step) + ": " + system_error_text(error)};
}

class PosixChildProcessStarter final : public ChildProcessStarter {
 public:
  Result<std::unique_ptr<ChildProcess>, ChildStartError> start(
      const ChildProcessRequest& request) override {
    // 1. Everything prepared before any fork.
    auto path = resolve_program(request);
    if (!path) return path.error();
    std::vector<std::string> argument_texts;
    argument_texts.reserve(request.arguments.size() + 1);
    argument_texts.push_back(request.program);
    for (const auto& argument : request.arguments) argument_texts.push_back(argument);
    std::vector<char*> argv;
    for (auto& text : argument_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& row : request.environment) envp.push_back(const_cast<char*>(row.c_str()));
    envp.push_back(nullptr);
    std::string folder = request.working_folder.string();

    Descriptor null_input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!null_input || !lift_above_standard(null_input))
      return failure(ChildStartFailure::NotStarted, "open /dev/null", errno);
    auto output = open_pipe();
    auto error_output = open_pipe();
    auto agent_report = open_pipe();
    auto supervisor_report = open_pipe();
    for (auto* pipe : {&output, &error_output, &agent_report, &supervisor_report})
      if (!*pipe) return failure(ChildStartFailure::NotStarted, "pipe2", pipe->error());
    auto stop = std::make_shared<StopSignal>();
    stop->event = Descriptor(::eventfd(0, EFD_CLOEXEC));
    if (!stop->event) return failure(ChildStartFailure::NotStarted, "eventfd", errno);
    long open_max = ::sysconf(_SC_OPEN_MAX);
    if (open_max < 0 || open_max > (1L << 20)) open_max = 1L << 20;
    const pid_t parent = ::getpid();

    // 2. The supervisor, leader of the group the agent joins.
    pid_t supervisor = ::fork();
    if (supervisor < 0) return failure(ChildStartFailure::NotBound, "fork", errno);
    if (supervisor == 0) run_supervisor(parent, supervisor_report->write.get());
    supervisor_report->write.reset();
    ChildReport report{};
    if (!read_report(supervisor_report->read.get(), report) || report.step != kReady) {
      ::kill(supervisor, SIGKILL);
      reap(supervisor);
      return failure(ChildStartFailure::NotBound, step_name(report.step), report.error);
    }

    // 3. The agent.
    AgentLaunch launch{path->c_str(),
                       argv.data(),
                       envp.data(),
                       folder.empty() ? nullptr : folder.c_str(),
                       parent,
                       supervisor,
                       null_input.get(),
                       output->write.get(),
                       error_output->write.get(),
                       agent_report->write.get(),
                       open_max};
    pid_t agent = ::fork();
    if (agent < 0) {
      int error = errno;
      ::kill(-supervisor, SIGKILL);
      reap(supervisor);
      return failure(ChildStartFailure::NotStarted, "fork", error);
    }
    if (agent == 0) run_agent(launch);
    agent_report->write.reset();
    output->write.reset();
    error_output->write.reset();
    null_input.reset();
    if (read_report(agent_report->read.get(), report)) {
      ::kill(-supervisor, SIGKILL);
      reap(agent);
      reap(supervisor);
      auto kind =
          report.step == kExec ? ChildStartFailure::NotStarted : ChildStartFailure::NotBound;
      return failure(kind, step_name(report.step), report.error);
    }

    // 4. The handle of the agent's lifetime.
    Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, agent, 0U)));
    if (!pidfd) {
      int error = errno;
      ::kill(-supervisor, SIGKILL);
      reap(agent);
      reap(supervisor);
      return failure(ChildStartFailure::NoLifetimeHandle, "pidfd_open", error);
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<PosixChildProcess>(
        agent, std::move(pidfd), supervisor, std::move(output->read), std::move(error_output->read),
        std::move(stop)));
  }
};

}  // namespace

ChildProcessStarter& system_child_processes() {
  static PosixChildProcessStarter starter;
  return starter;
}

}  // namespace vantorine::platform
