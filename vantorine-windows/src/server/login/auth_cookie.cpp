#include "server/login/auth_cookie.h"

#include <vector>

#include "common/text_helpers.h"

namespace vantorine {

bool header_text_is_visible_ascii(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  return true;
}

std::string session_cookie_header(std::string_view token) {
  std::string header;
  // The 56 extra bytes cover the '=' and the 50-byte attribute text; a Max-Age of 28800 is eight
  // hours.
  header.reserve(kSessionCookieName.size() + token.size() + 56);
  header += kSessionCookieName;
  header += '=';
  header += token;
  header += "; HttpOnly; SameSite=Strict; Path=/; Max-Age=28800";
  return header;
}

std::optional<std::string> session_cookie(std::span<const std::string_view> cookie_headers) {
  // Every header is checked before any is parsed, so one bad header refuses the token even when
  // another header holds a good one.
  for (const std::string_view header : cookie_headers) {
    if (!header_text_is_visible_ascii(header)) return std::nullopt;
  }
  std::optional<std::string> found;
  for (const std::string_view header : cookie_headers) {
    std::size_t begin = 0;
    // `<=` lets a piece after a final ';', or an empty header, be read as an empty piece; it has
    // no '=' and is skipped. After the last piece, `begin` passes the size and the loop ends.
    while (begin <= header.size()) {
      std::size_t end = header.find(';', begin);
      if (end == std::string_view::npos) end = header.size();
      const std::string_view piece = trim_blanks(header.substr(begin, end - begin));
      begin = end + 1;
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) continue;
      // The name is compared exactly and case-sensitively, and values are not unquoted.
      if (piece.substr(0, equals) != kSessionCookieName) continue;
      if (found) return std::nullopt;
      const std::string_view value = piece.substr(equals + 1);
      if (value.size() != 64) return std::nullopt;
      for (const char c : value) {
        if (hex_digit_value(c) < 0) return std::nullopt;
      }
      found.emplace(value);
    }
  }
  return found;
}

std::optional<std::string> session_cookie(const boost::beast::http::fields& headers) {
  std::vector<std::string_view> values;
  const auto range = headers.equal_range(boost::beast::http::field::cookie);
  for (auto field = range.first; field != range.second; ++field) {
    values.emplace_back(field->value().data(), field->value().size());
  }
  return session_cookie(values);
}

bool check_origin(const boost::beast::http::fields& headers) {
  const auto host = headers.find(boost::beast::http::field::host);
  const auto origin = headers.find(boost::beast::http::field::origin);
  if (host == headers.end() || origin == headers.end()) return false;
  const std::string_view host_value(host->value().data(), host->value().size());
  const std::string_view origin_value(origin->value().data(), origin->value().size());
  if (!header_text_is_visible_ascii(host_value) || !header_text_is_visible_ascii(origin_value)) {
    return false;
  }
  constexpr std::string_view kScheme = "http://";
  return origin_value.size() == kScheme.size() + host_value.size() &&
         origin_value.starts_with(kScheme) && origin_value.substr(kScheme.size()) == host_value;
}

}  // namespace vantorine
