/*
 * Hashes bytes under a per-process random key, for maps whose keys a peer chooses. Starting from
 * the key, it runs an xor-and-multiply step over every byte, then folds in the length and mixes
 * the result. IP addresses are hashed through their raw bytes.
 */
#include "server/keyed_hash.h"

#include <random>

namespace vantorine {
namespace {

std::uint64_t process_key() {
  // Drawn on first use only, since a function-local static is initialised once even across
  // threads. It is made from two draws, with the first shifted into the high half.
  static const std::uint64_t key = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return key;
}

std::uint64_t mix(std::uint64_t x) {  // splitmix64's finaliser
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

std::uint64_t keyed_hash_bytes(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  std::uint64_t h = process_key() ^ 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < size; ++i) {
    h = (h ^ bytes[i]) * 0x100000001b3ULL;
  }
  return mix(h ^ size);
}

std::size_t KeyedIpHash::operator()(const boost::asio::ip::address& ip) const {
  if (ip.is_v4()) {
    const auto bytes = ip.to_v4().to_bytes();
    return static_cast<std::size_t>(keyed_hash_bytes(bytes.data(), bytes.size()));
  }
  const auto bytes = ip.to_v6().to_bytes();
  // The scope id tells two link-local peers apart as the address type does.
  const auto scope = ip.to_v6().scope_id();
  return static_cast<std::size_t>(keyed_hash_bytes(bytes.data(), bytes.size()) ^ mix(scope));
}

}  // namespace vantorine
