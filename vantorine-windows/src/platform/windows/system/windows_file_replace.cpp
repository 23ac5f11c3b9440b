/*
 * Replaces a file's whole contents so that a reader finds either the old bytes or the new ones.
 * The bytes go to a fresh temporary file beside the target, which is flushed, closed and then
 * moved over the target in one step. A failure at any step deletes the temporary file and leaves
 * the target as it was. The temporary name comes from random bytes, with a clock-and-process
 * fallback when the random source fails.
 */
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_replace.h"
#include "platform/random_source.h"
#include "platform/system_error_text.h"

namespace vantorine::platform {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};

// A fresh name beside the target: "<name>.tmp-" and 12 random hexadecimal digits.
std::wstring temporary_name(const std::filesystem::path& path) {
  std::array<std::uint8_t, 6> bytes{};
  // When the random source fails, the tick count mixed with the process id fills the six bytes,
  // lowest byte first, so a name is still drawn.
  if (!system_random().fill(bytes)) {
    const auto tick = GetTickCount64() ^ GetCurrentProcessId();
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(tick >> (8 * i));
  }
  std::wstring name = path.native() + L".tmp-";
  constexpr wchar_t kDigits[] = L"0123456789abcdef";
  for (std::uint8_t byte : bytes) {
    // Each byte gives two digits, high half first: the byte 0xA7 gives "a7".
    name.push_back(kDigits[byte >> 4]);
    name.push_back(kDigits[byte & 0x0F]);
  }
  return name;
}

Status write_all(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so at most 1 GiB goes per call, and a short write loops for
    // the rest.
    constexpr std::size_t kPiece = 1u << 30;
    const auto size = static_cast<DWORD>(bytes.size() < kPiece ? bytes.size() : kPiece);
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), size, &written, nullptr)) {
      return make_error(last_system_error_text());
    }
    if (written == 0) return make_error("failed to write whole buffer");
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace

Status replace_file_contents(const std::filesystem::path& path, std::string_view bytes) {
  // A name that exists already (left by an earlier crash) is never reused: another is drawn.
  std::wstring temporary;
  HANDLE raw = INVALID_HANDLE_VALUE;
  // Up to eight names are tried; any error other than an existing name stops the loop at once.
  for (int attempt = 0; attempt < 8 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temporary = temporary_name(path);
    // Not shared with anyone while it is written; the folder's inherited permissions apply (the
    // user's own profile folder holds the settings).
    raw = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (raw == INVALID_HANDLE_VALUE) return make_error(last_system_error_text());
  std::unique_ptr<void, HandleCloser> file(raw);

  Status outcome = write_all(file.get(), bytes);
  if (outcome && !FlushFileBuffers(file.get())) outcome = make_error(last_system_error_text());
  // Only the first failure is reported: a failed close counts only when everything before it
  // succeeded.
  if (!CloseHandle(file.release()) && outcome) outcome = make_error(last_system_error_text());
  if (outcome && !MoveFileExW(temporary.c_str(), path.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    outcome = make_error(last_system_error_text());
  }
  // After a successful move the temporary name no longer exists, so only a failure deletes it.
  if (!outcome) DeleteFileW(temporary.c_str());
  return outcome;
}

}  // namespace vantorine::platform
