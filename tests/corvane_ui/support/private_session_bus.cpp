/*
 * Starts a private dbus-daemon from a session configuration written into folder. Its listen
 * element makes the daemon create its socket in that folder, and its default policy lets any
 * connection own any name and send to any destination. The daemon runs with --nofork, and the bus
 * address is taken from the first line it prints.
 */
#include "support/private_session_bus.h"

#include <fstream>

namespace corvane::testing {

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const auto config = folder / "session.conf";
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:dir="
                        << folder.string()
                        << "</listen>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  auto bus = std::unique_ptr<PrivateSessionBus>(new PrivateSessionBus);
  bus->daemon_ = std::make_unique<vantorine::testing::ChildProcess>(
      "/usr/bin/dbus-daemon",
      std::vector<std::string>{"--config-file=" + config.string(), "--nofork", "--print-address",
                               "--syslog-only"});
  if (!bus->daemon_->started()) return nullptr;
  const auto address = bus->daemon_->read_line(std::chrono::seconds(10));
  // No line within ten seconds, or an empty one, counts as a failed start; returning nullptr drops
  // bus and daemon_ with it.
  if (!address || address->empty()) return nullptr;
  bus->address_ = *address;
  return bus;
}

}  // namespace corvane::testing
