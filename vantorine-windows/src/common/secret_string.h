#pragma once

#include <string_view>

#include "common/zeroing_allocator.h"

namespace vantorine {

// A text that must not outlive its use in memory (a password): its buffer is overwritten with
// zeros when it is destroyed or replaced. Move-only, so no silent copy is left behind.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view text) : text_(text.data(), text.size()) {}
  SecretString(SecretString&& other) noexcept : text_(std::move(other.text_)) {
    secure_clear(other.text_);
  }
  SecretString& operator=(SecretString&& other) noexcept {
    if (this != &other) {
      secure_clear(text_);
      text_ = std::move(other.text_);
      secure_clear(other.text_);
    }
    return *this;
  }
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;
  ~SecretString() { secure_clear(text_); }

  std::string_view view() const { return text_; }

 private:
  ZeroingString text_;
};

}  // namespace vantorine
