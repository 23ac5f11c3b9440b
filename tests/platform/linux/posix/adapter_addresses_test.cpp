// The machine's adapter list against what `ip` reports for the same machine: every IPv4 address
// of an interface that is up with its link running, and no loopback address.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "platform/adapter_addresses.h"

namespace vantorine::platform {
namespace {

std::optional<std::string> output_of(const char* command) {
  FILE* pipe = popen(command, "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  if (pclose(pipe) != 0) return std::nullopt;
  return text;
}

std::string dotted(const Ipv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

TEST(SystemAdapterAddresses, ListsTheRunningNonLoopbackAddressesThatIpShows) {
  const auto links = output_of("ip -o link show up 2>/dev/null");
  const auto addresses = output_of("ip -o -4 addr show up 2>/dev/null");
  if (!links || !addresses) GTEST_SKIP() << "no ip command";

  // Interfaces whose link runs and that are no loopback ("2: eth0: <...,UP,LOWER_UP> ...").
  std::set<std::string> running;
  std::istringstream link_lines(*links);
  for (std::string line; std::getline(link_lines, line);) {
    std::istringstream fields(line);
    std::string index, name, flags;
    fields >> index >> name >> flags;
    if (!name.empty() && name.back() == ':') name.pop_back();
    if (const auto at = name.find('@'); at != std::string::npos) name.resize(at);
    if (flags.find("LOWER_UP") != std::string::npos &&
        flags.find("LOOPBACK") == std::string::npos) {
      running.insert(name);
    }
  }
  // "2: eth0    inet 192.0.2.2/24 ..."
  std::multiset<std::string> expected;
  std::istringstream address_lines(*addresses);
  for (std::string line; std::getline(address_lines, line);) {
    std::istringstream fields(line);
    std::string index, name, family, address;
    fields >> index >> name >> family >> address;
    if (running.count(name) == 0) continue;
    expected.insert(address.substr(0, address.find('/')));
  }

  std::multiset<std::string> listed;
  for (const Ipv4Address& address : system_adapter_addresses().ipv4_addresses()) {
    EXPECT_NE(address[0], 127) << dotted(address);
    listed.insert(dotted(address));
  }
  EXPECT_EQ(listed, expected);
}

}  // namespace
}  // namespace vantorine::platform
