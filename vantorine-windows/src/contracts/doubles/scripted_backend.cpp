/*
 * A scripted DesktopBackend double for tests. Each request is keyed by its JSON "type" and
 * answered by the next step queued for that type, or by "{}" when none is queued. Steps come from
 * script() or from a JSON script read by from_json_script. Every request is counted on arrival and
 * logged once it is served, and tests can wait on either count, hold a type until it is released,
 * or observe each logged request. mutex_ guards the shared state, logged_ wakes every waiter, and
 * serve_mutex_ lets only one request be handled at a time.
 */
#include "contracts/doubles/scripted_backend.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace vantorine::platform {

using Step = ScriptedBackend::Step;

Step Step::reply(std::string_view text, std::chrono::milliseconds delay) {
  return Step{Kind::reply, std::vector<std::uint8_t>(text.begin(), text.end()), {}, delay};
}
Step Step::reply_bytes(std::vector<std::uint8_t> bytes, std::chrono::milliseconds delay) {
  return Step{Kind::reply, std::move(bytes), {}, delay};
}
Step Step::error(std::string text, std::chrono::milliseconds delay) {
  return Step{Kind::error, {}, std::move(text), delay};
}
Step Step::exception(std::string message, std::chrono::milliseconds delay) {
  return Step{Kind::exception, {}, std::move(message), delay};
}

namespace {

// Parsed without exceptions: malformed JSON, a non-object, and a missing or non-text "type" all
// give "", so such requests share one script and one count.
std::string request_type(std::string_view request) {
  auto parsed = nlohmann::json::parse(request, nullptr, false);
  if (parsed.is_object()) {
    auto type = parsed.find("type");
    if (type != parsed.end() && type->is_string()) return type->get<std::string>();
  }
  return "";
}

// Two digits per byte, high digit first: "0aFF" gives {0x0A, 0xFF}. Odd length or any non-hex
// character gives nothing.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  for (std::size_t index = 0; index < hex.size(); index += 2) {
    int high = digit(hex[index]);
    int low = digit(hex[index + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace

ScriptedBackend::ScriptedBackend(Clock& clock) : clock_(clock) {}

Result<std::shared_ptr<ScriptedBackend>> ScriptedBackend::from_json_script(std::string_view script,
                                                                           Clock& clock) {
  auto parsed = nlohmann::json::parse(script, nullptr, false);
  if (!parsed.is_object()) return make_error("backend script: not a JSON object");
  auto backend = std::make_shared<ScriptedBackend>(clock);
  if (auto formats = parsed.find("formats"); formats != parsed.end()) {
    if (!formats->is_array()) return make_error("backend script: \"formats\" is not a list");
    std::vector<std::string> names;
    for (const auto& name : *formats) {
      if (!name.is_string()) return make_error("backend script: a format is not a text");
      names.push_back(name.get<std::string>());
    }
    backend->set_supported_formats(std::move(names));
  }
  if (auto replies = parsed.find("replies"); replies != parsed.end()) {
    if (!replies->is_object()) return make_error("backend script: \"replies\" is not an object");
    // Each type maps to a list of steps. Within a step, the first of "json", "text", "hex",
    // "error" and "throw" that is present and usable decides the outcome, and "delayMs" defaults
    // to 0.
    for (const auto& [type, steps] : replies->items()) {
      if (!steps.is_array()) return make_error("backend script: replies of " + type);
      for (const auto& entry : steps) {
        if (!entry.is_object()) return make_error("backend script: a step of " + type);
        std::chrono::milliseconds delay{entry.value("delayMs", 0)};
        if (entry.contains("json")) {
          // Any JSON value is accepted here and stored as its compact dump, so {"ok": true}
          // replies with the bytes of {"ok":true}.
          backend->script(type, Step::reply(entry["json"].dump(), delay));
        } else if (entry.contains("text") && entry["text"].is_string()) {
          backend->script(type, Step::reply(entry["text"].get<std::string>(), delay));
        } else if (entry.contains("hex") && entry["hex"].is_string()) {
          auto bytes = from_hex(entry["hex"].get<std::string>());
          if (!bytes) return make_error("backend script: bad hex in a step of " + type);
          backend->script(type, Step::reply_bytes(std::move(*bytes), delay));
        } else if (entry.contains("error") && entry["error"].is_string()) {
          backend->script(type, Step::error(entry["error"].get<std::string>(), delay));
        } else if (entry.contains("throw") && entry["throw"].is_string()) {
          backend->script(type, Step::exception(entry["throw"].get<std::string>(), delay));
        } else {
          // The first bad entry ends the parse with an error, and the partly filled backend is
          // dropped.
          return make_error("backend script: a step of " + type + " has no outcome");
        }
      }
    }
  }
  return backend;
}

Result<std::vector<std::uint8_t>> ScriptedBackend::handle_desktop_request(
    std::string_view request) {
  const std::string type = request_type(request);
  {
    std::lock_guard lock(mutex_);
    // Counted before serve_mutex_ is taken, so a request still waiting behind another already
    // shows in wait_for_arrivals but not yet in requests().
    ++arrivals_[type];
  }
  logged_.notify_all();
  std::lock_guard serve(serve_mutex_);
  LoggedRequest logged{type, std::string(request), clock_.now()};
  std::optional<Step> step;
  std::function<void(const LoggedRequest&)> observer;
  {
    std::lock_guard lock(mutex_);
    log_.push_back(logged);
    auto queue = script_.find(logged.type);
    if (queue != script_.end() && !queue->second.empty()) {
      step = queue->second.front();
      // The last step of a queue is never removed: with steps A then B, requests get A, B, B, B
      // and so on.
      if (queue->second.size() > 1) queue->second.pop_front();
    }
    observer = observer_;
  }
  logged_.notify_all();
  // The observer is copied under the lock and called outside it, so it may call back into this
  // backend, for example to script the next step.
  if (observer) observer(logged);
  {
    std::unique_lock lock(mutex_);
    // While the type is held, the request waits here with serve_mutex_ still taken, so every later
    // request waits too. After 30 seconds it goes on even if the type was never released.
    logged_.wait_for(lock, std::chrono::seconds(30), [&] { return !held_[type]; });
  }
  // The step was taken before the hold, so steps scripted during a hold only reach later requests.
  // With no step, the reply is the two bytes of "{}".
  if (!step) return std::vector<std::uint8_t>{'{', '}'};
  if (step->delay.count() > 0) std::this_thread::sleep_for(step->delay);
  switch (step->kind) {
    case Step::Kind::error:
      return make_error(step->text);
    case Step::Kind::exception:
      // A throw step leaves the handler as a std::runtime_error carrying the step's text.
      throw std::runtime_error(step->text);
    case Step::Kind::reply:
      break;
  }
  return step->bytes;
}

std::vector<std::string> ScriptedBackend::supported_formats() {
  std::lock_guard lock(mutex_);
  ++formats_calls_;
  return formats_;
}

void ScriptedBackend::script(const std::string& type, Step step) {
  std::lock_guard lock(mutex_);
  script_[type].push_back(std::move(step));
}

void ScriptedBackend::clear_script(const std::string& type) {
  std::lock_guard lock(mutex_);
  // Drops the whole queue, including the last step that would otherwise repeat. Later requests of
  // the type get "{}".
  script_.erase(type);
}

void ScriptedBackend::set_supported_formats(std::vector<std::string> formats) {
  std::lock_guard lock(mutex_);
  formats_ = std::move(formats);
}

std::vector<ScriptedBackend::LoggedRequest> ScriptedBackend::requests() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::vector<std::string> ScriptedBackend::request_types() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> types;
  for (const auto& entry : log_) types.push_back(entry.type);
  return types;
}

int ScriptedBackend::supported_formats_calls() const {
  std::lock_guard lock(mutex_);
  return formats_calls_;
}

bool ScriptedBackend::wait_for_requests(const std::string& type, std::size_t count,
                                        std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts logged requests of the type, which appear only once served. It returns false when the
  // limit passes first.
  return logged_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(
               log_.begin(), log_.end(), [&](const auto& e) { return e.type == type; })) >= count;
  });
}

void ScriptedBackend::hold(const std::string& type) {
  std::lock_guard lock(mutex_);
  held_[type] = true;
}

void ScriptedBackend::release(const std::string& type) {
  {
    std::lock_guard lock(mutex_);
    held_[type] = false;
  }
  // Wakes the held requests, whose wait re-checks held_, along with every other waiter on logged_.
  logged_.notify_all();
}

bool ScriptedBackend::wait_for_arrivals(const std::string& type, std::size_t count,
                                        std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return logged_.wait_for(lock, limit, [&] {
    auto found = arrivals_.find(type);
    return found != arrivals_.end() && found->second >= count;
  });
}

void ScriptedBackend::on_request(std::function<void(const LoggedRequest&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace vantorine::platform
