/*
 * Builds the JSON text of the "video" message that precedes one packet's media bytes, and the
 * one-line reset report drawn from the same pieces. video_message first writes the diagnostics
 * and, for a reset packet, the session's delivery figures into their own strings. It then splices
 * those strings raw into the message, so the message and the reset line carry identical text.
 * video_reset_line therefore takes the VideoMessage that video_message returned for the same
 * session.
 */
#include "server/media/video_message.h"

#include "common/json_writer.h"
#include "contracts/reset_diagnostics.h"

namespace vantorine {

VideoMessage video_message(const VideoHeader& header, const WsSessionState& session,
                           std::size_t media_bytes) {
  VideoMessage message;
  // Set even when the header has no diagnostics, as "null", because the reset line always prints a
  // diagnostics value; the message itself leaves the member out in that case.
  message.diagnostics_json =
      header.diagnostics ? reset_diagnostics_sorted_json(*header.diagnostics) : "null";
  // Delivery figures are built only for reset packets; otherwise delivery_json stays empty and the
  // reset line ends with "delivery=" and nothing after it.
  if (header.reset) {
    JsonWriter delivery(message.delivery_json);
    delivery.begin_object()
        .key("backendMs")
        .number(session.backend_ms)
        .key("emptyPolls")
        .unsigned_integer(session.empty_polls)
        .key("lastSendMs")
        .number(session.last_send_ms)
        .key("packetBytes")
        .unsigned_integer(media_bytes)
        .key("packetsDelivered")
        .unsigned_integer(session.packets_delivered)
        .key("requestGapMs")
        .number(session.request_gap_ms)
        .end_object();
  }

  std::optional<std::uint64_t> media_epoch = header.media_epoch;
  // The header's own epoch wins and the diagnostics' epoch is the fallback; with neither,
  // "mediaEpoch" is left out of the message.
  if (!media_epoch && header.diagnostics) media_epoch = header.diagnostics->media_epoch;

  JsonWriter writer(message.text);
  // Members are written by hand in ascending key order, so a new member must go in at its sorted
  // place.
  writer.begin_object();
  writer.key("bitrate").unsigned_integer(header.bitrate);
  writer.key("codec").string(header.codec);
  if (header.reset) writer.key("deliveryDiagnostics").raw(message.delivery_json);
  if (header.diagnostics) writer.key("diagnostics").raw(message.diagnostics_json);
  writer.key("fps").unsigned_integer(header.fps);
  writer.key("generation").unsigned_integer(session.video_generation);
  writer.key("hardware").boolean(header.hardware);
  writer.key("height").unsigned_integer(header.height);
  if (media_epoch) writer.key("mediaEpoch").unsigned_integer(*media_epoch);
  writer.key("reset").boolean(header.reset);
  writer.key("type").string("video");
  writer.key("width").unsigned_integer(header.width);
  writer.end_object();
  return message;
}

std::string video_reset_line(const WsSessionState& session, const VideoMessage& message) {
  return "CORVANE_VIDEO_RESET generation=" + std::to_string(session.video_generation) +
         " diagnostics=" + message.diagnostics_json + " delivery=" + message.delivery_json;
}

}  // namespace vantorine
