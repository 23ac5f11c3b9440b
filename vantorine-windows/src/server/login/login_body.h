#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/secret_string.h"

namespace vantorine {

// The body of POST "/api/login": a JSON object with exactly one member, "password", a string.
// Its refusals come before the login handler's own rules, as plain text with these statuses.
inline constexpr std::size_t kLoginBodyLimit = 2 * 1024 * 1024;

struct PlainRefusal {
  unsigned status;
  std::string text;
};

// application/json, with parameters or not, or any application/...+json type; case-insensitive
// in type and subtype. A missing header (nullopt) or a value with bytes outside visible ASCII
// fails.
bool is_json_content_type(std::optional<std::string_view> content_type);

// 415 "Expected request with `Content-Type: application/json`".
PlainRefusal json_content_type_refusal();
// 413 "Failed to buffer the request body: length limit exceeded".
PlainRefusal body_too_large_refusal();
// 400 "Failed to buffer the request body: {transport error}".
PlainRefusal body_read_refusal(std::string_view transport_error);

// Reads the password from a body that passed the checks above: 400 "Failed to parse the
// request body as JSON: ..." for text that is not well-formed JSON, 422 "Failed to deserialize
// the JSON body into the target type: ..." for JSON that is not that object (another type, a
// missing, repeated or unknown member, a password that is not a string). Every copy the reader
// makes is wiped before it is freed; the body itself is the caller's to wipe.
std::variant<SecretString, PlainRefusal> read_login_password(std::string_view body);

}  // namespace vantorine
