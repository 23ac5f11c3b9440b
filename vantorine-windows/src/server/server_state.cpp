/*
 * Wipes the stored password digest when the auth record is destroyed.
 */
#include "server/server_state.h"

#include "common/secure_zero.h"

namespace vantorine {

AuthState::~AuthState() {
  secure_zero(password_digest.data(), password_digest.size());
}

}  // namespace vantorine
