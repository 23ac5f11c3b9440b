#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "server/login/password_digest.h"

namespace vantorine {

using PasswordDigest = std::array<std::uint8_t, 32>;

// Compares all 32 bytes without branching on them and without stopping at the first
// difference, so the answer's timing does not tell how much of a guess matched.
bool digests_equal_constant_time(const PasswordDigest& a, const PasswordDigest& b);

// Whether the candidate is the password behind `stored`: one SHA-256 over the salt text and
// the candidate (salted_password_digest), compared in constant time. The computed digest is
// wiped.
bool verify_password(std::string_view salt, const PasswordDigest& stored,
                     std::string_view candidate);

}  // namespace vantorine
