#pragma once

#include <string>
#include <string_view>

#include "common/json_writer.h"
#include "common/release_identity.h"

namespace vantorine {

// Names the product and the purpose and version of the identity digest. Changing it changes
// every "sessionId", so builds that must recognise each other's identities share it.
inline constexpr std::string_view kSessionIdentityLabel = "vantorine/session-identity/1";
static_assert(kSessionIdentityLabel.size() == 28);

// Which server instance and which login session a browser is talking to. "sessionId" is stable
// for one session on one instance and does not disclose the token.
struct SessionIdentity {
  std::string build;
  std::string host_instance;
  std::string session_id;  // SHA-256(label ‖ host instance ‖ token), 64 lower-case hex digits
};

SessionIdentity session_identity(std::string_view host_instance, std::string_view token);

// Writes the three members ("build", "hostInstance", "sessionId") into the object that is open
// in `writer`, for replies that carry them flat beside other members.
void write_session_identity_members(JsonWriter& writer, const SessionIdentity& identity);

// Writes the identity as one object value.
void write_session_identity(JsonWriter& writer, const SessionIdentity& identity);

}  // namespace vantorine
