#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vantorine {

using PasswordDigest = std::array<std::uint8_t, 32>;

// SHA-256 over the bytes of the salt text (its 64 hex characters as they are, not decoded)
// followed by the bytes of the password. One round on purpose: the check runs under the auth
// mutex on every login.
PasswordDigest salted_password_digest(std::string_view salt, std::string_view password);

// Compares all 32 bytes without branching on them and without stopping at the first
// difference, so the answer's timing does not tell how much of a guess matched.
bool digests_equal_constant_time(const PasswordDigest& a, const PasswordDigest& b);

// Whether the candidate is the password behind `stored`. The computed digest is wiped.
bool verify_password(std::string_view salt, const PasswordDigest& stored,
                     std::string_view candidate);

}  // namespace vantorine
