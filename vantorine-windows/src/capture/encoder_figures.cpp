#include "capture/encoder_figures.h"

namespace vantorine {

// KNOWN LIMIT: see desktop/video_stream.cpp; no encoder runs in this build yet, so these are
// never reached with a running encoder.
void write_encoder_figures(const EncoderHandle&, platform::MonoTime, nlohmann::json&) {}

std::optional<std::optional<std::string>> encoder_stored_error(const EncoderHandle&) {
  return std::optional<std::string>();
}

std::optional<std::string> encoder_description(const EncoderHandle&) {
  return std::nullopt;
}

}  // namespace vantorine
