#pragma once

// What starting a process on Windows needs in every starter: an owner for kernel handles, exact
// UTF-8 to UTF-16 at the system's edge, and the command line that the started program's own
// parser (CommandLineToArgvW and the C runtime's) splits back into the same arguments.

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantorine::platform::windows {

// One kernel handle (process, thread, job, pipe, file, mutex). Move-only; closed when dropped.
// Both of Windows' "no handle" values (null and INVALID_HANDLE_VALUE) count as empty.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(OwnedHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset() {
    if (*this) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The text in UTF-16, or nothing when it is not valid UTF-8: an argument or an environment row
// of a child is handed over exactly or not at all, never with replaced characters.
std::optional<std::wstring> wide_from_utf8(std::string_view text);

// One argument as the C runtime's parser reads it back: unchanged when it has no blank, tab,
// line end or double quote and is not empty; otherwise in double quotes, with every double
// quote and the backslashes before it (and the backslashes before the closing quote) escaped.
std::wstring quoted_argument(std::wstring_view argument);

// The program and its arguments as one command line, each part quoted as above.
std::wstring command_line(const std::vector<std::wstring>& parts);

}  // namespace vantorine::platform::windows
