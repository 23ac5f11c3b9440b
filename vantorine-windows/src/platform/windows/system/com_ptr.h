#pragma once

#include <unknwn.h>

#include <utility>

namespace vantorine::platform::windows {

// One owned reference to a COM object: released when the holder goes, moved, never copied. The
// raw pointer is lent with `get`; `put` hands the address of an empty slot to a call that
// returns a new reference.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already owns.
  explicit ComPtr(T* owned) : pointer_(owned) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }

  // A new reference of its own to an object someone else holds.
  static ComPtr share(T* borrowed) {
    if (borrowed != nullptr) borrowed->AddRef();
    return ComPtr(borrowed);
  }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // The slot for an out parameter; whatever was held before is released first.
  T** put() {
    reset();
    return &pointer_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void reset() {
    if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
  }

  // Gives the reference away to a caller that will release it.
  T* release() { return std::exchange(pointer_, nullptr); }

  // QueryInterface for `iid`; the result is empty with the call's code when the object has no
  // such interface.
  template <typename U>
  HRESULT query(REFIID iid, ComPtr<U>& out) const {
    if (pointer_ == nullptr) return E_POINTER;
    return pointer_->QueryInterface(iid, out.put_void());
  }

 private:
  T* pointer_ = nullptr;
};

}  // namespace vantorine::platform::windows
