/*
 * Derives a session's identity from the host instance and the login token. A SHA-256 over a fixed
 * label, the host instance and the token, hashed back to back, becomes the 64-character lower-case
 * hex session id, stored beside the build text and the host instance. The writer helpers emit
 * these three as build, hostInstance and sessionId, either into an object the caller already
 * opened or as an object of their own.
 */
#include "server/session_identity.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace vantorine {

SessionIdentity session_identity(std::string_view host_instance, std::string_view token) {
  std::array<std::uint8_t, 32> digest{};
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        &EVP_MD_CTX_free);
  unsigned int size = 0;
  // SHA-256 of the default provider fails only without memory; the identity has no error path.
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), kSessionIdentityLabel.data(), kSessionIdentityLabel.size()) !=
          1 ||
      EVP_DigestUpdate(context.get(), host_instance.data(), host_instance.size()) != 1 ||
      EVP_DigestUpdate(context.get(), token.data(), token.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size()) {
    std::abort();
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string session_id;
  session_id.reserve(64);
  // Each byte becomes two hex digits, high nibble first: 0x3A gives "3a", so 32 bytes give 64
  // characters.
  for (const std::uint8_t byte : digest) {
    session_id += kHex[byte >> 4];
    session_id += kHex[byte & 0xF];
  }
  return SessionIdentity{std::string(kBuildText), std::string(host_instance),
                         std::move(session_id)};
}

// Writes only the three members, so a caller can place them inside an object it has opened itself.
void write_session_identity_members(JsonWriter& writer, const SessionIdentity& identity) {
  writer.key("build").string(identity.build);
  writer.key("hostInstance").string(identity.host_instance);
  writer.key("sessionId").string(identity.session_id);
}

void write_session_identity(JsonWriter& writer, const SessionIdentity& identity) {
  writer.begin_object();
  write_session_identity_members(writer, identity);
  writer.end_object();
}

}  // namespace vantorine
