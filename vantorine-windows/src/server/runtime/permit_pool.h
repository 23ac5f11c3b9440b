#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "server/runtime/wake_list.h"

namespace vantorine {

// A counting semaphore taken without waiting: the request guard's 64 permits and the single
// desktop session slot. A permit is a move-only token that gives itself back when dropped; it
// keeps the pool alive, so it may outlive the server state that made it.
class PermitPool {
  struct Shared {
    explicit Shared(int permits) : available(permits) {}
    std::atomic<int> available;
    WakeList waiters;
  };

 public:
  class Permit {
   public:
    Permit(Permit&& other) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    ~Permit() { release(); }
    void release();

   private:
    friend class PermitPool;
    explicit Permit(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::shared_ptr<Shared> shared_;
  };

  explicit PermitPool(int permits) : shared_(std::make_shared<Shared>(permits)) {}
  PermitPool(const PermitPool&) = delete;
  PermitPool& operator=(const PermitPool&) = delete;

  std::optional<Permit> try_acquire();

  // Waits at most `limit` for a permit. Only the server's stop waits (for the session slot);
  // everything else uses `try_acquire`.
  boost::asio::awaitable<std::optional<Permit>> acquire_within(std::chrono::nanoseconds limit);

  int available() const { return shared_->available.load(); }

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace vantorine
