#include "platform/windows/system/com_error.h"

#include <oleauto.h>
#include "platform/windows/system/wgc_abi.h"

#include "platform/windows/system/com_ptr.h"
#include "platform/windows/system/wide_text.h"

namespace vantorine::platform::windows {
namespace {

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string bstr_text(BSTR text) {
  if (text == nullptr) return {};
  return trimmed(wide_to_utf8(std::wstring_view(text, SysStringLen(text))));
}

struct TakenErrorInfo {
  std::string description;
  std::string restricted;
};

// The error information that the failed call left on this thread, taken (and so cleared).
// A Windows Runtime call leaves a restricted description beside the plain one.
TakenErrorInfo take_error_info(HRESULT result) {
  TakenErrorInfo out;
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK || !info) return out;
  ComPtr<abi::IRestrictedErrorInfo> restricted;
  if (SUCCEEDED(info.query(abi::IID_IRestrictedErrorInfo, restricted))) {
    BSTR description = nullptr;
    BSTR restricted_description = nullptr;
    BSTR capability = nullptr;
    HRESULT code = S_OK;
    if (SUCCEEDED(restricted->GetErrorDetails(&description, &code, &restricted_description,
                                              &capability)) &&
        code == result) {
      out.description = bstr_text(description);
      out.restricted = bstr_text(restricted_description);
    }
    SysFreeString(description);
    SysFreeString(restricted_description);
    SysFreeString(capability);
    if (!out.description.empty() || !out.restricted.empty()) return out;
  }
  BSTR description = nullptr;
  if (SUCCEEDED(info->GetDescription(&description))) out.description = bstr_text(description);
  SysFreeString(description);
  return out;
}

}  // namespace

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0 && buffer != nullptr) text = trimmed(wide_to_utf8({buffer, length}));
  if (buffer != nullptr) LocalFree(buffer);
  return text;
}

SystemError com_error(HRESULT result) {
  const auto code = static_cast<std::uint32_t>(result);
  TakenErrorInfo info = take_error_info(result);
  SystemError error;
  error.code = code;
  error.text = !info.description.empty() ? info.description : system_message(code);
  const std::string with_code =
      error.text.empty() ? hex_code(code) : error.text + " (" + hex_code(code) + ")";
  error.detail = !info.restricted.empty() ? info.restricted + " (" + hex_code(code) + ")"
                                          : "HRESULT " + with_code;
  return error;
}

SystemError null_object_error() {
  return com_error(E_POINTER);
}

SystemError last_win32_error() {
  return com_error(HRESULT_FROM_WIN32(GetLastError()));
}

}  // namespace vantorine::platform::windows
