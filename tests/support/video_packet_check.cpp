/*
 * Runs the host's packet acceptance on one packet and copies the verdict into plain fields.
 */
#include "support/video_packet_check.h"

#include "server/media/video_packet_acceptance.h"

namespace vantorine::testing {

PacketVerdict check_video_packet(const std::vector<std::uint8_t>& packet) {
  PacketVerdict verdict;
  auto accepted = parse_video_packet(packet);
  // A refusal fills only refusal; the other fields keep their defaults.
  if (!accepted) {
    verdict.refusal = accepted.error_text();
    return verdict;
  }
  verdict.accepted = true;
  verdict.reset = accepted->header.reset;
  verdict.width = accepted->header.width;
  verdict.height = accepted->header.height;
  verdict.media_epoch = accepted->header.media_epoch;
  return verdict;
}

}  // namespace vantorine::testing
