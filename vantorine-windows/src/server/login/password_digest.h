#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vantorine {

// SHA-256 over the bytes of `salt` (the 64-character text, not decoded) followed by the bytes
// of `password`: the check material of the access password.
std::array<std::uint8_t, 32> salted_password_digest(std::string_view salt,
                                                    std::string_view password);

}  // namespace vantorine
