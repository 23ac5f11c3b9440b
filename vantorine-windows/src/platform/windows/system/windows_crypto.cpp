#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <wincrypt.h>

#include "platform/crypto.h"

namespace vantorine::platform {
namespace {

bool succeeded(NTSTATUS status) {
  return status >= 0;
}

// The algorithm providers are opened once and kept for the life of the process: opening one is
// slow, and BCrypt's providers may be used from any thread.
BCRYPT_ALG_HANDLE algorithm(const wchar_t* name) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!succeeded(BCryptOpenAlgorithmProvider(&handle, name, nullptr, 0))) return nullptr;
  return handle;
}

BCRYPT_ALG_HANDLE sha256_algorithm() {
  static const BCRYPT_ALG_HANDLE handle = algorithm(BCRYPT_SHA256_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE sha1_algorithm() {
  static const BCRYPT_ALG_HANDLE handle = algorithm(BCRYPT_SHA1_ALGORITHM);
  return handle;
}

struct HashDeleter {
  void operator()(void* hash) const { BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(hash)); }
};
using HashOwner = std::unique_ptr<void, HashDeleter>;

// The hash object's memory is left to BCrypt (no buffer passed), which Windows 7 and later allow.
HashOwner create_hash(BCRYPT_ALG_HANDLE algorithm) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (algorithm == nullptr ||
      !succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) {
    return nullptr;
  }
  return HashOwner(hash);
}

// BCryptHashData takes a ULONG length: larger ranges go in pieces.
bool hash_data(void* hash, std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kPiece = 1u << 30;
  while (!bytes.empty()) {
    const std::size_t size = bytes.size() < kPiece ? bytes.size() : kPiece;
    if (!succeeded(BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(hash),
                                  const_cast<PUCHAR>(bytes.data()), static_cast<ULONG>(size), 0))) {
      return false;
    }
    bytes = bytes.subspan(size);
  }
  return true;
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

struct Sha256::State {
  HashOwner hash;
};

void Sha256::StateDeleter::operator()(State* state) const {
  delete state;
}

std::optional<Sha256> Sha256::start() {
  std::unique_ptr<State, StateDeleter> state(new State);
  state->hash = create_hash(sha256_algorithm());
  if (!state->hash) return std::nullopt;
  return Sha256(std::move(state));
}

bool Sha256::hash_bytes(State& state, std::span<const std::uint8_t> bytes) {
  return hash_data(state.hash.get(), bytes);
}

bool Sha256::finish_hash(State& state, Sha256Digest& digest) {
  return succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state.hash.get()),
                                    digest.data(), digest.size(), 0));
}

std::optional<Sha1Digest> sha1_of(std::string_view bytes) {
  HashOwner hash = create_hash(sha1_algorithm());
  Sha1Digest digest{};
  if (!hash || !hash_data(hash.get(), as_bytes(bytes)) ||
      !succeeded(BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(hash.get()), digest.data(),
                                  digest.size(), 0))) {
    return std::nullopt;
  }
  return digest;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  const auto size = static_cast<DWORD>(bytes.size());
  DWORD length = 0;
  if (!CryptBinaryToStringA(bytes.data(), size, kFlags, nullptr, &length)) return {};
  // The length asked for counts the terminating zero; the written one does not.
  std::string text(length, '\0');
  if (!CryptBinaryToStringA(bytes.data(), size, kFlags, text.data(), &length)) return {};
  text.resize(length);
  return text;
}

bool equal_constant_time(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return false;
  // Every position is read; the differences are ORed together and decided on at the end. The
  // volatile accumulator keeps the compiler from stopping at the first difference.
  volatile std::uint8_t difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace vantorine::platform
