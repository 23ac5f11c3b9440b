#include <windows.h>

#include <utility>

#include "platform/single_instance.h"

namespace vantorine::platform {
namespace {

HANDLE mutex_of(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}

}  // namespace

SingleInstanceLock& SingleInstanceLock::operator=(SingleInstanceLock&& other) noexcept {
  if (this != &other) {
    if (descriptor_ >= 0) ::CloseHandle(mutex_of(descriptor_));
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

SingleInstanceLock::~SingleInstanceLock() {
  if (descriptor_ >= 0) ::CloseHandle(mutex_of(descriptor_));
}

SingleInstance claim_single_instance() {
  // Not initially owned: the mutex guards by its existence, so its lifetime is all that counts.
  // The system removes it when the last handle closes, including at the death of this process.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, L"Global\\Corvane.SingleInstance");
  if (mutex == nullptr) return {};
  const DWORD created = ::GetLastError();
  SingleInstanceLock lock(reinterpret_cast<std::intptr_t>(mutex));
  if (created == ERROR_ALREADY_EXISTS) return {SingleInstanceOutcome::AlreadyRunning, {}};
  return {SingleInstanceOutcome::Acquired, std::move(lock)};
}

}  // namespace vantorine::platform
