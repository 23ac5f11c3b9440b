/*
 * Screens the login request before the login rules run. The Content-Type check accepts
 * application/json or an application/...+json type. Three helpers build the plain-text refusals
 * for a wrong type, an oversized body and a failed read. read_login_password turns the body into
 * the password or a refusal in fixed steps: parse, then treat the root as an object, then take the
 * required string member, then finish, which catches leftover members. Any failure after a
 * successful parse becomes a 422.
 */
#include "server/login/login_body.h"

#include <algorithm>
#include <cctype>

#include "common/json_fields.h"
#include "common/json_reader.h"
#include "common/text_helpers.h"

namespace vantorine {
namespace {

// A token needs at least one character, and each character must be a letter, a digit or one of the
// listed specials, so an empty type or subtype (for example "application/") fails.
bool is_token(std::string_view text) {
  constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
           kSpecials.find(c) != std::string_view::npos;
  });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  for (const char c : *content_type) {
    const auto byte = static_cast<unsigned char>(c);
    // Tab is the only control byte let through. Any other byte below 0x20, DEL or any non-ASCII
    // byte refuses the whole header before any splitting.
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
  }
  // Parameters after the first ';' are dropped and the rest is trimmed, so " Application/JSON ;
  // charset=utf-8" gives the essence "Application/JSON", which passes.
  const std::string_view essence = trim_blanks(content_type->substr(0, content_type->find(';')));
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view type = essence.substr(0, slash);
  const std::string_view full_subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(full_subtype)) return false;
  if (!equals_ignoring_case(type, "application")) return false;
  // With no '+', substr(0, npos) keeps the whole subtype and the suffix stays empty.
  // "vnd.api+json" splits into "vnd.api" and "json", and matches on the suffix.
  const std::size_t plus = full_subtype.find('+');
  const std::string_view subtype = full_subtype.substr(0, plus);
  const std::string_view suffix =
      plus == std::string_view::npos ? std::string_view() : full_subtype.substr(plus + 1);
  return equals_ignoring_case(subtype, "json") || equals_ignoring_case(suffix, "json");
}

PlainRefusal json_content_type_refusal() {
  return {415, "Expected request with `Content-Type: application/json`"};
}

PlainRefusal body_too_large_refusal() {
  return {413, "Failed to buffer the request body: length limit exceeded"};
}

PlainRefusal body_read_refusal(std::string_view transport_error) {
  return {400, "Failed to buffer the request body: " + std::string(transport_error)};
}

std::variant<SecretString, PlainRefusal> read_login_password(std::string_view body) {
  const auto not_a_login = [](const Error& error) {
    return PlainRefusal{422,
                        "Failed to deserialize the JSON body into the target type: " + error.text};
  };
  bool duplicate = false;
  Result<JsonDocument> document = JsonDocument::parse(body, &duplicate);
  if (!document) {
    // A repeated member also makes the parse fail, but it is reported as a 422 shape error, not as
    // malformed JSON (400).
    if (duplicate) return not_a_login(document.error());
    return PlainRefusal{400, "Failed to parse the request body as JSON: " + document.error_text()};
  }
  Result<JsonFields> fields = JsonFields::of(document->root(), "struct Login");
  if (!fields) return not_a_login(fields.error());
  Result<const JsonValue*> member = fields->required("password");
  if (!member) return not_a_login(member.error());
  Result<std::string_view> password = json_string(**member);
  if (!password) return not_a_login(password.error());
  // finish runs only after the password has been found and is a string, so a body with an unknown
  // member and no password is reported as missing the password.
  if (Status done = fields->finish(); !done) return not_a_login(done.error());
  return SecretString(*password);
}

}  // namespace vantorine
