#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace vantorine {

// Hashing for the maps whose keys a peer chooses (peer addresses, session tokens): the hash is
// keyed with a random value drawn once per process, so a peer cannot predict bucket collisions.
// Both maps are small (64 peers, 16 sessions at most), so this is defence in depth rather than
// a strong guarantee; it is not a cryptographic MAC.
std::uint64_t keyed_hash_bytes(const void* data, std::size_t size);

struct KeyedStringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return static_cast<std::size_t>(keyed_hash_bytes(text.data(), text.size()));
  }
};

struct KeyedIpHash {
  std::size_t operator()(const boost::asio::ip::address& ip) const;
};

}  // namespace vantorine
