#pragma once

#include <string>
#include <string_view>

namespace vantorine::testing {

// The SHA-256 of `bytes` as 64 lower-case hexadecimal digits, as an update manifest and a plan
// name an installer.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantorine::testing
