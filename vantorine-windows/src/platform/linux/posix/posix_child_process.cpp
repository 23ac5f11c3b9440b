#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "common/secure_zero.h"
#include "platform/child_process.h"
#include "platform/linux/posix/posix_descendants.h"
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
//    when its parent dies and becomes a child subreaper, then forks the agent, reports that it
//    is ready (with the agent's id), closes every descriptor and waits for signals. A parent-death
//    signal reaches only the direct child, and a process group or session can be left (setsid,
//    a double fork), while a subreaper inherits every orphan among its descendants: so when this
//    program dies (the parent-death signal) or asks it to (SIGUSR1), the supervisor kills its
//    descendants round after round until none is left, and only then exits. No process that the
//    agent started outlives the agent's stop, and none keeps the password of its environment.
// 3. The agent is forked by the supervisor into its group. It asks for SIGKILL when the
//    supervisor dies, connects standard input to /dev/null and its outputs to the pipes, marks
//    every other descriptor close-on-exec (no listening socket or lock of this program leaks into
//    it), changes its folder and runs the program. A failed step is written to a close-on-exec
//    report pipe, so this program learns synchronously whether exec() succeeded: the read ends
//    with nothing when exec() closed the pipe (and the supervisor its copy).
// 4. A pidfd of the supervisor is the handle of the agent's lifetime: the stop request and the
//    wait for its end go through it.
// Stopping asks the supervisor to end everything and waits until it has; the supervisor exits
// only when it has no descendant left.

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
  kSubreaper,
  kForkAgent,
};

struct ChildReport {
  int step;
  int error;
  pid_t agent;  // in the supervisor's "ready": the agent it started
};

// Async-signal-safe: write() and _exit() only.
[[noreturn]] void report_and_exit(int fd, int step, int error) {
  ChildReport report{step, error, 0};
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

// The signal by which this program asks the supervisor to end the agent and its descendants.
constexpr int kStopRequest = SIGUSR1;

// Runs in the forked supervisor; never returns. Async-signal-safe calls only.
[[noreturn]] void run_supervisor(const AgentLaunch& launch, int report_fd) {
  // Every signal stays blocked: the ones it waits for are taken by sigwaitinfo(), and SIGCHLD
  // must be caught (not ignored, as this program may have set it) so that ended children wait
  // to be reaped here.
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int number : {SIGTERM, SIGCHLD, kStopRequest}) {
    if (::sigaction(number, &default_action, nullptr) != 0)
      report_and_exit(report_fd, kSignalMask, errno);
  }
  if (::setpgid(0, 0) != 0) report_and_exit(report_fd, kProcessGroup, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) report_and_exit(report_fd, kDeathSignal, errno);
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) report_and_exit(report_fd, kSubreaper, errno);
  // The parent may have died before the request above took effect.
  if (::getppid() != launch.parent) ::_exit(0);

  AgentLaunch agent_launch = launch;
  agent_launch.parent = ::getpid();
  agent_launch.group = ::getpid();
  const pid_t agent = ::fork();
  if (agent < 0) report_and_exit(report_fd, kForkAgent, errno);
  if (agent == 0) run_agent(agent_launch);
  ChildReport ready{kReady, 0, agent};
  ssize_t ignored = ::write(report_fd, &ready, sizeof ready);
  (void)ignored;
  // Holding no descriptor: not the agent's pipes (their readers must see the end), not a lock.
  if (::syscall(SYS_close_range, 0U, ~0U, 0U) != 0) {
    for (long fd = 0; fd < launch.open_max; ++fd) ::close(static_cast<int>(fd));
  }

  sigset_t wanted;
  sigemptyset(&wanted);
  for (int number : {SIGTERM, SIGCHLD, kStopRequest}) sigaddset(&wanted, number);
  for (;;) {
    siginfo_t info{};
    const int received = sigwaitinfo(&wanted, &info);
    if (received == SIGCHLD) {
      reap_ended_children();
      continue;
    }
    // SIGTERM from anyone but the death of the parent is ignored, and so is a stop request from
    // anyone but the parent: the parent is still there and decides.
    const bool parent_died = received == SIGTERM && ::getppid() != launch.parent;
    const bool stop_requested = received == kStopRequest && info.si_pid == launch.parent;
    if (parent_died || stop_requested) {
      end_all_descendants();
      ::_exit(0);
    }
  }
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
    case kSubreaper:
      return "prctl(PR_SET_CHILD_SUBREAPER)";
    case kForkAgent:
      return "fork";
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

// How long a stop waits for the supervisor to end every descendant before it kills what it can
// reach itself (the supervisor's group) and moves on.
constexpr int kStopWaitMs = 5000;

class PosixChildProcess final : public ChildProcess {
 public:
  PosixChildProcess(pid_t agent, pid_t supervisor, Descriptor supervisor_pidfd, Descriptor output,
                    Descriptor error_output, std::shared_ptr<StopSignal> stop)
      : agent_(agent),
        supervisor_(supervisor),
        supervisor_pidfd_(std::move(supervisor_pidfd)),
        stop_signal_(stop),
        output_(std::make_unique<PipeOutput>(std::move(output), stop)),
        error_output_(std::make_unique<PipeOutput>(std::move(error_output), stop)) {}
  ~PosixChildProcess() override { stop(); }

  std::unique_ptr<ChildOutput> take_output() override { return std::move(output_); }
  std::unique_ptr<ChildOutput> take_error_output() override { return std::move(error_output_); }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    // The supervisor has not been reaped, so its id (and its group's) cannot have been reused.
    ::syscall(SYS_pidfd_send_signal, supervisor_pidfd_.get(), kStopRequest, nullptr, 0U);
    if (!wait_readable(supervisor_pidfd_.get(), kStopWaitMs)) {
      // A supervisor that did not finish in time: at least its group (the agent and what stayed
      // in it) goes with it.
      ::kill(-supervisor_, SIGKILL);
    }
    reap(supervisor_);
    supervisor_pidfd_.reset();
    stop_signal_->raise();
  }

  long id() const override { return agent_; }

 private:
  // True once `fd` polls readable (a pidfd: the process has ended) within `limit_ms`.
  static bool wait_readable(int fd, int limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd wait{fd, POLLIN, 0};
      const int ready = ::poll(&wait, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  pid_t agent_;
  pid_t supervisor_;
  Descriptor supervisor_pidfd_;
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

    // 2. The supervisor, leader of the group the agent joins; it forks the agent (3).
    AgentLaunch launch{path->c_str(),
                       argv.data(),
                       envp.data(),
                       folder.empty() ? nullptr : folder.c_str(),
                       parent,
                       0,  // the supervisor fills in itself, as parent and group
                       null_input.get(),
                       output->write.get(),
                       error_output->write.get(),
                       agent_report->write.get(),
                       open_max};
    pid_t supervisor = ::fork();
    if (supervisor < 0) return failure(ChildStartFailure::NotBound, "fork", errno);
    if (supervisor == 0) run_supervisor(launch, supervisor_report->write.get());
    supervisor_report->write.reset();
    agent_report->write.reset();
    output->write.reset();
    error_output->write.reset();
    null_input.reset();
    // Ends a start that failed half way: the whole group, then the supervisor's zombie. The
    // agent, when there was one, is the supervisor's child and goes with it.
    const auto abandon = [supervisor] {
      ::kill(-supervisor, SIGKILL);
      reap(supervisor);
    };
    ChildReport report{};
    if (!read_report(supervisor_report->read.get(), report) || report.step != kReady) {
      abandon();
      auto kind =
          report.step == kForkAgent ? ChildStartFailure::NotStarted : ChildStartFailure::NotBound;
      return failure(kind, step_name(report.step), report.error);
    }
    const pid_t agent = report.agent;
    if (read_report(agent_report->read.get(), report)) {
      abandon();
      auto kind =
          report.step == kExec ? ChildStartFailure::NotStarted : ChildStartFailure::NotBound;
      return failure(kind, step_name(report.step), report.error);
    }

    // 4. The handle of the agent's lifetime.
    Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, supervisor, 0U)));
    if (!pidfd) {
      int error = errno;
      abandon();
      return failure(ChildStartFailure::NoLifetimeHandle, "pidfd_open", error);
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<PosixChildProcess>(
        agent, supervisor, std::move(pidfd), std::move(output->read), std::move(error_output->read),
        std::move(stop)));
  }
};

}  // namespace

ChildProcessStarter& system_child_processes() {
  static PosixChildProcessStarter starter;
  return starter;
}

}  // namespace vantorine::platform
