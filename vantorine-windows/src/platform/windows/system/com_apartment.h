#pragma once

#include <windows.h>

#include "common/result.h"
#include "platform/screen_capture.h"
#include "platform/system_error.h"

namespace vantorine::platform::windows {

// COM for the calling thread in the multithreaded apartment, for as long as the object lives.
// A thread that already joined the apartment counts once more (S_FALSE) and is uninitialised
// as many times; a thread in a single-threaded apartment is refused (RPC_E_CHANGED_MODE) and
// left as it is.
class ComApartment {
 public:
  ComApartment() = default;
  ~ComApartment() { leave(); }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ComApartment(ComApartment&& other) noexcept : joined_(other.joined_) { other.joined_ = false; }
  ComApartment& operator=(ComApartment&& other) noexcept {
    if (this != &other) {
      leave();
      joined_ = other.joined_;
      other.joined_ = false;
    }
    return *this;
  }

  // CoInitializeEx with COINIT_MULTITHREADED.
  static Outcome<ComApartment> enter();
  void leave();

 private:
  bool joined_ = false;
};

// The Windows Runtime for the calling thread in the multithreaded apartment (RoInitialize),
// paired the same way.
class RuntimeApartment {
 public:
  RuntimeApartment() = default;
  ~RuntimeApartment() { leave(); }
  RuntimeApartment(const RuntimeApartment&) = delete;
  RuntimeApartment& operator=(const RuntimeApartment&) = delete;
  RuntimeApartment(RuntimeApartment&& other) noexcept : joined_(other.joined_) {
    other.joined_ = false;
  }
  RuntimeApartment& operator=(RuntimeApartment&& other) noexcept {
    if (this != &other) {
      leave();
      joined_ = other.joined_;
      other.joined_ = false;
    }
    return *this;
  }

  static Outcome<RuntimeApartment> enter();
  void leave();

 private:
  bool joined_ = false;
};

// Keeps the process's multithreaded apartment alive while a capture starts, so that the
// threads the start makes and ends do not tear it down and build it again in between
// (CoIncrementMTAUsage; the usage count is the apartment's own). Released on drop
// (CoDecrementMTAUsage).
Outcome<std::unique_ptr<MtaUsage>> increment_mta_usage();

}  // namespace vantorine::platform::windows
