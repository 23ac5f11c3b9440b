#pragma once

#include <initializer_list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.h"

namespace vantorine::platform {

// An environment the test fills (values may be any bytes, as the system's may), which records
// every name read (in order), so that a test can also see which variables a component consults
// and how often. Safe from any thread.
class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  using Values = std::map<std::string, std::string, std::less<>>;
  explicit FakeEnvironment(Values values) : values_(std::move(values)) {}
  FakeEnvironment(std::initializer_list<Values::value_type> values) : values_(values) {}

  std::optional<std::string> raw_variable(std::string_view name) const override {
    std::lock_guard lock(mutex_);
    reads_.emplace_back(name);
    const auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
  }

  void set(std::string_view name, std::string value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(name), std::move(value));
  }

  std::vector<std::string> reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> values_;
  mutable std::vector<std::string> reads_;
};

}  // namespace vantorine::platform
