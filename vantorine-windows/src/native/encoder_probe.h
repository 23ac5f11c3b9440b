#pragma once

#include <optional>
#include <string_view>

#include "contracts/encoder_services.h"
#include "contracts/source_frame.h"

namespace corvane {

// A 1280 x 720 BGRA picture, built anew on every call: pixel n has blue n mod 255, green 128,
// red 192, alpha 255.
std::optional<vantorine::SourceFrame> probe_test_frame();

// The "--probe-encoder <word>" mode, for scripts that test the hardware encoder: encodes the
// test picture for at most about five seconds and reports on the standard output
// "{description}；{count} 个 HEVC 分片；{codec}" (exit code 0), or the failure on the standard
// error stream (exit code 1). The encoder runs on `services` (the program passes the
// system's). Returns the exit code.
int run_encoder_probe(std::string_view word, const vantorine::EncoderServices& services);

}  // namespace corvane
