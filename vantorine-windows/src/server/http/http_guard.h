#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/status.hpp>

#include "server/http/request_context.h"

namespace vantorine {

class Router;

// The JSON error reply {"error": message} with content type "application/json".
HttpResponse json_error(http::status status, std::string_view message);

// Inserts the six security headers, replacing any value of the same name. Every response that
// leaves the server carries them; the WebSocket upgrade adds them to its 101 itself.
void add_security_headers(http::fields& fields);

// The address test of LAN mode: loopback, private, link-local and shared (CGNAT) IPv4 ranges,
// and ::1, fc00::/7, fe80::/10. IPv4-mapped IPv6 addresses count as other addresses.
bool is_allowed_lan_address(const boost::asio::ip::address& address);

// The Host rule: "localhost:<port>" (ASCII case-insensitive) or an IP socket address with the
// bound port whose address is loopback (or, with LAN access, an allowed LAN address).
bool host_allowed(std::optional<std::string_view> host, std::uint16_t port, bool lan);

// The peer rule: a known loopback peer (or, with LAN access, an allowed LAN address).
bool peer_allowed(const std::optional<boost::asio::ip::address>& peer, bool lan);

// The one middleware around the whole router: request permit (503), Host and peer rules (403),
// cross-site refusal (403), the handler's deadline (408, and the connection closes), and the
// security headers on whatever comes out.
boost::asio::awaitable<HttpResponse> http_guard(RequestContext& context, const Router& router);

}  // namespace vantorine
