#pragma once

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/runtime/server_runtime.h"

namespace vantorine {

// Runs `call` on the runtime's blocking pool and resumes the awaiting coroutine on its own
// executor with the result. An exception thrown by `call` is carried back and rethrown in the
// awaiting coroutine instead of ending the pool's thread (which would end the process).
namespace detail {

// The call travels as a coroutine parameter, not as a lambda capture: GCC 12 destroys a
// capture moved into a coroutine lambda twice.
template <typename Call>
boost::asio::awaitable<std::invoke_result_t<Call&>> invoke_on_pool(Call call) {
  co_return call();
}

}  // namespace detail

template <typename Call>
boost::asio::awaitable<std::invoke_result_t<Call&>> run_blocking(ServerRuntime& runtime,
                                                                 Call call) {
  return boost::asio::co_spawn(runtime.blocking_executor(),
                               detail::invoke_on_pool<Call>(std::move(call)),
                               boost::asio::use_awaitable);
}

}  // namespace vantorine
