#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vantorine::platform {

// One IPv4 address, most significant byte first (so that comparing two arrays compares the
// addresses numerically).
using Ipv4Address = std::array<std::uint8_t, 4>;

// The IPv4 unicast addresses under which this machine can be reached on its local networks.
//
// `ipv4_addresses` lists the address of every network adapter that is up and running and is not
// a loopback adapter, in the system's order, duplicates included (two adapters may carry one
// address). An empty list means either that there is no such adapter or that the system could
// not list them; callers then show no LAN address, which is not an error for them. Safe to call
// from any thread; every call asks the system again.
class AdapterAddressSource {
 public:
  virtual ~AdapterAddressSource() = default;
  virtual std::vector<Ipv4Address> ipv4_addresses() = 0;
};

// The machine's own adapters (getifaddrs on Linux; GetAdaptersAddresses on Windows, where
// "up" is the operational status and the software loopback adapter is left out).
AdapterAddressSource& system_adapter_addresses();

}  // namespace vantorine::platform
