#include "server/runtime/server_runtime.h"

#include <exception>
#include <system_error>

#include <boost/system/system_error.hpp>

#include "platform/diagnostics.h"
#include "platform/system_error_text.h"

namespace vantorine {

Result<std::unique_ptr<ServerRuntime>> ServerRuntime::build(platform::ThreadStarter& threads) {
  std::unique_ptr<ServerRuntime> runtime(new ServerRuntime());
  runtime->work_.emplace(runtime->io_.get_executor());
  // Asio reports a thread it could not start with its own exception type, which is not a
  // std::system_error; either way the caller gets the system's text, never an exception.
  try {
    runtime->blocking_ = std::make_unique<boost::asio::thread_pool>(kBlockingThreads);
  } catch (const boost::system::system_error& error) {
    return make_error(platform::system_error_text(error.code().value()));
  } catch (const std::system_error& error) {
    return make_error(platform::system_error_text(error.code().value()));
  }
  for (int index = 0; index < kWorkerThreads; ++index) {
    auto* io = &runtime->io_;
    auto started = threads.start("vantorine-worker", [io] {
      // A fault inside one task must not end the worker: the other tasks keep running.
      for (;;) {
        try {
          io->run();
          return;
        } catch (const std::exception& error) {
          platform::write_diagnostic_line(std::string("Corvane server: ") + error.what());
        } catch (...) {
          platform::write_diagnostic_line("Corvane server: unknown failure");
        }
      }
    });
    if (!started.ok()) return started.error();  // the destructor stops what was started
    runtime->workers_.push_back(std::move(started.value()));
  }
  return runtime;
}

ServerRuntime::~ServerRuntime() {
  shut_down();
}

void ServerRuntime::shut_down() {
  work_.reset();
  io_.stop();
  for (auto& worker : workers_) worker->join();
  workers_.clear();
  // Waits for running (and queued) blocking calls; their completions are posted to the
  // stopped io_context and dropped with it.
  if (blocking_) blocking_->join();
  blocking_.reset();
}

}  // namespace vantorine
