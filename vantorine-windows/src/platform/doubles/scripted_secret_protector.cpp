#include "platform/doubles/scripted_secret_protector.h"

namespace vantorine::platform {
namespace {
constexpr std::uint8_t kMarker = 0xC5;
}

Result<std::vector<std::uint8_t>> ScriptedSecretProtector::protect(
    std::span<const std::uint8_t> plaintext) {
  ++protect_calls;
  if (fail_protect) return make_error("scripted protection failure");
  // For example, plaintext {0x00, 0xFF} becomes {0xC5, 0xFF, 0x00}.
  std::vector<std::uint8_t> blob{kMarker};
  for (const std::uint8_t byte : plaintext) blob.push_back(static_cast<std::uint8_t>(~byte));
  return blob;
}

Result<SecretBytes> ScriptedSecretProtector::unprotect(
    std::span<const std::uint8_t> protected_bytes) {
  // Empty input or a wrong first byte fails with the scripted text; a lone marker gives empty
  // plaintext.
  if (fail_unprotect || protected_bytes.empty() || protected_bytes[0] != kMarker) {
    return make_error("scripted unprotection failure");
  }
  SecretBytes plaintext;
  for (const std::uint8_t byte : protected_bytes.subspan(1)) {
    plaintext.push_back(static_cast<std::uint8_t>(~byte));
  }
  return plaintext;
}

}  // namespace vantorine::platform
