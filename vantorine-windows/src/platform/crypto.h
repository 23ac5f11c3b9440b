#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorine::platform {

// The few cryptographic pieces the host needs, from the system's own library: OpenSSL on Linux
// (linux/posix/openssl_crypto.cpp), BCrypt and CryptoAPI on Windows
// (windows/system/windows_crypto.cpp); what both share is in sha256.cpp. Every function is safe
// to call from any thread.

using Sha1Digest = std::array<std::uint8_t, 20>;
using Sha256Digest = std::array<std::uint8_t, 32>;

// A SHA-256 over bytes that arrive in pieces (a download). Move-only.
class Sha256 {
 public:
  // Nothing when the system's hash cannot be set up (it fails only without memory).
  static std::optional<Sha256> start();

  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void add(std::span<const std::uint8_t> bytes);
  void add(std::string_view text) {
    add(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  }
  // The digest of everything added. Nothing when any step failed on the way, so that a failure
  // can never pass for a digest. The hash cannot be used afterwards.
  std::optional<Sha256Digest> finish();

  // The system's hash, defined with the system's steps below by each system's crypto file.
  struct State;
  struct StateDeleter {
    void operator()(State* state) const;
  };

 private:
  explicit Sha256(std::unique_ptr<State, StateDeleter> state);
  // The system's steps; false when the system's hash failed.
  static bool hash_bytes(State& state, std::span<const std::uint8_t> bytes);
  static bool finish_hash(State& state, Sha256Digest& digest);

  std::unique_ptr<State, StateDeleter> state_;
  bool failed_ = false;
};

// SHA-256 and SHA-1 of the parts, one after another. Nothing when the system's hash failed.
std::optional<Sha256Digest> sha256_of(std::initializer_list<std::string_view> parts);
std::optional<Sha1Digest> sha1_of(std::string_view bytes);

// Standard base64 with padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Compares two byte ranges of the same size in a time that does not depend on where they differ.
// Ranges of different sizes are unequal (their sizes are not secret).
bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace vantorine::platform
