#include "updater/update_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <optional>
#include <string>
#include <vector>

#include "updater/unicode_text.h"
#include "updater/update_host.h"

namespace corvane {
namespace {

char lower_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = lower_ascii(c);
  return lowered;
}

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Characters RFC 3986 allows as they are after the host (besides "%XX").
bool allowed_after_host(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

void append_percent_encoded(std::string& out, char c) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// The text as a WHATWG parser starts with it: ends trimmed (control characters and spaces), tab
// and line breaks dropped.
std::string whatwg_cleaned(std::string_view url) {
  while (!url.empty() && static_cast<unsigned char>(url.front()) <= 0x20) url.remove_prefix(1);
  while (!url.empty() && static_cast<unsigned char>(url.back()) <= 0x20) url.remove_suffix(1);
  std::string text;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }
  return text;
}

// Where the authority of a cleaned https text begins: after the scheme's colon and any run of
// slashes and backslashes. Absent for any other scheme.
std::optional<std::size_t> https_authority_start(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos || lower_ascii(text.substr(0, colon)) != "https") {
    return std::nullopt;
  }
  std::size_t at = colon + 1;
  while (at < text.size() && (text[at] == '/' || text[at] == '\\')) ++at;
  return at;
}

// Where the authority that begins at `start` ends: at the first "/", "\", "?" or "#".
std::size_t https_authority_end(const std::string& text, std::size_t start) {
  const std::size_t end = text.find_first_of("/\\?#", start);
  return end == std::string::npos ? text.size() : end;
}

// The cleaned text in a form Boost.URL accepts: the https authority's slashes and the
// backslashes before the query made "/", and what WHATWG percent-encodes after the host
// percent-encoded. Nothing here can turn a refused address into one that passes: the verdict
// still comes from the parsed parts and the white space rule on the original text.
std::string whatwg_prepared(const std::string& text) {
  const std::optional<std::size_t> authority = https_authority_start(text);
  if (!authority) return text;

  std::string prepared = text.substr(0, text.find(':') + 1) + "//";
  std::size_t at = *authority;
  bool in_query = false;
  bool in_fragment = false;
  bool in_authority = true;
  for (; at < text.size(); ++at) {
    char c = text[at];
    if (!in_query && !in_fragment && c == '\\') c = '/';
    if (c == '#' && !in_fragment) {
      in_fragment = true;
      in_authority = false;
      prepared += c;
      continue;
    }
    if (c == '?' && !in_query && !in_fragment) {
      in_query = true;
      in_authority = false;
      prepared += c;
      continue;
    }
    if (in_authority && c == '/') in_authority = false;
    if (in_authority) {
      prepared += c;
    } else if (c == '%' && at + 2 < text.size() && is_hex(text[at + 1]) && is_hex(text[at + 2])) {
      prepared += c;
    } else if (c != '%' && allowed_after_host(c)) {
      prepared += c;
    } else {
      append_percent_encoded(prepared, c);
    }
  }
  return prepared;
}

// One path segment or query byte as WHATWG serialises it: the bytes of its percent-encode set
// as "%XX", every other byte as it is (a "%" that starts no escape included).
bool in_path_encode_set(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7F ||
         std::string_view("\"#<>?`{}").find(c) != std::string_view::npos;
}
bool in_special_query_encode_set(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte <= 0x20 || byte >= 0x7F ||
         std::string_view("\"#<>'").find(c) != std::string_view::npos;
}

bool is_single_dot(std::string_view segment) {
  return segment == "." || lower_ascii(segment) == "%2e";
}
bool is_double_dot(std::string_view segment) {
  const std::string lowered = lower_ascii(segment);
  return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

// The path and query of an https address as the WHATWG URL serialiser writes them, from the
// cleaned text after the authority: "/" and "\" separate segments, "." and ".." segments are
// resolved, the encode sets applied, the fragment left out.
std::string whatwg_path_and_query(std::string_view rest) {
  const std::size_t fragment = rest.find('#');
  if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  const std::size_t question = rest.find('?');
  std::string_view path = rest.substr(0, question);
  if (!path.empty()) path.remove_prefix(1);  // the separator that ended the authority

  std::vector<std::string> segments;
  for (;;) {
    const std::size_t end = path.find_first_of("/\\");
    const std::string_view segment = path.substr(0, end);
    const bool last = end == std::string_view::npos;
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      for (const char c : segment) {
        if (in_path_encode_set(c)) {
          append_percent_encoded(encoded, c);
        } else {
          encoded += c;
        }
      }
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    path.remove_prefix(end + 1);
  }
  std::string serialised;
  for (const std::string& segment : segments) serialised += "/" + segment;
  if (question != std::string_view::npos) {
    serialised += '?';
    for (const char c : rest.substr(question + 1)) {
      if (in_special_query_encode_set(c)) {
        append_percent_encoded(serialised, c);
      } else {
        serialised += c;
      }
    }
  }
  return serialised;
}

// WHATWG's forbidden domain code points, which make a host (after decoding) a parse failure.
bool has_forbidden_host_character(std::string_view host) {
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return true;
    if (std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

vantorine::Result<std::string> checked_update_url_on(std::string_view url, std::string_view host) {
  const vantorine::Error invalid = vantorine::make_error("更新地址无效");
  const vantorine::Error refused =
      vantorine::make_error("更新地址必须是 " + std::string(host) + " 的 HTTPS 地址 (443)");

  const std::string cleaned = whatwg_cleaned(url);
  const std::string prepared = whatwg_prepared(cleaned);
  auto parsed = boost::urls::parse_uri(prepared);
  if (!parsed) return invalid;
  const boost::urls::url_view& address = *parsed;

  const bool https = lower_ascii(address.scheme()) == "https";
  std::string decoded_host;
  if (address.host_type() == boost::urls::host_type::name ||
      address.host_type() == boost::urls::host_type::ipv4) {
    decoded_host = lower_ascii(address.host());
    if (https && (decoded_host.empty() || has_forbidden_host_character(decoded_host))) {
      return invalid;
    }
  }
  if (address.has_port() && !address.port().empty()) {
    std::string_view digits = address.port();
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535) return invalid;
    if (digits != "443") return refused;
  }
  if (!https) return refused;
  if (decoded_host != lower_ascii(host)) return refused;
  if (address.has_userinfo() && (!address.user().empty() || !address.password().empty())) {
    return refused;
  }
  if (address.has_fragment()) return refused;
  if (has_unicode_white_space(url)) return refused;

  // The address as it was read: the client gets this text, never the original, whose reading
  // by the client could differ (a backslash, an empty user name, a port written "0443").
  const std::size_t authority = *https_authority_start(cleaned);
  return "https://" + decoded_host +
         whatwg_path_and_query(
             std::string_view(cleaned).substr(https_authority_end(cleaned, authority)));
}

vantorine::Status check_update_url_on(std::string_view url, std::string_view host) {
  auto checked = checked_update_url_on(url, host);
  if (!checked) return checked.error();
  return {};
}

vantorine::Result<std::string> checked_update_url(std::string_view url) {
  return checked_update_url_on(url, update_host());
}

vantorine::Status check_update_url(std::string_view url) {
  return check_update_url_on(url, update_host());
}

}  // namespace corvane
