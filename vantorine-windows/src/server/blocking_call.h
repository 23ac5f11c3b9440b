#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/server_runtime.h"

namespace vantorine {

// Runs `call` on the runtime's blocking pool and resumes the awaiting coroutine on its own
// executor with the result. An exception thrown by `call` is carried back and rethrown in the
// awaiting coroutine instead of ending the pool's thread (which would end the process).
template <typename Call>
boost::asio::awaitable<std::invoke_result_t<Call&>> run_blocking(ServerRuntime& runtime,
                                                                 Call call) {
  using Value = std::invoke_result_t<Call&>;
  co_return co_await boost::asio::co_spawn(
      runtime.blocking_executor(),
      [call = std::move(call)]() mutable -> boost::asio::awaitable<Value> { co_return call(); },
      boost::asio::use_awaitable);
}

}  // namespace vantorine
