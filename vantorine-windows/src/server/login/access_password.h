#pragma once

#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/random_source.h"

namespace vantorine {

inline constexpr std::string_view kAccessPasswordRuleText =
    "访问密码至少 6 个字符，最多 256 字节，且不能含空字符";
// A password whose bytes are not UTF-8 could never be typed at the login page: the browser sends
// text, and no text has those bytes.
inline constexpr std::string_view kAccessPasswordUtf8Text = "访问密码必须是有效的 UTF-8 文本";
inline constexpr std::string_view kRandomUnavailableText = "系统随机数不可用";

// The rule every access password meets: well-formed UTF-8 (else kAccessPasswordUtf8Text), then
// at most 256 bytes, at least 6 characters (Unicode scalar values), no NUL; every breach of these
// three gives the one rule text.
Status validate_access_password(std::string_view password);

// 64 lower-case hex digits from 32 random bytes (salts, session tokens, the server instance).
// Error: "系统随机数不可用".
Result<std::string> random_hex_token(platform::RandomSource& source);

// 24 lower-case hex digits from 12 random bytes. The random source is treated as always
// available: when it fails the process ends (std::abort), as no weaker password may be offered.
std::string random_password_hex(platform::RandomSource& source);

}  // namespace vantorine
