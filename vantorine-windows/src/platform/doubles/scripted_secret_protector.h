#pragma once

#include <atomic>

#include "platform/secret_protector.h"

namespace vantorine::platform {

// A protector for tests that need no key: protected bytes are the marker byte 0xC5 followed by
// the plaintext with every byte flipped, so a test can both read and forge them. `fail_protect`
// and `fail_unprotect` script the failures (sticky until cleared).
class ScriptedSecretProtector final : public SecretProtector {
 public:
  Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plaintext) override;
  Result<SecretBytes> unprotect(std::span<const std::uint8_t> protected_bytes) override;

  std::atomic<bool> fail_protect{false};
  std::atomic<bool> fail_unprotect{false};
  std::atomic<int> protect_calls{0};
};

}  // namespace vantorine::platform
