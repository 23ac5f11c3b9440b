/*
 * Hashes strings and IP addresses under a per-server key, starting from the key mixed with the
 * input's length and feeding each byte through the splitmix64 finaliser.
 */
#include "server/runtime/keyed_hash.h"

namespace vantorine {
namespace {

// splitmix64's finaliser mixes every input bit into every output bit.
std::uint64_t mix(std::uint64_t value) {
  value ^= value >> 30;
  value *= 0xbf58476d1ce4e5b9ULL;
  value ^= value >> 27;
  value *= 0x94d049bb133111ebULL;
  return value ^ (value >> 31);
}

// The length is mixed in first, so an empty input and a single zero byte start from different
// states; each byte is then xored into the state and remixed.
std::size_t keyed(std::uint64_t key, const std::uint8_t* data, std::size_t size) {
  std::uint64_t state = mix(key ^ size);
  for (std::size_t index = 0; index < size; ++index) state = mix(state ^ data[index]);
  return static_cast<std::size_t>(state);
}

}  // namespace

std::size_t KeyedHash::operator()(std::string_view text) const {
  return keyed(key, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// IPv4 hashes its 4 bytes and IPv6 its 16; the IPv6 result is also xored with a constant.
std::size_t KeyedHash::operator()(const boost::asio::ip::address& address) const {
  if (address.is_v4()) {
    auto bytes = address.to_v4().to_bytes();
    return keyed(key, bytes.data(), bytes.size());
  }
  auto bytes = address.to_v6().to_bytes();
  return keyed(key, bytes.data(), bytes.size()) ^ 0x6;
}

}  // namespace vantorine
