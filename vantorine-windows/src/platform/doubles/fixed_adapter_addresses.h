/*
 * Serves an IPv4 address list that the test sets. One mutex guards the list and the counter, so
 * set() from the test and queries from other threads don't race, and calls() counts each query.
 */
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/adapter_addresses.h"

namespace vantorine::platform {

// An adapter list that the test sets; counts how often it was asked.
class FixedAdapterAddresses final : public AdapterAddressSource {
 public:
  explicit FixedAdapterAddresses(std::vector<Ipv4Address> addresses = {})
      : addresses_(std::move(addresses)) {}

  std::vector<Ipv4Address> ipv4_addresses() override {
    std::lock_guard lock(mutex_);
    // Counted even when the list is empty, so calls() reflects every query made.
    ++calls_;
    return addresses_;
  }
  void set(std::vector<Ipv4Address> addresses) {
    std::lock_guard lock(mutex_);
    addresses_ = std::move(addresses);
  }
  int calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Ipv4Address> addresses_;
  int calls_ = 0;
};

}  // namespace vantorine::platform
