#pragma once

#include <memory>
#include <variant>

#include "platform/clock.h"
#include "updater/available_update.h"

namespace corvane {

// The sending end of the command channel, held by the window's service. The channel is
// unbounded and first in first out, so a send never blocks. Destroying the sender closes the
// channel; the worker notices at its next wait, also in the middle of a six-hour wait.
class UpdateCommandSender {
 public:
  virtual ~UpdateCommandSender() = default;
  // False when the receiving end is gone (the worker has ended); the command is dropped.
  virtual bool send(UpdateCommand command) = 0;
};

struct ChannelClosed {};
struct WaitTimedOut {};
using ReceivedCommand = std::variant<UpdateCommand, WaitTimedOut, ChannelClosed>;

// The receiving end, held by the worker alone. Commands already queued are handed out before a
// closed channel is reported.
class UpdateCommandReceiver {
 public:
  virtual ~UpdateCommandReceiver() = default;
  // Waits until a command arrives, the channel is closed, or the clock reaches `deadline`.
  virtual ReceivedCommand receive_until(vantorine::platform::MonoTime deadline) = 0;
};

struct UpdateChannel {
  std::unique_ptr<UpdateCommandSender> sender;
  std::unique_ptr<UpdateCommandReceiver> receiver;
};

// A channel whose deadlines are read on `clock`, which must outlive both ends. The wait itself
// sleeps for the time left on that clock, so with a clock that a test moves by hand only a
// command or the closing ends a wait: tests of the six-hour period script the receiver instead.
UpdateChannel make_update_channel(const vantorine::platform::Clock& clock);

}  // namespace corvane
