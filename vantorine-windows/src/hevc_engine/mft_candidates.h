#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/desktop_backend.h"
#include "platform/encoder_transform.h"

namespace vantorine {

// One encoder found by the enumeration. Lower scores are tried first.
struct MftCandidate {
  std::string name;
  std::uint8_t score = 2;
  std::unique_ptr<platform::EncoderActivation> activation;
};

// The text upper-cased for the name tests below. It equals full Unicode upper-casing wherever
// that can produce ASCII (a-z, and the few letters and ligatures whose upper case is or starts
// with ASCII, such as "ı", "ß" or "ﬁ"); every other character is kept, which cannot change
// whether an ASCII word is contained.
std::string upper_case_for_search(std::string_view text);

// 0 when the upper-cased name contains "NVIDIA", else 1 when it contains "INTEL", else 2.
std::uint8_t candidate_score(std::string_view name);

// Turns each activation into a candidate appended to `list`, or drops (releases) it: names
// are filtered by the choice (nvidia: "NVIDIA", intel: "INTEL") and must name HEVC ("HEVC",
// "H265" or "H.265").
void rank_mft_candidates(platform::EncoderActivations activations, EncoderGpu choice,
                         std::vector<MftCandidate>& list);

}  // namespace vantorine
