/*
 * Exercises three runtime primitives used by the server: a one-shot shutdown signal that
 * coroutines await, a counted pool of permits that can be taken at once or awaited with a time
 * limit, and blocking calls sent off the I/O workers. Each test drives a local `io_context` or a
 * built `ServerRuntime` and checks results through futures or shared flags. `io.restart()` comes
 * before each further run so that a context whose earlier run returned can run again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/threads.h"
#include "server/runtime/blocking_call.h"
#include "server/runtime/permit_pool.h"
#include "server/runtime/shutdown_watch.h"

namespace vantorine {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

TEST(ShutdownWatch, IsStickyForLateWatchersAndWakesEarlyOnes) {
  asio::io_context io;
  ShutdownWatch watch;
  bool early_woken = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await watch.wait();
        early_woken = true;
      },
      asio::detached);
  // The watcher is still suspended after 20 ms because nothing has raised the watch yet.
  io.run_for(20ms);
  EXPECT_FALSE(early_woken);
  // Raising from another thread checks that a cross-thread raise wakes a coroutine waiting on the
  // context.
  std::thread raiser([&] { watch.raise(); });
  raiser.join();
  io.restart();
  io.run_for(1s);
  EXPECT_TRUE(early_woken);

  // Raised before anyone watched: the late watcher still sees it.
  bool late_woken = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await watch.wait();
        late_woken = true;
      },
      asio::detached);
  io.restart();
  io.run_for(1s);
  EXPECT_TRUE(late_woken);
  watch.raise();  // twice is harmless
  EXPECT_TRUE(watch.raised());
}

TEST(PermitPool, CountsPermitsAndWaitsWithALimit) {
  asio::io_context io;
  PermitPool pool(2);
  auto first = pool.try_acquire();
  auto second = pool.try_acquire();
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(pool.try_acquire().has_value());

  // Both permits are held, so this waiter can only time out; `io.run()` returns once the coroutine
  // gives up.
  auto timed_out = asio::co_spawn(io, pool.acquire_within(50ms), asio::use_future);
  auto began = std::chrono::steady_clock::now();
  io.run();
  EXPECT_FALSE(timed_out.get().has_value());
  // The elapsed time of at least 50 ms shows the waiter used its whole limit rather than failing
  // at once.
  EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);

  auto woken = asio::co_spawn(io, pool.acquire_within(5s), asio::use_future);
  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    first.reset();
  });
  io.restart();
  io.run();
  releaser.join();
  EXPECT_TRUE(woken.get().has_value());
  // With `second` still held and the woken permit dropped as a temporary after `get()`, 2 − 1
  // leaves 1 available.
  EXPECT_EQ(pool.available(), 1);  // the woken permit went back when dropped
}

TEST(PermitPool, APermitOutlivesItsPool) {
  std::optional<PermitPool::Permit> permit;
  {
    PermitPool pool(1);
    permit = pool.try_acquire();
  }
  permit.reset();  // must not touch freed memory (checked under AddressSanitizer)
}

TEST(BlockingCall, RunsOffTheWorkersAndCarriesExceptionsBack) {
  auto runtime = ServerRuntime::build(platform::system_threads());
  ASSERT_TRUE(runtime.ok());
  ServerRuntime& rt = *runtime.value();
  auto outcome = asio::co_spawn(
      asio::make_strand(rt.io()),
      [&]() -> asio::awaitable<std::string> {
        auto worker = std::this_thread::get_id();
        auto pool_thread = co_await run_blocking(rt, [] { return std::this_thread::get_id(); });
        // Returning a different string here makes the expectation fail if the call ran on the
        // coroutine's own thread.
        if (pool_thread == worker) co_return "ran on the worker";
        try {
          // The exception thrown inside the blocking call is rethrown at this `co_await` in the
          // coroutine.
          co_await run_blocking(rt, []() -> int { throw std::runtime_error("backend fault"); });
        } catch (const std::runtime_error& error) {
          co_return std::string("caught ") + error.what();
        }
        co_return "no exception";
      },
      asio::use_future);
  EXPECT_EQ(outcome.get(), "caught backend fault");
}

TEST(BlockingCall, TheRuntimeWaitsForARunningBlockingCall) {
  std::atomic<bool> finished{false};
  {
    auto runtime = ServerRuntime::build(platform::system_threads());
    ASSERT_TRUE(runtime.ok());
    std::atomic<bool> started{false};
    asio::post(runtime.value()->blocking_executor(), [&] {
      started = true;
      std::this_thread::sleep_for(200ms);
      finished = true;
    });
    while (!started) std::this_thread::yield();
  }
  // `finished` is only true if leaving the scope waited the full 200 ms sleep.
  EXPECT_TRUE(finished.load());
}

}  // namespace
}  // namespace vantorine
