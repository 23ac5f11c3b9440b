#pragma once

#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "server/server_state.h"

namespace vantorine {

// Runs one step on the login record with the auth mutex held, and returns its result; returns
// none without running it when the record is unusable because an earlier holder failed (threw)
// halfway through its step. Such a failure marks the record unusable and goes on up; the
// server keeps running and each later user answers with its own text ("认证暂不可用", or "not
// logged in"). Steps never wait on anything while they hold the mutex.
template <typename Step>
auto with_auth(ServerState& state, Step&& step)
    -> std::optional<std::invoke_result_t<Step, AuthState&>> {
  std::lock_guard lock(state.auth_mutex);
  if (state.auth.unusable) return std::nullopt;
  try {
    return std::forward<Step>(step)(state.auth);
  } catch (...) {
    state.auth.unusable = true;
    throw;
  }
}

}  // namespace vantorine
