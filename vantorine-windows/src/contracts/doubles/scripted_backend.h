#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "contracts/desktop_backend.h"
#include "platform/clock.h"

namespace vantorine::platform {

// A desktop backend that answers from a script and records every request, for the server's
// black-box tests and the test host.
//
// Replies are scripted per request "type" (the "type" member of the request's JSON object; ""
// when the text is not such an object). Each type has a queue of steps: a request takes the
// front step, and the last step stays and answers every later request of that type. A type
// without a script answers the JSON text {} at once.
//
// Every request is logged with the clock's monotonic time at which it arrived, before any
// scripted delay. Safe to call from any thread; requests are served one at a time, like the
// real backend (whose lifecycle mutex serialises them), so a delayed reply holds up the next.
class ScriptedBackend final : public DesktopBackend {
 public:
  struct Step {
    enum class Kind { reply, error, exception };
    Kind kind = Kind::reply;
    std::vector<std::uint8_t> bytes;  // the reply
    std::string text;                 // the error text, or the exception's message
    std::chrono::milliseconds delay{0};

    static Step reply(std::string_view text, std::chrono::milliseconds delay = {});
    static Step reply_bytes(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay = {});
    static Step error(std::string text, std::chrono::milliseconds delay = {});
    static Step exception(std::string message, std::chrono::milliseconds delay = {});
  };

  struct LoggedRequest {
    std::string type;
    std::string text;
    MonoTime at;
  };

  explicit ScriptedBackend(Clock& clock = system_clock());

  // Builds a backend from a JSON script:
  //   {"formats": ["jpeg", "hevc-fmp4"],
  //    "replies": {"<type>": [step, ...], ...}}
  // where a step is one of {"json": <any JSON value, sent as its compact text>},
  // {"text": "<reply text>"}, {"hex": "<reply bytes in hex>"}, {"error": "<text>"} or
  // {"throw": "<message>"}, each with an optional "delayMs". Error: what is wrong with it.
  static Result<std::shared_ptr<ScriptedBackend>> from_json_script(std::string_view script,
                                                                   Clock& clock = system_clock());

  Result<std::vector<std::uint8_t>> handle_desktop_request(std::string_view request) override;
  std::vector<std::string> supported_formats() override;

  // Appends steps to the queue of `type`.
  void script(const std::string& type, Step step);
  // Drops the queue of `type` (it answers {} again).
  void clear_script(const std::string& type);
  void set_supported_formats(std::vector<std::string> formats);

  std::vector<LoggedRequest> requests() const;
  std::vector<std::string> request_types() const;
  int supported_formats_calls() const;
  // Waits (real time) until `count` requests of `type` have been logged.
  bool wait_for_requests(const std::string& type, std::size_t count,
                         std::chrono::milliseconds limit) const;
  // Called with each request as it is logged (set before the backend is in use).
  void on_request(std::function<void(const LoggedRequest&)> observer);

  // A backend call that takes as long as the test wants: once `hold(type)` is set, a request of
  // `type` is logged and then kept, inside the one-at-a-time serving (so every later request
  // waits behind it, as behind the real backend's lifecycle lock), until `release(type)`; a held
  // request gives up after 30 s, so that a failing test cannot hang the server's stop, which
  // waits for running backend calls.
  void hold(const std::string& type);
  void release(const std::string& type);
  // Waits (real time) until `count` requests of `type` have been handed to the backend, served
  // or not: a request counts here when the call starts, before it waits for the one being served.
  bool wait_for_arrivals(const std::string& type, std::size_t count,
                         std::chrono::milliseconds limit) const;

 private:
  Clock& clock_;
  std::mutex serve_mutex_;  // one request at a time
  mutable std::mutex mutex_;
  mutable std::condition_variable logged_;
  std::map<std::string, std::deque<Step>> script_;
  std::vector<std::string> formats_{"jpeg"};
  std::vector<LoggedRequest> log_;
  int formats_calls_ = 0;
  std::map<std::string, std::size_t> arrivals_;
  std::map<std::string, bool> held_;
  std::function<void(const LoggedRequest&)> observer_;
};

}  // namespace vantorine::platform
