#include <winsock2.h>
#include <ws2tcpip.h>

// Needs the socket headers first.
#include <iphlpapi.h>

#include <cstring>
#include <memory>

#include "platform/adapter_addresses.h"

namespace vantorine::platform {
namespace {

constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                         GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_FRIENDLY_NAME;
// The list can grow between asking for its size and reading it (an adapter coming up); a few
// more tries with the larger size cover that, an endless race gives the empty list.
constexpr int kAttempts = 3;

class WindowsAdapterAddresses final : public AdapterAddressSource {
 public:
  std::vector<Ipv4Address> ipv4_addresses() override {
    ULONG size = 0;
    if (::GetAdaptersAddresses(AF_INET, kFlags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW ||
        size == 0) {
      return {};
    }
    std::unique_ptr<std::uint8_t[]> buffer;
    for (int attempt = 0;; ++attempt) {
      // Room for the largest member, so the system's structures are suitably aligned.
      buffer = std::make_unique<std::uint8_t[]>(size + sizeof(ULONGLONG));
      const ULONG result = ::GetAdaptersAddresses(
          AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
      if (result == NO_ERROR) break;
      if (result != ERROR_BUFFER_OVERFLOW || attempt + 1 == kAttempts) return {};
    }
    std::vector<Ipv4Address> addresses;
    for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get());
         adapter != nullptr; adapter = adapter->Next) {
      if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) {
        continue;
      }
      for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
           unicast != nullptr; unicast = unicast->Next) {
        const SOCKADDR* socket_address = unicast->Address.lpSockaddr;
        if (socket_address == nullptr || socket_address->sa_family != AF_INET) continue;
        sockaddr_in address;
        std::memcpy(&address, socket_address, sizeof address);
        Ipv4Address bytes;
        std::memcpy(bytes.data(), &address.sin_addr.s_addr, bytes.size());  // network order
        addresses.push_back(bytes);
      }
    }
    return addresses;
  }
};

}  // namespace

AdapterAddressSource& system_adapter_addresses() {
  static WindowsAdapterAddresses source;
  return source;
}

}  // namespace vantorine::platform
