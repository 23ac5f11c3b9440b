/*
 * Tests the cookie helpers. session_cookie picks the session token out of one or more Cookie
 * header values. session_cookie_header and kClearedSessionCookie give the exact Set-Cookie texts,
 * and check_origin compares the Origin header with the Host header. A token counts only as exactly
 * 64 hex digits of either case, appearing once across all headers. Any malformed part of any
 * header, even another cookie with non-ASCII or control bytes, makes the whole set give no token.
 */
#include "server/login/auth_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorine {
namespace {

// Exactly 64 lowercase hex digits, the length session_cookie accepts; one digit fewer or more is
// refused.
const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

std::optional<std::string> parse(std::vector<std::string> headers) {
  // The views borrow from the by-value copy of the headers, which lives until session_cookie
  // returns.
  std::vector<std::string_view> views(headers.begin(), headers.end());
  return session_cookie(views);
}

TEST(SessionCookie, FindsTheOneSessionCookie) {
  const std::string upper = "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF";
  struct Case {
    std::vector<std::string> headers;
    std::optional<std::string> token;
  };
  // Each case lists the Cookie header values of one request and the token expected back, or none.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"vantorine_session=" + kToken}, kToken},
      {{"a=1; vantorine_session=" + kToken + "; b=2"}, kToken},
      {{" \tvantorine_session=" + kToken + " \t;"}, kToken},
      {{"a=1", "flag; vantorine_session=" + kToken}, kToken},
      {{"vantorine_session=" + upper}, upper},
      // Refusals: none is returned for every one of these forms.
      {{"vantorine_session=" + kToken.substr(1)}, std::nullopt},
      {{"vantorine_session=" + kToken + "0"}, std::nullopt},
      {{"vantorine_session=" + kToken.substr(1) + "g"}, std::nullopt},
      {{"vantorine_session=" + kToken + "; vantorine_session=" + kToken}, std::nullopt},
      {{"vantorine_session=" + kToken, "vantorine_session=" + kToken}, std::nullopt},
      {{"vantorine_session=bad; vantorine_session=" + kToken}, std::nullopt},
      {{"vantorine_session=" + kToken, "x=\xC3\xA9"}, std::nullopt},
      {{"vantorine_session=" + kToken + "; x=\x01"}, std::nullopt},
      {{"vantorine_session =" + kToken}, std::nullopt},
      {{"Vantorine_session=" + kToken}, std::nullopt},
      {{"vantorine_session=\"" + kToken.substr(2) + "\""}, std::nullopt},
      {{"vantorine_session"}, std::nullopt},
      {{"vantorine_session="}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets around each header show in a failure message where one value ends and the next
    // begins.
    for (const auto& h : c.headers) shown += "[" + h + "]";
    EXPECT_EQ(parse(c.headers), c.token) << shown;
  }
}

TEST(SessionCookie, HeaderTextsAreExact) {
  EXPECT_EQ(session_cookie_header(kToken),
            "vantorine_session=" + kToken + "; HttpOnly; SameSite=Strict; Path=/; Max-Age=28800");
  EXPECT_EQ(kClearedSessionCookie,
            "vantorine_session=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0");
}

TEST(CheckOrigin, OriginMustBeHttpAndTheHostByteForByte) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    bool accepted;
  };
  const Case cases[] = {
      {"127.0.0.1:8787", "http://127.0.0.1:8787", true},
      {"localhost:8787", "http://localhost:8787", true},
      {"localhost:8787", "http://127.0.0.1:8787", false},
      {"localhost:8787", "http://LOCALHOST:8787", false},
      {"localhost:8787", "https://localhost:8787", false},
      {"localhost:8787", "http://localhost:8787/", false},
      {"localhost:8787", std::nullopt, false},
      {std::nullopt, "http://", false},
      {"h\xC3\xA9:1", "http://h\xC3\xA9:1", false},
      {"", "http://", true},
  };
  for (const Case& c : cases) {
    boost::beast::http::fields headers;
    // Only the headers a case supplies are set, so a missing one is absent rather than empty.
    if (c.host) headers.set(boost::beast::http::field::host, *c.host);
    if (c.origin) headers.set(boost::beast::http::field::origin, *c.origin);
    EXPECT_EQ(check_origin(headers), c.accepted)
        << c.host.value_or("(none)") << " / " << c.origin.value_or("(none)");
  }
}

TEST(SessionCookie, ReadsEveryCookieHeaderOfARequest) {
  boost::beast::http::fields headers;
  headers.insert(boost::beast::http::field::cookie, "a=1");
  headers.insert(boost::beast::http::field::cookie, "vantorine_session=" + kToken);
  EXPECT_EQ(session_cookie(headers), kToken);
  // Several Cookie fields of one request are read together, so a second copy of the token in
  // another field counts as a duplicate and nothing is returned.
  headers.insert(boost::beast::http::field::cookie, "vantorine_session=" + kToken);
  EXPECT_EQ(session_cookie(headers), std::nullopt);
}

}  // namespace
}  // namespace vantorine
