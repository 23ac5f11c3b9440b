#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "common/zeroing_allocator.h"

namespace vantorine::platform {

// Bytes that may hold a password: the buffer is overwritten with zeros when it is freed or
// grows.
using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Protects small secrets (the remembered access password) for the current user of this
// machine, so that a copy of the protected bytes is useless to anybody else.
//
// - `protect` gives the protected bytes, which only `unprotect` by the same user on the same
//   machine turns back into the plaintext. An Error means nothing was protected; its text is a
//   short system reason for logs, never shown as it is.
// - `unprotect` gives the plaintext, or an Error when the bytes were damaged, were protected
//   for another user or machine, or the user's key cannot be used.
// Both may block on the file system; call them from the window's thread or the start-up.
class SecretProtector {
 public:
  virtual ~SecretProtector() = default;
  virtual Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> plaintext) = 0;
  virtual Result<SecretBytes> unprotect(std::span<const std::uint8_t> protected_bytes) = 0;
};

// The protector of the current user (on Linux AES-256-GCM with a key kept in the user's
// configuration folder, see user_secret_protector.cpp). Reads the environment at every call,
// so a test that points HOME or XDG_CONFIG_HOME elsewhere gets another user's key.
SecretProtector& user_secret_protector();

}  // namespace vantorine::platform
