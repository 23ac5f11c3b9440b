// The part of the SHA-256 both systems share: its failure rules and the hash of several parts.
// The system's hash itself is in the system's crypto file.
#include "platform/crypto.h"

namespace vantorine::platform {

Sha256::Sha256(std::unique_ptr<State, StateDeleter> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(std::span<const std::uint8_t> bytes) {
  if (!state_ || failed_) return;
  if (!hash_bytes(*state_, bytes)) failed_ = true;
}

std::optional<Sha256Digest> Sha256::finish() {
  if (!state_ || failed_) return std::nullopt;
  Sha256Digest digest{};
  const bool done = finish_hash(*state_, digest);
  state_.reset();
  if (!done) return std::nullopt;
  return digest;
}

std::optional<Sha256Digest> sha256_of(std::initializer_list<std::string_view> parts) {
  auto hash = Sha256::start();
  if (!hash) return std::nullopt;
  for (std::string_view part : parts) hash->add(part);
  return hash->finish();
}

}  // namespace vantorine::platform
