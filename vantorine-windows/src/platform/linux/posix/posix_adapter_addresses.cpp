#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/adapter_addresses.h"

namespace vantorine::platform {
namespace {

class PosixAdapterAddresses final : public AdapterAddressSource {
 public:
  std::vector<Ipv4Address> ipv4_addresses() override {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::vector<Ipv4Address> addresses;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
      // An adapter that is administratively up but has no carrier is not "up" for a viewer.
      const unsigned flags = entry->ifa_flags;
      if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
      if ((flags & IFF_UP) == 0 || (flags & IFF_RUNNING) == 0 || (flags & IFF_LOOPBACK) != 0) {
        continue;
      }
      sockaddr_in address;
      std::memcpy(&address, entry->ifa_addr, sizeof address);
      Ipv4Address bytes;
      std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());  // network order
      addresses.push_back(bytes);
    }
    freeifaddrs(list);
    return addresses;
  }
};

}  // namespace

AdapterAddressSource& system_adapter_addresses() {
  static PosixAdapterAddresses source;
  return source;
}

}  // namespace vantorine::platform
