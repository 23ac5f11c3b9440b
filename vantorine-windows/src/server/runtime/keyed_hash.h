#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace vantorine {

// Hashing for the login tables with a key the server's start draws from its random source
// (host_server.cpp), so that peers cannot choose keys that collide. A table made without one
// (key 0) still works; it only lacks the secret key. Small tables (at most 64 peers, 16
// sessions); speed hardly matters.
struct KeyedHash {
  using is_transparent = void;
  std::uint64_t key = 0;
  std::size_t operator()(std::string_view text) const;
  std::size_t operator()(const std::string& text) const { return (*this)(std::string_view(text)); }
  std::size_t operator()(const boost::asio::ip::address& address) const;
};

}  // namespace vantorine
