#include "contracts/video_header.h"

#include "common/json_writer.h"

namespace vantorine {

std::string video_header_json(const VideoHeader& header) {
  std::string out;
  out.reserve(header.diagnostics ? 900 : 160);
  JsonWriter json(out);
  json.begin_object();
  json.key("bitrate").unsigned_integer(header.bitrate);
  json.key("codec").string(header.codec);
  if (header.diagnostics)
    json.key("diagnostics").raw(reset_diagnostics_sorted_json(*header.diagnostics));
  json.key("fps").unsigned_integer(header.fps);
  json.key("hardware").boolean(header.hardware);
  json.key("height").unsigned_integer(header.height);
  if (header.media_epoch) json.key("mediaEpoch").unsigned_integer(*header.media_epoch);
  json.key("reset").boolean(header.reset);
  json.key("width").unsigned_integer(header.width);
  json.end_object();
  return out;
}

}  // namespace vantorine
