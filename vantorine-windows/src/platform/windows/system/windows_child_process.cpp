// Child processes bound to this program by a job object (Windows).
//
// How a child is started (all on the caller's thread):
// 1. The program is resolved (a bare name on the PATH of the child's environment, ".exe" added
//    when the name has no extension, as CreateProcessW takes no default extension), and the
//    command line and the environment block are made in UTF-16. The block is sorted by name,
//    as the system expects, and wiped once the child has its copy (it may hold a password).
// 2. Standard output and standard error are each a named pipe: this program reads its end with
//    overlapped I/O, so that stopping the child can end a read that is waiting (a plain
//    anonymous pipe read can only be ended by closing every writer, and a process that escaped
//    could keep one). Standard input is the NUL device.
// 3. The child is created suspended, without a window, and inherits exactly its three standard
//    handles: STARTUPINFOEX names them in a handle list, so no socket, lock or other pipe of
//    this program reaches it even though they may be inheritable for another start.
// 4. A job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE takes the child before it runs a
//    single instruction, so every process it starts is in the job too. Only this program holds
//    the job's handle (it is not inheritable): when the handle closes, at stop or because this
//    program ended in any way, the system kills everything in the job.
// 5. The child is resumed.
// Stopping terminates the job (the child and all it started), waits for the child, closes the
// handles and then ends every read that still waits.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string_view>

#include "common/secure_zero.h"
#include "platform/child_process.h"
#include "platform/system_error_text.h"
#include "platform/windows/system/windows_child_process_support.h"

namespace vantorine::platform {

ChildProcessRequest::~ChildProcessRequest() {
  for (auto& row : environment) secure_clear(row);
}

namespace {

using windows::OwnedHandle;

// A pipe's buffer in this program; the child blocks when it is full and nobody reads.
constexpr DWORD kPipeBuffer = 65'536;
// One read hands over at most this much, whatever the caller's buffer.
constexpr std::size_t kLargestRead = 1u << 20;

ChildStartError failure(ChildStartFailure kind, std::string_view step, DWORD error) {
  return ChildStartError{kind,
                         std::string(step) + ": " + system_error_text(static_cast<int>(error))};
}

ChildStartError failure(ChildStartFailure kind, std::string_view reason) {
  return ChildStartError{kind, std::string(reason)};
}

// Raised once the child is stopped; every output's read waits on it too.
struct StopSignal {
  OwnedHandle event;
};

class PipeOutput final : public ChildOutput {
 public:
  PipeOutput(OwnedHandle pipe, OwnedHandle read_done, std::shared_ptr<const StopSignal> stop)
      : pipe_(std::move(pipe)), read_done_(std::move(read_done)), stop_(std::move(stop)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const DWORD want = static_cast<DWORD>(std::min(size, kLargestRead));
    for (;;) {
      if (::WaitForSingleObject(stop_->event.get(), 0) == WAIT_OBJECT_0) return stopped();
      OVERLAPPED overlapped{};
      overlapped.hEvent = read_done_.get();
      DWORD got = 0;
      if (!::ReadFile(pipe_.get(), buffer, want, nullptr, &overlapped)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
        if (error != ERROR_IO_PENDING)
          return make_error(system_error_text(static_cast<int>(error)));
        const HANDLE waits[2] = {read_done_.get(), stop_->event.get()};
        // When both are signalled the first wins: bytes that arrived are handed over.
        const DWORD woken = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (woken != WAIT_OBJECT_0) {
          const DWORD wait_error = ::GetLastError();
          // The buffer belongs to the read until the system has finished with it.
          ::CancelIoEx(pipe_.get(), &overlapped);
          ::GetOverlappedResult(pipe_.get(), &overlapped, &got, TRUE);
          if (woken == WAIT_OBJECT_0 + 1) return stopped();
          return make_error(system_error_text(static_cast<int>(wait_error)));
        }
      }
      if (!::GetOverlappedResult(pipe_.get(), &overlapped, &got, TRUE)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_BROKEN_PIPE) return std::size_t{0};
        return make_error(system_error_text(static_cast<int>(error)));
      }
      // A writer may write zero bytes, which completes a read with nothing: not the end.
      if (got > 0) return static_cast<std::size_t>(got);
    }
  }

 private:
  static Result<std::size_t> stopped() { return make_error("the child process was stopped"); }

  OwnedHandle pipe_;
  OwnedHandle read_done_;
  std::shared_ptr<const StopSignal> stop_;
};

class WindowsChildProcess final : public ChildProcess {
 public:
  WindowsChildProcess(OwnedHandle process, OwnedHandle job, std::shared_ptr<StopSignal> stop,
                      std::unique_ptr<ChildOutput> output, std::unique_ptr<ChildOutput> errors)
      : process_(std::move(process)),
        job_(std::move(job)),
        stop_(std::move(stop)),
        output_(std::move(output)),
        error_output_(std::move(errors)),
        id_(static_cast<long>(::GetProcessId(process_.get()))) {}
  ~WindowsChildProcess() override { stop(); }

  std::unique_ptr<ChildOutput> take_output() override { return std::move(output_); }
  std::unique_ptr<ChildOutput> take_error_output() override { return std::move(error_output_); }

  void stop() override {
    if (stopped_) return;
    stopped_ = true;
    ::TerminateJobObject(job_.get(), 1);
    // The child directly too, should the job not have taken it down.
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), INFINITE);
    process_.reset();
    // Closing the job kills whatever is still in it (kill-on-close).
    job_.reset();
    ::SetEvent(stop_->event.get());
  }

  long id() const override { return id_; }

 private:
  OwnedHandle process_;
  OwnedHandle job_;
  std::shared_ptr<StopSignal> stop_;
  std::unique_ptr<ChildOutput> output_;
  std::unique_ptr<ChildOutput> error_output_;
  long id_;
  bool stopped_ = false;
};

// The value of NAME in "NAME=value" rows; Windows compares names without regard to case.
std::optional<std::wstring_view> row_value(const std::vector<std::wstring>& rows,
                                           std::wstring_view name) {
  for (const std::wstring& row : rows) {
    const std::size_t equals = row.find(L'=', 1);
    if (equals != name.size()) continue;
    if (::CompareStringOrdinal(row.data(), static_cast<int>(equals), name.data(),
                               static_cast<int>(name.size()), TRUE) == CSTR_EQUAL) {
      return std::wstring_view(row).substr(equals + 1);
    }
  }
  return std::nullopt;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool has_extension(std::wstring_view name) {
  const std::size_t separator = name.find_last_of(L"\\/");
  const std::wstring_view last =
      separator == std::wstring_view::npos ? name : name.substr(separator + 1);
  return last.find(L'.') != std::wstring_view::npos;
}

// The file to run: the name itself when it names a file, else with ".exe" when it has no
// extension of its own.
std::optional<std::wstring> existing_program(std::wstring candidate) {
  if (is_file(candidate)) return candidate;
  if (!has_extension(candidate)) {
    candidate += L".exe";
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

Result<std::wstring, ChildStartError> resolve_program(const std::wstring& program,
                                                      const std::vector<std::wstring>& rows) {
  const auto not_found = [&] {
    return failure(ChildStartFailure::NotStarted, "program not found",
                   static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  };
  if (program.empty()) return not_found();
  if (program.find_first_of(L"\\/:") != std::wstring::npos) {
    if (auto found = existing_program(program)) return *found;
    return not_found();
  }
  const std::wstring_view path = row_value(rows, L"PATH").value_or(std::wstring_view());
  for (std::size_t begin = 0; begin <= path.size();) {
    std::size_t end = path.find(L';', begin);
    if (end == std::wstring_view::npos) end = path.size();
    std::wstring folder(path.substr(begin, end - begin));
    begin = end + 1;
    // A quoted entry ("C:\Program Files\x") is a folder like any other.
    if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
      folder = folder.substr(1, folder.size() - 2);
    }
    if (folder.empty()) continue;
    if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
    if (auto found = existing_program(folder + program)) return *found;
  }
  return not_found();
}

// The environment block: the rows sorted by name without regard to case, each ended by a
// zero, and one more zero at the end. Wiped when it goes.
class EnvironmentBlock {
 public:
  explicit EnvironmentBlock(std::vector<std::wstring>& rows) {
    const auto name_of = [](const std::wstring& row) {
      // "=C:=C:\folder" rows (the current folder of each drive) have a name that starts with "=".
      const std::size_t equals = row.find(L'=', 1);
      return std::wstring_view(row).substr(0, equals == std::wstring::npos ? row.size() : equals);
    };
    std::vector<const std::wstring*> sorted;
    for (const std::wstring& row : rows) sorted.push_back(&row);
    std::stable_sort(
        sorted.begin(), sorted.end(), [&](const std::wstring* a, const std::wstring* b) {
          const std::wstring_view left = name_of(*a);
          const std::wstring_view right = name_of(*b);
          return ::CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                        static_cast<int>(right.size()), TRUE) == CSTR_LESS_THAN;
        });
    for (const std::wstring* row : sorted) {
      block_ += *row;
      block_.push_back(L'\0');
    }
    if (sorted.empty()) block_.push_back(L'\0');
    block_.push_back(L'\0');
  }
  EnvironmentBlock(const EnvironmentBlock&) = delete;
  EnvironmentBlock& operator=(const EnvironmentBlock&) = delete;
  ~EnvironmentBlock() { ::SecureZeroMemory(block_.data(), block_.size() * sizeof(wchar_t)); }

  wchar_t* data() { return block_.data(); }

 private:
  std::wstring block_;
};

// The rows in UTF-16, wiped when they go.
struct WideRows {
  WideRows() = default;
  WideRows(const WideRows&) = delete;
  WideRows& operator=(const WideRows&) = delete;
  ~WideRows() {
    for (std::wstring& row : rows) ::SecureZeroMemory(row.data(), row.size() * sizeof(wchar_t));
  }
  std::vector<std::wstring> rows;
};

struct OutputPipe {
  OwnedHandle read;   // this program's end: overlapped
  OwnedHandle write;  // the child's end: inheritable
};

Result<OutputPipe, DWORD> open_output_pipe() {
  static std::atomic<unsigned> counter{0};
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  const std::wstring name = L"\\\\.\\pipe\\vantorine-child-" +
                            std::to_wstring(::GetCurrentProcessId()) + L"-" +
                            std::to_wstring(counter.fetch_add(1)) + L"-" +
                            std::to_wstring(static_cast<unsigned long long>(now.QuadPart));
  // The first and only instance: a pipe of that name made by anybody else makes this fail
  // instead of handing the child's output to them.
  OwnedHandle read(::CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
      kPipeBuffer, 0, nullptr));
  if (!read) return ::GetLastError();
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // Runtimes such as Node's query the pipe's state through their standard handles, which needs
  // FILE_READ_ATTRIBUTES besides writing.
  OwnedHandle write(::CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                                  &inheritable, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write) return ::GetLastError();
  return OutputPipe{std::move(read), std::move(write)};
}

// The list of handles the child inherits, and nothing else.
class InheritedHandles {
 public:
  InheritedHandles() = default;
  InheritedHandles(const InheritedHandles&) = delete;
  InheritedHandles& operator=(const InheritedHandles&) = delete;
  ~InheritedHandles() {
    if (initialised_) ::DeleteProcThreadAttributeList(list());
  }

  // `handles` must stay in place until the process is created.
  DWORD set(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_ = std::make_unique<std::uint8_t[]>(size);
    if (!::InitializeProcThreadAttributeList(list(), 1, 0, &size)) return ::GetLastError();
    initialised_ = true;
    if (!::UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                     count * sizeof(HANDLE), nullptr, nullptr)) {
      return ::GetLastError();
    }
    return ERROR_SUCCESS;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get());
  }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  bool initialised_ = false;
};

void kill_and_wait(HANDLE process) {
  ::TerminateProcess(process, 1);
  ::WaitForSingleObject(process, INFINITE);
}

class WindowsChildProcessStarter final : public ChildProcessStarter {
 public:
  Result<std::unique_ptr<ChildProcess>, ChildStartError> start(
      const ChildProcessRequest& request) override {
    // 1. Program, command line, environment and folder.
    const auto not_text = [](std::string_view what) {
      return failure(ChildStartFailure::NotStarted, std::string(what) + " is not valid UTF-8");
    };
    auto program_name = windows::wide_from_utf8(request.program);
    if (!program_name) return not_text("the program");
    std::vector<std::wstring> parts{*program_name};
    for (const std::string& argument : request.arguments) {
      auto wide = windows::wide_from_utf8(argument);
      if (!wide) return not_text("an argument");
      parts.push_back(std::move(*wide));
    }
    WideRows environment;
    for (const std::string& row : request.environment) {
      auto wide = windows::wide_from_utf8(row);
      if (!wide) return not_text("an environment row");
      environment.rows.push_back(std::move(*wide));
    }
    auto program = resolve_program(*program_name, environment.rows);
    if (!program) return program.error();
    std::wstring line = windows::command_line(parts);
    EnvironmentBlock block(environment.rows);
    const std::wstring folder = request.working_folder.wstring();

    // 2. The standard handles and the stop signal.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    OwnedHandle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!null_input) return failure(ChildStartFailure::NotStarted, "open NUL", ::GetLastError());
    auto output = open_output_pipe();
    if (!output) return failure(ChildStartFailure::NotStarted, "output pipe", output.error());
    auto errors = open_output_pipe();
    if (!errors) return failure(ChildStartFailure::NotStarted, "error pipe", errors.error());
    auto stop = std::make_shared<StopSignal>();
    stop->event = OwnedHandle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OwnedHandle output_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OwnedHandle errors_done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop->event || !output_done || !errors_done) {
      return failure(ChildStartFailure::NotStarted, "CreateEventW", ::GetLastError());
    }

    // 3. The child, suspended, with its three handles only.
    HANDLE handles[3] = {null_input.get(), output->write.get(), errors->write.get()};
    InheritedHandles inherited;
    if (DWORD error = inherited.set(handles, 3); error != ERROR_SUCCESS) {
      return failure(ChildStartFailure::NotStarted, "handle list", error);
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = output->write.get();
    startup.StartupInfo.hStdError = errors->write.get();
    startup.lpAttributeList = inherited.list();
    PROCESS_INFORMATION created{};
    const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT |
                        EXTENDED_STARTUPINFO_PRESENT;
    if (!::CreateProcessW(program->c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                          block.data(), folder.empty() ? nullptr : folder.c_str(),
                          &startup.StartupInfo, &created)) {
      return failure(ChildStartFailure::NotStarted, "CreateProcessW", ::GetLastError());
    }
    OwnedHandle process(created.hProcess);
    OwnedHandle thread(created.hThread);
    null_input.reset();
    output->write.reset();
    errors->write.reset();

    // 4. The job that ends the child and everything it starts.
    OwnedHandle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) {
      const DWORD error = ::GetLastError();
      kill_and_wait(process.get());
      return failure(ChildStartFailure::NoLifetimeHandle, "CreateJobObjectW", error);
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      const DWORD error = ::GetLastError();
      kill_and_wait(process.get());
      return failure(ChildStartFailure::NotBound, "SetInformationJobObject", error);
    }
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
      const DWORD error = ::GetLastError();
      kill_and_wait(process.get());
      return failure(ChildStartFailure::NotBound, "AssignProcessToJobObject", error);
    }

    // 5. Run.
    if (::ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
      const DWORD error = ::GetLastError();
      ::TerminateJobObject(job.get(), 1);
      kill_and_wait(process.get());
      return failure(ChildStartFailure::NotStarted, "ResumeThread", error);
    }
    return std::unique_ptr<ChildProcess>(std::make_unique<WindowsChildProcess>(
        std::move(process), std::move(job), stop,
        std::make_unique<PipeOutput>(std::move(output->read), std::move(output_done), stop),
        std::make_unique<PipeOutput>(std::move(errors->read), std::move(errors_done), stop)));
  }
};

}  // namespace

ChildProcessStarter& system_child_processes() {
  static WindowsChildProcessStarter starter;
  return starter;
}

}  // namespace vantorine::platform
