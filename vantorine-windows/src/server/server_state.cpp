#include "server/server_state.h"

#include <openssl/crypto.h>

namespace vantorine {

AuthState::~AuthState() {
  OPENSSL_cleanse(password_digest.data(), password_digest.size());
}

}  // namespace vantorine
