#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace corvane {

// Owners of sd-bus objects. A connection is flushed before it is closed, so that replies and
// signals already queued still leave; an sd-bus connection belongs to one thread at a time.
struct SdBusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct SdBusSlotReleaser {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
struct SdBusMessageReleaser {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

using SdBus = std::unique_ptr<sd_bus, SdBusCloser>;
using SdBusSlot = std::unique_ptr<sd_bus_slot, SdBusSlotReleaser>;
using SdBusMessage = std::unique_ptr<sd_bus_message, SdBusMessageReleaser>;

}  // namespace corvane
