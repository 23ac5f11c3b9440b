#include "server/host_server.h"

#include <array>
#include <cstdint>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "common/secure_zero.h"
#include "platform/diagnostics.h"
#include "platform/listening_socket.h"
#include "platform/system_error_text.h"
#include "server/host_routes.h"
#include "server/http/connection_tracker.h"
#include "server/http/http_connection.h"
#include "server/login/access_password.h"
#include "server/login/password_digest.h"
#include "server/runtime/server_runtime.h"

namespace vantorine {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The effective password of the development no-authentication mode.
constexpr std::string_view kDevPassword = "quartz-amber-pinecraftings";
// After the stop signal, requests in progress get this long before serving is cut off.
constexpr auto kGracefulShutdownLimit = std::chrono::seconds(2);
// Then an open WebSocket session gets this long to run its end step.
constexpr auto kSessionEndLimit = std::chrono::seconds(2);

// Zeros the configuration's password over its whole capacity on every way out of the start.
class PasswordWiper {
 public:
  explicit PasswordWiper(std::string& password) : password_(password) {}
  ~PasswordWiper() {
    secure_zero(password_.data(), password_.capacity());
    password_.clear();
    password_.shrink_to_fit();
  }
  PasswordWiper(const PasswordWiper&) = delete;
  PasswordWiper& operator=(const PasswordWiper&) = delete;

 private:
  std::string& password_;
};

std::string error_text_of(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category()) {
    return platform::system_error_text(error.value());
  }
  return error.message();
}

// What the server thread takes over from the start. Shared so that the thread body stays
// copyable; when the thread cannot be started, dropping it closes the socket and stops the
// runtime.
struct ServerParts {
  std::unique_ptr<ServerRuntime> runtime;
  std::shared_ptr<ServerState> state;
  platform::ListeningSocket socket;
  std::shared_ptr<const Router> router;
};

void report_task_failure(const std::shared_ptr<ServerState>& state, std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    state->error_line(std::string("Corvane server: ") + error.what());
  } catch (...) {
    state->error_line("Corvane server: unknown failure");
  }
}

asio::awaitable<void> serve_connection(std::shared_ptr<HttpConnection> connection,
                                       ConnectionTracker::Entry entry) {
  co_await connection->serve(std::move(entry));
}

// How a connection is made to give way to a newer one: its close is posted to its own strand.
std::function<void()> displacement_of(const std::shared_ptr<HttpConnection>& connection,
                                      const asio::any_io_executor& strand) {
  return [strand, weak = std::weak_ptr<HttpConnection>(connection)] {
    asio::post(strand, [weak] {
      if (auto displaced = weak.lock()) displaced->give_way();
    });
  };
}

// Makes an accepted connection ready to serve: kept from child processes, and sending small
// writes at once (TCP no-delay). The server answers with messages made of two writes (a "video"
// text and its payload, a response's head and body); with Nagle's delay the second write waits
// for the browser's delayed acknowledgement, some 40 ms. False when the connection cannot be
// kept from child processes; it is then closed unserved.
bool prepare_accepted(asio::ip::tcp::socket& socket) {
  if (!platform::keep_from_child_processes(socket.native_handle()).ok()) return false;
  // Cannot fail on a connected TCP socket; were it ever refused, the connection still works,
  // only later, so it is served all the same.
  boost::system::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  return true;
}

asio::awaitable<void> accept_connections(asio::ip::tcp::acceptor& acceptor,
                                         std::shared_ptr<ServerState> state, ServerRuntime& runtime,
                                         std::shared_ptr<const Router> router,
                                         ConnectionTracker& tracker) {
  for (;;) {
    // Each connection runs on a strand of its own, from the accept to the end of a WebSocket
    // session that it may become. The runtime accepts, rather than a wait for readiness and an
    // accept of our own: on Windows the runtime makes a readiness wait a zero-byte receive, which
    // a listening socket never completes.
    const asio::any_io_executor strand = asio::make_strand(runtime.io());
    auto [accept_error, socket] =
        co_await acceptor.async_accept(strand, asio::as_tuple(asio::use_awaitable));
    if (accept_error) {
      if (accept_error == asio::error::operation_aborted || !acceptor.is_open()) {
        co_return;  // the stop
      }
      // Out of descriptors or memory: keep the listener and try again shortly. (A peer that
      // gave up before it was taken is skipped by the runtime itself.)
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::seconds(1));
      auto [ignored] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      if (ignored) co_return;
      continue;
    }
    boost::system::error_code ignored;
    if (!prepare_accepted(socket)) {
      socket.close(ignored);
      continue;
    }
    const auto peer = socket.remote_endpoint(ignored);
    auto connection = std::make_shared<HttpConnection>(std::move(socket), state, runtime, router);
    // Beyond the limits a new connection takes the place of an older one that has not sent a
    // request yet, or is closed at once (dropped here), so that connections can never use up
    // the process's descriptors, and silent ones cannot lock everyone else out.
    std::optional<ConnectionTracker::Entry> entry =
        tracker.admit(peer.address(), displacement_of(connection, strand));
    if (!entry) continue;
    asio::co_spawn(strand, serve_connection(std::move(connection), std::move(*entry)),
                   [state](std::exception_ptr failure) { report_task_failure(state, failure); });
  }
}

// Serving with graceful shutdown: accept until the stop signal, then wait for the connections
// in progress to end (idle ones close at once on the signal themselves).
asio::awaitable<void> serve(asio::ip::tcp::acceptor& acceptor, std::shared_ptr<ServerState> state,
                            ServerRuntime& runtime, std::shared_ptr<const Router> router,
                            ConnectionTracker& tracker) {
  co_await (accept_connections(acceptor, state, runtime, router, tracker) ||
            state->shutdown->wait());
  boost::system::error_code ignored;
  acceptor.close(ignored);
  co_await tracker.all_ended();
}

asio::awaitable<void> graceful_limit(std::shared_ptr<ServerState> state) {
  co_await state->shutdown->wait();
  asio::steady_timer limit(co_await asio::this_coro::executor, kGracefulShutdownLimit);
  co_await limit.async_wait(asio::as_tuple(asio::use_awaitable));
}

// The server's main task, on the runtime.
asio::awaitable<void> run_server(std::shared_ptr<ServerState> state, ServerRuntime& runtime,
                                 platform::NativeSocket socket,
                                 std::shared_ptr<const Router> router) {
  asio::ip::tcp::acceptor acceptor(co_await asio::this_coro::executor);
  boost::system::error_code error;
  acceptor.assign(asio::ip::tcp::v4(), socket, error);
  if (error) {
    platform::close_socket(socket);
    state->error_line("Corvane listener: " + error_text_of(error));
    co_return;
  }
  ConnectionTracker tracker(
      {.total = state->connection_limit, .per_peer = state->connections_per_peer});
  // Serving ends at the latest 2 s after the stop signal, even with requests in flight; the
  // connections still open are dropped with the runtime.
  co_await (serve(acceptor, state, runtime, router, tracker) || graceful_limit(state));
  acceptor.close(error);
  // Open WebSocket sessions are told to end also when serving ended for another reason.
  state->shutdown->raise();
  // Give an open session the time to run its end step before the runtime goes.
  auto slot = co_await state->desktop_slot.acquire_within(kSessionEndLimit);
}

void server_thread_main(const std::shared_ptr<ServerParts>& parts) {
  std::shared_ptr<ServerState> state = parts->state;
  std::exception_ptr failure;
  try {
    auto finished =
        asio::co_spawn(asio::make_strand(parts->runtime->io()),
                       run_server(state, *parts->runtime, parts->socket.release(), parts->router),
                       asio::use_future);
    finished.get();
  } catch (...) {
    failure = std::current_exception();
  }
  state->running.exchange(false);
  parts->runtime.reset();  // ends the workers, drops the tasks, waits for backend calls
  parts->state.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

ServerHandle::ServerHandle(std::shared_ptr<ServerState> state,
                           std::shared_ptr<ShutdownWatch> shutdown,
                           std::unique_ptr<platform::JoinHandle> thread, std::uint16_t port,
                           std::function<void(std::string_view)> error_line)
    : state_(std::move(state)),
      shutdown_(std::move(shutdown)),
      thread_(std::move(thread)),
      port_(port),
      error_line_(std::move(error_line)) {}

ServerHandle::~ServerHandle() {
  stop_host_server(*this);
}

void stop_host_server(ServerHandle& handle) {
  if (handle.shutdown_) handle.shutdown_->raise();
  std::unique_ptr<platform::JoinHandle> thread = std::move(handle.thread_);
  if (thread && !thread->join()) {
    handle.error_line_("Corvane server thread stopped unexpectedly");
  }
}

Result<ServerHandle> start_host_server(ServerConfig config, std::shared_ptr<DesktopBackend> backend,
                                       ServerEnvironment environment) {
  PasswordWiper wiper(config.password);
  if (!environment.error_line) environment.error_line = platform::write_diagnostic_line;

  // Development mode, else the password rule.
  const bool dev_mode = environment.environment->variable("VANTORINE_DEV_NO_AUTH") == "1";
  std::string_view password = dev_mode ? kDevPassword : std::string_view(config.password);
  if (!dev_mode) {
    if (Status valid = validate_access_password(password); !valid.ok()) return valid.error();
  }

  // Salt and digest.
  auto state = std::make_shared<ServerState>();
  auto salt = random_hex_token(*environment.random);
  if (!salt.ok()) return salt.error();
  state->auth.salt = std::move(salt.value());
  state->auth.password_digest = salted_password_digest(state->auth.salt, password);

  // The address.
  const bool lan =
      dev_mode ? environment.environment->variable("VANTORINE_DEV_NO_AUTH_LAN") == "1" && config.lan
               : config.lan;

  // The listening socket.
  auto socket = platform::open_listening_socket(lan, config.port);
  if (!socket.ok()) {
    return make_error("无法监听端口 " + std::to_string(config.port) + "：" + socket.error_text());
  }
  if (Status switched = platform::set_non_blocking(socket.value()); !switched.ok()) {
    return switched.error();
  }
  auto port = platform::bound_port(socket.value());
  if (!port.ok()) return port.error();

  // The frame rate, after the bind, so that a busy port is what a bad start reports.
  if (config.fps < 1 || config.fps > 60) return make_error("画面速度需要在 1–60 FPS 之间");
  state->frame_interval = std::chrono::nanoseconds(1'000'000'000 / config.fps);

  // The shared state.
  auto shutdown = std::make_shared<ShutdownWatch>();
  auto host_instance = random_hex_token(*environment.random);
  if (!host_instance.ok()) return host_instance.error();
  state->host_instance = std::move(host_instance.value());
  // The login tables' hash key; without one they still work, only without the secret key.
  std::array<std::uint8_t, 8> key_bytes{};
  if (environment.random->fill(key_bytes)) {
    KeyedHash hash;
    for (std::uint8_t byte : key_bytes) hash.key = (hash.key << 8) | byte;
    state->auth.attempts_by_ip = decltype(state->auth.attempts_by_ip)(0, hash);
    state->auth.sessions = decltype(state->auth.sessions)(0, hash);
  }
  state->backend = std::move(backend);
  state->shutdown = shutdown;
  state->port = port.value();
  state->lan = lan;
  state->dev_mode = dev_mode;
  state->request_deadline = environment.request_deadline;
  state->idle_limit = environment.idle_limit;
  state->connection_limit = environment.connection_limit;
  state->connections_per_peer = environment.connections_per_peer;
  state->clock = environment.clock;
  state->random = environment.random;
  state->error_line = environment.error_line;

  // The runtime.
  auto runtime = ServerRuntime::build(*environment.threads);
  if (!runtime.ok()) return runtime.error();

  // The server thread, last.
  std::vector<Route> routes = host_routes();
  for (Route& route : environment.extra_routes) routes.push_back(std::move(route));
  auto parts = std::make_shared<ServerParts>();
  parts->runtime = std::move(runtime.value());
  parts->state = state;
  parts->socket = std::move(socket.value());
  parts->router = std::make_shared<const Router>(std::move(routes));
  auto thread =
      environment.threads->start("vantorine-http", [parts] { server_thread_main(parts); });
  if (!thread.ok()) return thread.error();
  parts.reset();

  // The handle owns the running server from here.
  return ServerHandle(std::move(state), std::move(shutdown), std::move(thread.value()),
                      port.value(), environment.error_line);
}

}  // namespace vantorine
