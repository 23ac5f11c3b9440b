#pragma once

#include <roapi.h>
#include <windows.h>
#include <winstring.h>

#include <string>
#include <string_view>

#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {

// A Windows Runtime string that refers to text the caller keeps alive (a fast-pass string: no
// allocation, nothing to free). `text` must be NUL-terminated and outlive the reference.
class HStringReference {
 public:
  explicit HStringReference(const std::wstring& text) { make(text.c_str(), text.size()); }
  explicit HStringReference(const wchar_t* text) { make(text, std::wstring_view(text).size()); }
  HStringReference(const HStringReference&) = delete;
  HStringReference& operator=(const HStringReference&) = delete;

  HSTRING get() const { return string_; }
  // The creation's result; the string is null when it failed.
  HRESULT result() const { return result_; }

 private:
  void make(const wchar_t* text, std::size_t length) {
    result_ = WindowsCreateStringReference(text, static_cast<UINT32>(length), &header_, &string_);
    if (FAILED(result_)) string_ = nullptr;
  }

  HSTRING_HEADER header_{};
  HSTRING string_ = nullptr;
  HRESULT result_ = S_OK;
};

// The activation factory of the runtime class `class_name`, as interface `iid`.
template <typename T>
HRESULT activation_factory(const wchar_t* class_name, REFIID iid, ComPtr<T>& factory) {
  HStringReference name(class_name);
  if (FAILED(name.result())) return name.result();
  return RoGetActivationFactory(name.get(), iid, factory.put_void());
}

}  // namespace vantorine::platform::windows
