/*
 * Derives a per-session identity for replies. The label, host instance and token are hashed
 * together and hex-encoded into the session id. The two writers put build, hostInstance and
 * sessionId either into an object already open or into one of their own.
 */
#include "server/login/session_identity.h"

#include <cstdlib>

#include "common/text_helpers.h"
#include "platform/crypto.h"

namespace vantorine {

SessionIdentity session_identity(std::string_view host_instance, std::string_view token) {
  // SHA-256 fails only without memory; the identity has no error path.
  const std::optional<platform::Sha256Digest> digest =
      platform::sha256_of({kSessionIdentityLabel, host_instance, token});
  if (!digest) std::abort();
  std::string session_id;
  // The 32 digest bytes give exactly 64 hex digits.
  session_id.reserve(64);
  append_hex_lower(session_id, *digest);
  return SessionIdentity{std::string(kBuildText), std::string(host_instance),
                         std::move(session_id)};
}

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
