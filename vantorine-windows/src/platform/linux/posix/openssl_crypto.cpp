#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/crypto.h"

namespace vantorine::platform {

struct Sha256::State {
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context;
};

std::optional<Sha256> Sha256::start() {
  auto state = std::make_unique<State>();
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  return Sha256(std::move(state));
}

Sha256::Sha256(std::unique_ptr<State> state) : state_(std::move(state)) {}
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::add(std::span<const std::uint8_t> bytes) {
  if (!state_ || failed_) return;
  if (EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1) failed_ = true;
}

std::optional<Sha256Digest> Sha256::finish() {
  if (!state_ || failed_) return std::nullopt;
  Sha256Digest digest{};
  unsigned int size = 0;
  const bool done =
      EVP_DigestFinal_ex(state_->context.get(), digest.data(), &size) == 1 && size == digest.size();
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

std::optional<Sha1Digest> sha1_of(std::string_view bytes) {
  Sha1Digest digest{};
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha1(), nullptr) != 1 ||
      size != digest.size()) {
    return std::nullopt;
  }
  return digest;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  // EVP_EncodeBlock writes a terminating zero after the text; the string's own one takes it.
  EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                  static_cast<int>(bytes.size()));
  return text;
}

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // ORs the differences of every position together and decides at the end.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vantorine::platform
