/*
 * Plays one browser session against the host over a WebSocket, on one io_context driven by the
 * calling thread, and turns what comes back into SessionFigures. run opens the connection
 * (retrying while the host answers 409) and selects the stream. For HEVC, the host's "stream"
 * reply starts the requests; JPEG starts them at once. The read loop and a 2 ms tick then run
 * until end closes the socket, and collect turns the decoder's stamped arrivals into ages and
 * click-to-change times. Outgoing messages wait in outgoing_, so only one write is ever
 * outstanding. Input timings come from the shared WindowReports, polled on each tick.
 */
#include "host_session.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "stamp_decoder.h"

namespace vantorine::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The middle of the test window's click panel, as fractions of the screen.
constexpr double kClickX = 1650.0 / 1920.0;
constexpr double kClickY = 850.0 / 1080.0;
// The page's frame-request cadence with several requests in flight at 30 frames per second:
// max(8, 1000 / (30 x 1.05)) ms.
constexpr auto kCadence = std::chrono::microseconds(31'746);
// How often inputs are polled and the end of the measured time is checked.
constexpr auto kTick = 2ms;
constexpr auto kInputInterval = 500ms;
// An input whose report has not come within this time is counted lost, and the next input may go
// out.
constexpr auto kInputDeadline = 2s;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Lives for a single run; every handler captures this, so the object must stay in place until
// io_.run returns.
class Session {
 public:
  // Three requests in flight only for HevcThreeInFlight; both HEVC modes set hevc_, so "video"
  // headers, generations and video_ready apply to them.
  explicit Session(const SessionPlan& plan)
      : plan_(plan),
        window_size_(plan.mode == StreamMode::HevcThreeInFlight ? 3 : 1),
        hevc_(plan.mode != StreamMode::Jpeg),
        request_timer_(io_),
        tick_timer_(io_) {}

  SessionFigures run() {
    if (!open()) return std::move(figures_);
    if (hevc_) {
      send(R"({"type":"stream","format":"hevc-fmp4"})");
    } else {
      start_streaming();
    }
    read_next();
    tick();
    io_.run();
    collect();
    return std::move(figures_);
  }

 private:
  // report_index is the window's click or key count taken just before the input went out, so the
  // report at that index answers this input.
  struct PendingInput {
    bool click = false;
    Clock::time_point sent;
    std::size_t report_index = 0;
  };
  // count is the window's click count from its report, compared later with the clicks field of the
  // pictures' stamps.
  struct ClickSent {
    Clock::time_point sent;
    long long count = 0;
  };

  // Upgrade with the page's origin and the login cookie, then the hello. The previous session's
  // task may still hold the one session permit (409) for a moment after its connection closed.
  bool open() {
    const std::string host = "127.0.0.1:" + std::to_string(plan_.port);
    const auto give_up = Clock::now() + 10s;
    for (;;) {
      beast::error_code error;
      ws_.emplace(io_);
      auto& socket = beast::get_lowest_layer(*ws_).socket();
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), plan_.port), error);
      if (!error) {
        // As a browser does: no Nagle delay on the client's own small messages.
        socket.set_option(tcp::no_delay(true), error);
        ws_->set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
          request.set("Origin", "http://" + host);
          request.set("Cookie", plan_.cookie);
        }));
        websocket::response_type response;
        ws_->handshake(response, host, "/ws", error);
        if (!error) break;
        // Only 409 is waited out, for up to 10 s; any other refusal ends the session at once.
        if (response.result_int() != 409 || Clock::now() > give_up) {
          figures_.failure =
              "upgrade refused: " + std::to_string(response.result_int()) + " " + error.message();
          return false;
        }
      } else if (Clock::now() > give_up) {
        figures_.failure = "cannot connect: " + error.message();
        return false;
      }
      // 100 ms between attempts, so at most about 100 attempts before giving up.
      std::this_thread::sleep_for(100ms);
    }
    beast::error_code error;
    // The hello is read synchronously, before any asynchronous work; the first message must be a
    // JSON object of type "hello".
    ws_->read(buffer_, error);
    const auto hello =
        nlohmann::json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
    // Emptied so that the first async_read starts from an empty buffer.
    buffer_.consume(buffer_.size());
    if (error || !hello.is_object() || hello.value("type", "") != "hello") {
      figures_.failure = "no hello";
      return false;
    }
    return true;
  }

  // The warm-up counts from here, and inputs may start as soon as the measured time begins.
  void start_streaming() {
    streaming_ = true;
    measure_from_ = Clock::now() + plan_.warm_up;
    measure_until_ = measure_from_ + plan_.measured;
    next_input_at_ = measure_from_;
    // One in flight starts with a single request that each answer renews; three in flight start
    // the paced slots from now.
    if (window_size_ == 1) {
      request_frame();
    } else {
      next_slot_ = Clock::now();
      pace_requests();
    }
  }

  // A Beast WebSocket stream allows one async_write at a time, so messages queue here, and
  // write_next chains them.
  void send(std::string text) {
    outgoing_.push_back(std::move(text));
    if (!writing_) write_next();
  }

  void write_next() {
    if (outgoing_.empty() || ended_) {
      writing_ = false;
      return;
    }
    writing_ = true;
    ws_->text(true);
    // The message stays at the front of the deque until its write completes, which keeps the
    // buffer handed to async_write valid.
    ws_->async_write(asio::buffer(outgoing_.front()), [this](beast::error_code error, std::size_t) {
      outgoing_.pop_front();
      if (error) return end("send failed: " + error.message());
      write_next();
    });
  }

  void read_next() {
    ws_->async_read(buffer_, [this](beast::error_code error, std::size_t) {
      const auto arrival = Clock::now();
      // Once end has run, the read fails because of the closed socket, and no failure is recorded
      // for it.
      if (error) return end(ended_ ? "" : "connection lost: " + error.message());
      if (ws_->got_text()) {
        on_text(beast::buffers_to_string(buffer_.data()), arrival);
      } else {
        on_binary(beast::buffers_to_string(buffer_.data()), arrival);
      }
      buffer_.consume(buffer_.size());
      if (!ended_) read_next();
    });
  }

  // Half-open interval [measure_from_, measure_until_); both are max until streaming starts, so
  // nothing before it is measured.
  bool measuring(Clock::time_point at) const { return at >= measure_from_ && at < measure_until_; }

  // One answer to the oldest request in flight.
  void answered(Clock::time_point at) {
    --in_flight_;
    if (requests_sent_.empty()) return;
    if (measuring(at)) figures_.answer_ms.push_back(ms_between(requests_sent_.front(), at));
    requests_sent_.pop_front();
  }

  void on_text(const std::string& text, Clock::time_point arrival) {
    const auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return;
    const std::string type = message.value("type", "");
    if (type == "stream") {
      start_streaming();
    } else if (type == "video") {
      // Kept until the next binary message, which is the payload this header announces.
      header_reset_ = message.value("reset", false);
      header_generation_ = message.value("generation", 0u);
      header_pending_ = true;
      header_at_ = arrival;
    } else if (type == "video_wait" || type == "waiting") {
      answered(arrival);
      // The page's own pauses after an empty answer.
      const auto status = message.find("status");
      const bool ready =
          status != message.end() && status->is_object() && status->value("ready", false);
      // "waiting" pauses 700 ms; "video_wait" pauses 16 ms when status.ready is true and 100 ms
      // otherwise. not_before_ holds back the paced requests, while one-in-flight re-requests
      // after the pause.
      const auto pause = type == "waiting" ? 700ms : ready ? 16ms : 100ms;
      not_before_ = Clock::now() + pause;
      if (window_size_ == 1) request_frame_after(pause);
    } else if (type == "status") {
      note_host_timings(message, arrival);
    } else if (type == "control") {
      // Only a reply carrying requestId ends the wait on the request tick sent; any control
      // message sets the state, and "off" delays the next request by 300 ms.
      if (message.contains("requestId")) control_pending_ = false;
      control_on_ = message.value("enabled", false);
      if (!control_on_) control_retry_at_ = Clock::now() + 300ms;
    } else if (type == "input_error") {
      // With control off, tick asks for it again on its next pass.
      control_on_ = false;
    } else if (type == "error") {
      end("host error: " + message.value("message", ""));
    }
  }

  // Only status replies arriving in the measured time count; each named field that is present and
  // numeric adds one entry under its name, and missing fields are skipped.
  void note_host_timings(const nlohmann::json& message, Clock::time_point arrival) {
    if (!measuring(arrival)) return;
    const auto status = message.find("status");
    if (status == message.end() || !status->is_object()) return;
    const auto timings = status->find("mediaTimings");
    if (timings == status->end() || !timings->is_object()) return;
    for (const char* name : {"encodeMs", "nv12Ms", "queueMs", "queuedPackets", "oldestQueueMs"}) {
      const auto value = timings->find(name);
      if (value != timings->end() && value->is_number()) {
        figures_.host_timings[name].push_back(value->get<double>());
      }
    }
  }

  void on_binary(std::string bytes, Clock::time_point arrival) {
    // Every binary message answers the oldest request, whether it is an HEVC payload or a JPEG
    // picture.
    answered(arrival);
    if (measuring(arrival)) ++frames_measured_;
    if (header_pending_) {
      header_pending_ = false;
      if (measuring(arrival)) {
        figures_.header_to_payload_ms.push_back(ms_between(header_at_, arrival));
      }
      // A new generation is counted, confirmed with video_ready and leaves control off, so tick
      // asks for control again with the new generation number.
      if (header_generation_ != generation_) {
        generation_ = header_generation_;
        ++figures_.generations;
        // The page confirms a generation once its first picture shows; control then follows.
        send_video_ready();
        control_on_ = false;
      }
      // The header's reset flag chooses HevcReset instead of Hevc for the decoder.
      decoder_.push(arrival, std::move(bytes),
                    header_reset_ ? StampDecoder::Kind::HevcReset : StampDecoder::Kind::Hevc);
    } else {
      // For JPEG, the first picture is enough to allow control; there is no generation to confirm.
      picture_shown_ = true;
      decoder_.push(arrival, std::move(bytes), StampDecoder::Kind::Jpeg);
    }
    if (window_size_ == 1) request_frame();
  }

  void send_video_ready() {
    // tick repeats this every 800 ms once a generation is known.
    send(R"({"type":"video_ready","generation":)" + std::to_string(generation_) + "}");
    last_video_ready_ = Clock::now();
    picture_shown_ = true;
  }

  void request_frame() {
    // Never more than window_size_ requests outstanding, and none after the session ended.
    if (ended_ || in_flight_ >= window_size_) return;
    ++in_flight_;
    requests_sent_.push_back(Clock::now());
    send(R"({"type":"frame"})");
  }

  void request_frame_after(Clock::duration pause) {
    // Setting a new expiry cancels a wait still pending on request_timer_; that wait completes
    // with an error and sends no request.
    request_timer_.expires_after(pause);
    request_timer_.async_wait([this](beast::error_code error) {
      if (!error) request_frame();
    });
  }

  // Several requests in flight: at most one new request per cadence slot, as the page paces
  // them; a late slot is not made up for by a burst (at most two missed slots are kept).
  void pace_requests() {
    const auto now = Clock::now();
    if (now >= not_before_) request_frame();
    // kCadence is about 31.7 ms. A wake-up 100 ms late clamps the slot to now - 31.7 ms, which
    // fires at once, then to now, which fires at once again, then to now + 31.7 ms: two catch-up
    // attempts, each still limited by not_before_ and the window.
    next_slot_ = std::max(next_slot_, now - 2 * kCadence) + kCadence;
    request_timer_.expires_at(next_slot_);
    request_timer_.async_wait([this](beast::error_code error) {
      if (!error && !ended_) pace_requests();
    });
  }

  void tick() {
    const auto now = Clock::now();
    // Before streaming starts, measure_until_ is max and streaming_ is false, so waiting for the
    // stream reply never ends the session.
    if (streaming_ && now >= measure_until_) return end("");
    if (hevc_ && generation_ > 0 && now - last_video_ready_ >= 800ms) send_video_ready();
    if (now - last_ping_ >= 2s) {
      // The ping carries wall-clock milliseconds since the epoch; the host's status reply to it
      // carries the media timings picked up by note_host_timings.
      const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch());
      send(R"({"type":"ping","clientTime":)" + std::to_string(wall.count()) + "}");
      last_ping_ = now;
    }
    // Control is requested only after a picture has been shown, with no request outstanding and
    // once the retry time has passed; HEVC requests name the current generation.
    if (!control_on_ && !control_pending_ && picture_shown_ && now >= control_retry_at_) {
      std::string request =
          R"({"type":"control","enabled":true,"requestId":)" + std::to_string(++request_id_);
      if (hevc_) request += R"(,"generation":)" + std::to_string(generation_);
      send(request + "}");
      control_pending_ = true;
    }
    check_input(now);
    tick_timer_.expires_after(kTick);
    tick_timer_.async_wait([this](beast::error_code error) {
      if (!error && !ended_) tick();
    });
  }

  // One input at a time: the next goes out once the window has reported the last one, or it
  // has been given up.
  void check_input(Clock::time_point now) {
    // While an input is outstanding, no new one goes out: each tick polls for its report until it
    // arrives or 2 s pass.
    if (pending_) {
      const auto report = pending_->click ? plan_.window->click(pending_->report_index)
                                          : plan_.window->key(pending_->report_index);
      if (report) {
        if (pending_->click) {
          figures_.click_seen_ms.push_back(ms_between(pending_->sent, report->at));
          clicks_.push_back(ClickSent{pending_->sent, report->value});
        } else {
          figures_.key_ms.push_back(ms_between(pending_->sent, report->at));
        }
        pending_.reset();
      } else if (now - pending_->sent > kInputDeadline) {
        ++figures_.inputs_lost;
        pending_.reset();
      }
      return;
    }
    // New inputs go out only with control on and inside the measured time, at least 500 ms apart,
    // alternating click and key, starting with a click.
    if (!control_on_ || now < next_input_at_ || now >= measure_until_) return;
    next_input_at_ = now + kInputInterval;
    const bool click = next_is_click_;
    next_is_click_ = !next_is_click_;
    pending_ = PendingInput{click, Clock::now(),
                            click ? plan_.window->click_count() : plan_.window->key_count()};
    ++figures_.inputs_sent;
    if (click) {
      // std::to_string prints six decimals: 1650 / 1920 gives "0.859375", and 850 / 1080 gives
      // "0.787037".
      const std::string at =
          R"("x":)" + std::to_string(kClickX) + R"(,"y":)" + std::to_string(kClickY);
      // Press and release are queued back to back as two messages.
      send(R"({"type":"button",)" + at + R"(,"button":0,"down":true,"clicks":1})");
      send(R"({"type":"button",)" + at + R"(,"button":0,"down":false,"clicks":1})");
    } else {
      send(R"({"type":"key","code":"KeyA","down":true,"repeat":false})");
      send(R"({"type":"key","code":"KeyA","down":false,"repeat":false})");
    }
  }

  // Runs once; later calls return early, so the first reason is kept, and an empty reason means
  // the session ran its time.
  void end(const std::string& failure) {
    if (ended_) return;
    ended_ = true;
    if (!failure.empty()) figures_.failure = failure;
    beast::error_code ignored;
    // Cancelled waits complete with an error, and the closed socket fails the pending read, so no
    // handler queues new work and io_.run returns.
    request_timer_.cancel();
    tick_timer_.cancel();
    // Closing the connection ends the session at the host as a closed browser tab does.
    beast::get_lowest_layer(*ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  }

  void collect() {
    const auto arrivals = decoder_.finish();
    const double seconds = std::chrono::duration<double>(plan_.measured).count();
    // Binary messages in the measured time divided by its length: 450 in 15 s give 30 frames per
    // second.
    figures_.frames_per_second = frames_measured_ / seconds;
    for (const auto& arrival : arrivals) {
      if (arrival.at < measure_from_ || arrival.at >= measure_until_) continue;
      if (!arrival.stamp) {
        ++figures_.unreadable_stamps;
        continue;
      }
      figures_.ages_ms.push_back(stamp_age_ms(arrival.stamp->time, arrival.at));
    }
    // Click until the changed picture arrives: the first picture after the click whose stamp
    // counts that click (counts compared modulo 256).
    for (const auto& click : clicks_) {
      bool found = false;
      for (const auto& arrival : arrivals) {
        if (arrival.at < click.sent || !arrival.stamp) continue;
        // Counts compared modulo 256. With a reported count of 300 (44 as a byte), a stamp showing
        // 44 gives ahead 0 and is taken; a stamp showing 43 gives 255 and is skipped.
        const auto ahead = static_cast<std::uint8_t>(arrival.stamp->clicks -
                                                     static_cast<std::uint8_t>(click.count));
        if (ahead < 128) {
          figures_.click_change_ms.push_back(ms_between(click.sent, arrival.at));
          found = true;
          break;
        }
      }
      // A click the window reported but no later picture showed also counts as lost.
      if (!found) ++figures_.inputs_lost;
    }
  }

  // A reference: the plan must outlive the Session, which run_session ensures by running it within
  // the call.
  const SessionPlan& plan_;
  const int window_size_;
  const bool hevc_;
  // Declared before ws_ and the timers, which are built on it, so it is constructed before them
  // and destroyed after them.
  asio::io_context io_;
  // Replaced for every attempt to upgrade.
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  asio::steady_timer request_timer_;
  asio::steady_timer tick_timer_;
  std::deque<std::string> outgoing_;
  bool writing_ = false;
  bool ended_ = false;
  StampDecoder decoder_;
  SessionFigures figures_;

  bool streaming_ = false;
  Clock::time_point measure_from_ = Clock::time_point::max();
  Clock::time_point measure_until_ = Clock::time_point::max();
  // The earliest time paced requests may resume after an empty answer.
  Clock::time_point not_before_{};
  Clock::time_point next_slot_{};
  int in_flight_ = 0;
  std::deque<Clock::time_point> requests_sent_;
  long long frames_measured_ = 0;

  bool header_pending_ = false;
  bool header_reset_ = false;
  Clock::time_point header_at_{};
  unsigned header_generation_ = 0;
  // Zero until the first "video" header with a different generation; tick sends video_ready only
  // once it is above zero.
  unsigned generation_ = 0;
  Clock::time_point last_video_ready_{};
  Clock::time_point last_ping_{};

  bool picture_shown_ = false;
  bool control_on_ = false;
  bool control_pending_ = false;
  Clock::time_point control_retry_at_{};
  unsigned request_id_ = 0;

  std::optional<PendingInput> pending_;
  // Max until streaming starts, so check_input sends nothing before then.
  Clock::time_point next_input_at_ = Clock::time_point::max();
  bool next_is_click_ = true;
  std::vector<ClickSent> clicks_;
};

}  // namespace

// The names label the progress lines and the table rows; a value outside the enum gives "".
const char* stream_mode_name(StreamMode mode) {
  switch (mode) {
    case StreamMode::HevcOneInFlight:
      return "HEVC, one request in flight";
    case StreamMode::HevcThreeInFlight:
      return "HEVC, three requests in flight";
    case StreamMode::Jpeg:
      return "JPEG pictures";
  }
  return "";
}

SessionFigures run_session(const SessionPlan& plan) {
  return Session(plan).run();
}

}  // namespace vantorine::bench
