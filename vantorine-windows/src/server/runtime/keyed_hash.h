#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace vantorine {

// Hashing for the login tables with a key drawn once per process, so that peers cannot choose
// keys that collide. Small tables (at most 64 peers, 16 sessions); speed hardly matters.
struct KeyedHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const;
  std::size_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
  std::size_t operator()(const boost::asio::ip::address& address) const;
};

}  // namespace vantorine
