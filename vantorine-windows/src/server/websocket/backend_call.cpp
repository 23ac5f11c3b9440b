#include "server/websocket/backend_call.h"

#include <mutex>
#include <optional>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include "server/login/auth_lock.h"
#include "server/login/login_sessions.h"

#include "server/runtime/server_runtime.h"
#include "server/server_state.h"

namespace vantorine {
namespace asio = boost::asio;

namespace {

using Reply = Result<std::vector<std::uint8_t>>;

// Runs on a thread of the blocking pool. A fault that the backend did not handle ends here: its
// payload is dropped unread, and the browser only ever sees the one text. (The value crosses
// back wrapped in an optional: what a pool task returns must be default-constructible.)
std::optional<Reply> run_request(const std::shared_ptr<DesktopBackend>& backend,
                                 const std::string& request) {
  try {
    return backend->handle_desktop_request(request);
  } catch (...) {
    return Reply(make_error("桌面后台异常"));
  }
}

}  // namespace

// The request goes to the pool and the reply comes back through the awaiting coroutine's own
// executor. Built from plain handlers rather than a coroutine on the pool: GCC 12 mis-moves a
// coroutine parameter captured by a lambda (the capture is destroyed twice).
template <typename Token>
auto async_backend_call(asio::thread_pool::executor_type pool,
                        std::shared_ptr<DesktopBackend> backend, std::string request,
                        Token&& token) {
  return asio::async_initiate<Token, void(std::optional<Reply>)>(
      [](auto handler, asio::thread_pool::executor_type pool,
         std::shared_ptr<DesktopBackend> backend, std::string request) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), work = std::move(work),
                          backend = std::move(backend), request = std::move(request)]() mutable {
          std::optional<Reply> reply = run_request(backend, request);
          auto home = work.get_executor();
          asio::post(home, [handler = std::move(handler), reply = std::move(reply)]() mutable {
            std::move(handler)(std::move(reply));
          });
          work.reset();
        });
      },
      token, pool, std::move(backend), std::move(request));
}

asio::awaitable<Reply> call_desktop_backend(ServerRuntime& runtime,
                                            const std::shared_ptr<ServerState>& state,
                                            std::string_view request) {
  std::optional<Reply> reply = co_await async_backend_call(
      runtime.blocking_executor(), state->backend, std::string(request), asio::use_awaitable);
  if (!reply) {
    co_return make_error("桌面后台异常");
  }
  co_return std::move(*reply);
}

asio::awaitable<Result<JsonDocument>> backend_request(ServerRuntime& runtime,
                                                      const std::shared_ptr<ServerState>& state,
                                                      std::string_view request) {
  Result<std::vector<std::uint8_t>> reply = co_await call_desktop_backend(runtime, state, request);
  if (!reply) {
    co_return reply.error();
  }
  Result<JsonDocument> document = JsonDocument::parse(
      std::string_view(reinterpret_cast<const char*>(reply->data()), reply->size()));
  if (!document) {
    co_return make_error("桌面后台响应无效");
  }
  const JsonValue& root = document->root();
  if (root.kind == JsonKind::Object) {
    for (const JsonMember& member : root.members) {
      if (member.name == "error" && member.value.kind == JsonKind::String) {
        co_return make_error(std::string(member.value.text));
      }
    }
  }
  co_return std::move(document);
}

bool session_valid(ServerState& state, std::string_view token) {
  if (state.dev_mode) {
    return true;
  }
  std::optional<bool> live = with_auth(state, [&](AuthState& auth) {
    return session_token_live(auth.sessions, token, state.clock->now());
  });
  return live.value_or(false);
}

}  // namespace vantorine
