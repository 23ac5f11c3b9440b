#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "window_reports.h"

namespace vantorine::bench {

enum class StreamMode { HevcOneInFlight, HevcThreeInFlight, Jpeg };

const char* stream_mode_name(StreamMode mode);

struct SessionPlan {
  std::uint16_t port = 0;
  // "vantorine_session=<token>", from the login.
  std::string cookie;
  StreamMode mode = StreamMode::Jpeg;
  // From the first picture request on: the warm-up is not counted, the measured time is.
  std::chrono::milliseconds warm_up{2000};
  std::chrono::milliseconds measured{15000};
  const WindowReports* window = nullptr;
};

// One session's figures. Times in milliseconds; one entry per frame or input.
struct SessionFigures {
  double frames_per_second = 0;
  std::vector<double> ages_ms;
  std::vector<double> click_change_ms;
  std::vector<double> click_seen_ms;
  std::vector<double> key_ms;
  // From sending a "frame" request to its answer (requests are answered in order).
  std::vector<double> answer_ms;
  // From a "video" message to the arrival of the payload it announces: the two are written
  // back to back, so anything above a fraction of a millisecond is the transport holding the
  // second write back.
  std::vector<double> header_to_payload_ms;
  // The host's own media timings from the status replies to "ping" ("mediaTimings": "encodeMs",
  // "nv12Ms", "queueMs", "queuedPackets", "oldestQueueMs"), one entry per reply.
  std::map<std::string, std::vector<double>> host_timings;
  int inputs_sent = 0;
  int inputs_lost = 0;
  int unreadable_stamps = 0;
  int generations = 0;
  // Empty when the session ran its time; otherwise why it ended early.
  std::string failure;
};

// One browser session against the host, as the browser page drives it: the hello, the stream
// selection, picture requests (one in flight, or three paced like the page's cadence), "ping"
// every 2 s, "video_ready" on the first picture of every generation and then every 800 ms,
// control switched on once the picture allows it, and, during the measured time, a click on the
// test window's click panel and a key press in turn every 500 ms.
SessionFigures run_session(const SessionPlan& plan);

}  // namespace vantorine::bench
