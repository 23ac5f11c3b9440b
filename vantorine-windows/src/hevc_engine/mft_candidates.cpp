#include "hevc_engine/mft_candidates.h"

#include <utility>

namespace vantorine {
namespace {

// Decodes one UTF-8 sequence at `at`; returns its length (1 for a stray byte, which is kept).
std::size_t decode_utf8(std::string_view text, std::size_t at, char32_t& code_point) {
  const auto byte = static_cast<unsigned char>(text[at]);
  std::size_t length = byte < 0x80         ? 1
                       : byte >> 5 == 0x6  ? 2
                       : byte >> 4 == 0xE  ? 3
                       : byte >> 3 == 0x1E ? 4
                                           : 1;
  if (at + length > text.size()) length = 1;
  if (length == 1) {
    code_point = byte;
    return 1;
  }
  code_point = byte & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      code_point = byte;
      return 1;
    }
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return length;
}

// Upper-case forms that are or start with ASCII, from the Unicode case tables (special casing
// included). Every other non-ASCII upper case is non-ASCII throughout.
const char* ascii_upper_form(char32_t code_point) {
  switch (code_point) {
    case 0x0131:
      return "I";  // dotless i
    case 0x017F:
      return "S";  // long s
    case 0x00DF:
      return "SS";  // sharp s
    case 0x0149:
      return "\xCA\xBCN";  // n preceded by apostrophe
    case 0x01F0:
      return "J\xCC\x8C";  // j with caron
    case 0x1E96:
      return "H\xCC\xB1";  // h with line below
    case 0x1E97:
      return "T\xCC\x88";  // t with diaeresis
    case 0x1E98:
      return "W\xCC\x8A";  // w with ring above
    case 0x1E99:
      return "Y\xCC\x8A";  // y with ring above
    case 0x1E9A:
      return "A\xCA\xBE";  // a with right half ring
    case 0xFB00:
      return "FF";
    case 0xFB01:
      return "FI";
    case 0xFB02:
      return "FL";
    case 0xFB03:
      return "FFI";
    case 0xFB04:
      return "FFL";
    case 0xFB05:
      return "ST";
    case 0xFB06:
      return "ST";
    default:
      return nullptr;
  }
}

bool contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

}  // namespace

std::string upper_case_for_search(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text, at, code_point);
    if (code_point >= 'a' && code_point <= 'z') {
      upper.push_back(static_cast<char>(code_point - 'a' + 'A'));
    } else if (const char* form = ascii_upper_form(code_point)) {
      upper.append(form);
    } else {
      upper.append(text.substr(at, length));
    }
    at += length;
  }
  return upper;
}

std::uint8_t candidate_score(std::string_view name) {
  const std::string upper = upper_case_for_search(name);
  if (contains(upper, "NVIDIA")) return 0;
  if (contains(upper, "INTEL")) return 1;
  return 2;
}

void rank_mft_candidates(platform::EncoderActivations activations, EncoderGpu choice,
                         std::vector<MftCandidate>& list) {
  for (auto& activation : activations) {
    std::string name = activation->friendly_name().value_or("(无名字)");
    const std::string upper = upper_case_for_search(name);
    if (choice == EncoderGpu::Nvidia && !contains(upper, "NVIDIA")) continue;
    if (choice == EncoderGpu::Intel && !contains(upper, "INTEL")) continue;
    if (!contains(upper, "HEVC") && !contains(upper, "H265") && !contains(upper, "H.265")) {
      continue;
    }
    const std::uint8_t score = candidate_score(name);
    list.push_back(MftCandidate{std::move(name), score, std::move(activation)});
  }
  // The activations that were not taken are released here with the array.
}

}  // namespace vantorine
