#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "common/result.h"
#include "platform/threads.h"

namespace vantorine {

// The host server's asynchronous runtime: one io_context run by exactly two worker threads
// (connections, the guard, the handlers, WebSocket sessions), and a separate pool for blocking
// calls (desktop backend requests) so that a slow backend never stalls the workers.
//
// Destruction is the end of the server: the io_context stops, the workers are joined, then
// the blocking pool is joined (a running backend request cannot be cut short, and its
// completion must not resume a coroutine on a destroyed io_context), and last the io_context
// is destroyed, which drops every task still on it.
class ServerRuntime {
 public:
  static constexpr int kWorkerThreads = 2;
  static constexpr int kBlockingThreads = 4;

  // Starts the workers and the blocking pool. Error: the system error text of a thread that
  // could not be started (whatever was started is stopped again).
  static Result<std::unique_ptr<ServerRuntime>> build(platform::ThreadStarter& threads);

  ~ServerRuntime();
  ServerRuntime(const ServerRuntime&) = delete;
  ServerRuntime& operator=(const ServerRuntime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type io_executor() { return io_.get_executor(); }
  boost::asio::thread_pool::executor_type blocking_executor() { return blocking_->get_executor(); }

 private:
  ServerRuntime() = default;
  void shut_down();

  // Declared first so it is destroyed last, after the workers and the pool are joined.
  boost::asio::io_context io_{kWorkerThreads};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::vector<std::unique_ptr<platform::JoinHandle>> workers_;
};

}  // namespace vantorine
