#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace vantorine {

// The login session cookie. No Secure attribute: the host speaks plain HTTP.
inline constexpr std::string_view kSessionCookieName = "vantorine_session";
inline constexpr std::string_view kClearedSessionCookie =
    "vantorine_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0";

// "vantorine_session={token}; HttpOnly; SameSite=Strict; Path=/; Max-Age=28800".
std::string session_cookie_header(std::string_view token);

// The session token a request carries in its "cookie" headers (given in order), or none:
// - any header with a byte outside 0x20..0x7E and tab: none at once;
// - pieces split at ';', trimmed, split at the first '='; pieces without '=' are skipped;
// - a second piece named "vantorine_session" (in any header): none (two count as none);
// - a value that is not exactly 64 hex digits (either case): none.
// Upper-case hex passes here but never names a session: tokens are lower case.
std::optional<std::string> session_cookie(std::span<const std::string_view> cookie_headers);
std::optional<std::string> session_cookie(const boost::beast::http::fields& headers);

// True when the "host" and "origin" headers are both present, made only of visible ASCII and
// tabs, and the origin is "http://" followed by the host byte for byte (no case folding).
bool check_origin(const boost::beast::http::fields& headers);

// Visible ASCII (0x20..0x7E) and tab only: the bytes a header value may hold to be read as
// text here.
bool header_text_is_visible_ascii(std::string_view value);

}  // namespace vantorine
