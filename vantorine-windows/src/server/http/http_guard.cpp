/*
 * Decides whether a request reaches the router and fixes the headers every answer leaves with.
 * First, in order, it checks for a free request permit (503), then the Host header and the peer
 * address against the loopback and LAN rules (403), then Sec-Fetch-Site (403). Only then does it
 * race the handler against the request deadline (408). Every outcome, refusals included, gets the
 * security headers. The address predicates are also exported for use beside the guard.
 */
#include "server/http/http_guard.h"

#include <charconv>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "server/http/router.h"

namespace vantorine {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "media-src 'self' blob:; connect-src 'self'; font-src 'self'; base-uri 'none'; "
    "form-action 'self'; frame-ancestors 'none'";
// Pins the policy's length, so any edit to the literal fails the build until this count is changed
// too.
static_assert(kContentSecurityPolicy.size() == 199);

constexpr std::string_view kAddressRefused = "仅允许使用 App 中显示的本机或内网地址";

bool is_loopback_rule_address(const asio::ip::address& address) {
  if (address.is_v4()) return address.to_v4().to_bytes()[0] == 127;
  return address.to_v6() == asio::ip::address_v6::loopback();
}

// Loopback always passes; `lan` only widens the rule to the private ranges of
// is_allowed_lan_address.
bool address_passes(const asio::ip::address& address, bool lan) {
  return is_loopback_rule_address(address) || (lan && is_allowed_lan_address(address));
}

// Folds only ASCII letters; every other byte must match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t index = 0; index < a.size(); ++index) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[index]) != lower(b[index])) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A decimal port: digits only (leading zeros allowed), at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  // The bound is checked after each digit, so `value` never grows past 655359. "00080" gives 80,
  // while "65536" is refused at its last digit.
  if (!all_digits(text)) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Strict dotted decimal: four parts of 1 to 3 digits, no leading zeros, each at most 255.
std::optional<asio::ip::address_v4> parse_ipv4(std::string_view text) {
  asio::ip::address_v4::bytes_type bytes{};
  for (std::size_t part = 0; part < 4; ++part) {
    // The first three parts end at the next dot, and the fourth takes the rest. So "1.2.3.4.5"
    // leaves "4.5", which fails all_digits.
    std::size_t end = part < 3 ? text.find('.') : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view digits = text.substr(0, end);
    if (!all_digits(digits) || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) {
      return std::nullopt;
    }
    unsigned value = 0;
    // The result is not checked: the part is 1 to 3 digits, so it always parses and the 255 test
    // below decides.
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (value > 255) return std::nullopt;
    bytes[part] = static_cast<unsigned char>(value);
    text.remove_prefix(part < 3 ? end + 1 : end);
  }
  return asio::ip::address_v4(bytes);
}

// "a.b.c.d:port" or "[ipv6]:port" (no zone index).
std::optional<std::pair<asio::ip::address, std::uint16_t>> parse_socket_address(
    std::string_view text) {
  // The last colon is searched for so that the colons of a bracketed IPv6 address stay in the
  // host. For example, "[::1]:8787" splits into "[::1]" and 8787.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string inner(host.substr(1, host.size() - 2));
    if (inner.find('%') != std::string::npos) return std::nullopt;
    boost::system::error_code error;
    auto v6 = asio::ip::make_address_v6(inner, error);
    if (error) return std::nullopt;
    return std::pair{asio::ip::address(v6), *port};
  }
  auto v4 = parse_ipv4(host);
  if (!v4) return std::nullopt;
  return std::pair{asio::ip::address(*v4), *port};
}

// The handler's response, or the exception it ended with. `||` waits for the first branch that
// succeeds, so a handler that throws must not count as a failed branch: the guard would then
// wait for its deadline and answer 408 instead of ending the connection at once.
struct Handled {
  HttpResponse response;
  std::exception_ptr failure;
};

// Catches every exception, so this branch of the race always completes with a value.
asio::awaitable<Handled> run_handler(RequestContext& context, const Router& router) {
  Handled handled;
  try {
    handled.response = co_await router.route(context);
  } catch (...) {
    handled.failure = std::current_exception();
  }
  co_return handled;
}

}  // namespace

// Builds an HTTP/1.1 answer whose body is {"error": message}, with the message escaped by the JSON
// dump.
HttpResponse json_error(http::status status, std::string_view message) {
  HttpResponse response(status, 11);
  response.set(http::field::content_type, "application/json");
  response.body() = nlohmann::json{{"error", message}}.dump();
  return response;
}

// `set` replaces any field a handler already set under these names.
void add_security_headers(http::fields& fields) {
  fields.set("cache-control", "no-store");
  fields.set("x-content-type-options", "nosniff");
  fields.set("x-frame-options", "DENY");
  fields.set("referrer-policy", "no-referrer");
  fields.set("permissions-policy", "camera=(), microphone=(), geolocation=()");
  fields.set("content-security-policy", kContentSecurityPolicy);
}

bool is_allowed_lan_address(const asio::ip::address& address) {
  if (address.is_v4()) {
    auto b = address.to_v4().to_bytes();
    return b[0] == 10 || b[0] == 127 || (b[0] == 172 && (b[1] & 0xF0) == 16) ||
           (b[0] == 192 && b[1] == 168) || (b[0] == 169 && b[1] == 254) ||
           (b[0] == 100 && (b[1] & 0xC0) == 64);
  }
  auto v6 = address.to_v6();
  auto b = v6.to_bytes();
  return v6 == asio::ip::address_v6::loopback() || (b[0] & 0xFE) == 0xFC ||
         (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

// A Host must carry the server's own port. "localhost:8787" passes in any letter case, but plain
// "localhost" or a host name fails. Any byte outside tab and printable ASCII refuses the whole
// value.
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port, bool lan) {
  if (!host) return false;
  for (char c : *host) {
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
  }
  if (ascii_iequals(*host, "localhost:" + std::to_string(port))) return true;
  auto socket_address = parse_socket_address(*host);
  return socket_address && socket_address->second == port &&
         address_passes(socket_address->first, lan);
}

// An unknown peer, where its endpoint could not be read at accept, is refused.
bool peer_allowed(const std::optional<asio::ip::address>& peer, bool lan) {
  return peer && address_passes(*peer, lan);
}

asio::awaitable<HttpResponse> http_guard(RequestContext& context, const Router& router) {
  const ServerState& state = *context.state();
  const HttpRequest& request = context.request();
  HttpResponse response;
  // The permit is taken without waiting, before any other check, so even refused requests count
  // against the permits while they are judged.
  auto permit = context.state()->request_permits.try_acquire();
  std::optional<asio::ip::address> peer;
  if (context.peer()) peer = context.peer()->address();
  auto host = request.find(http::field::host);
  std::optional<std::string_view> host_value;
  if (host != request.end()) host_value = host->value();
  auto fetch_site = request.find("sec-fetch-site");

  if (!permit) {
    response = json_error(http::status::service_unavailable, "请求过多");
  } else if (!host_allowed(host_value, state.port, state.lan) || !peer_allowed(peer, state.lan)) {
    response = json_error(http::status::forbidden, kAddressRefused);
  } else if (fetch_site != request.end() && fetch_site->value() == "cross-site") {
    response = json_error(http::status::forbidden, "拒绝跨站请求");
  } else {
    asio::steady_timer deadline(co_await asio::this_coro::executor, state.request_deadline);
    // When the timer wins, the handler coroutine is cancelled where it stands.
    auto outcome = co_await (run_handler(context, router) ||
                             deadline.async_wait(asio::as_tuple(asio::use_awaitable)));
    if (outcome.index() == 0) {
      Handled& handled = std::get<0>(outcome);
      // The exception is rethrown only after the race has ended, so it leaves the guard instead of
      // being mistaken for a failed branch.
      if (handled.failure) std::rethrow_exception(handled.failure);
      response = std::move(handled.response);
    } else {
      response = json_error(http::status::request_timeout, "请求超时");
      // The handler was cut off where it stood, perhaps inside the request body.
      context.close_after_response();
    }
  }
  // The permit is released before the headers are added and the answer is written, so a slow
  // client does not hold a permit while it reads.
  permit.reset();
  add_security_headers(response.base());
  co_return response;
}

}  // namespace vantorine
