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

void Sha256::StateDeleter::operator()(State* state) const {
  delete state;
}

std::optional<Sha256> Sha256::start() {
  std::unique_ptr<State, StateDeleter> state(new State);
  state->context.reset(EVP_MD_CTX_new());
  if (!state->context || EVP_DigestInit_ex(state->context.get(), EVP_sha256(), nullptr) != 1) {
    return std::nullopt;
  }
  return Sha256(std::move(state));
}

bool Sha256::hash_bytes(State& state, std::span<const std::uint8_t> bytes) {
  return EVP_DigestUpdate(state.context.get(), bytes.data(), bytes.size()) == 1;
}

bool Sha256::finish_hash(State& state, Sha256Digest& digest) {
  unsigned int size = 0;
  return EVP_DigestFinal_ex(state.context.get(), digest.data(), &size) == 1 &&
         size == digest.size();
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
