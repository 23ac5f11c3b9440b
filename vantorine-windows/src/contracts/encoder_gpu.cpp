/*
 * Maps each EncoderGpu to a settings word and a display label, and parses a word back. A value
 * outside the three cases falls out of the switch and gets the Auto word or label.
 */
#include "contracts/desktop_backend.h"

namespace vantorine {

std::string_view encoder_gpu_word(EncoderGpu gpu) {
  switch (gpu) {
    case EncoderGpu::Nvidia:
      return "nvidia";
    case EncoderGpu::Intel:
      return "intel";
    case EncoderGpu::Auto:
      break;
  }
  return "auto";
}

std::string_view encoder_gpu_label(EncoderGpu gpu) {
  switch (gpu) {
    case EncoderGpu::Nvidia:
      return "仅 NVIDIA 独立显卡";
    case EncoderGpu::Intel:
      return "仅 Intel 集成显卡";
    case EncoderGpu::Auto:
      break;
  }
  return "自动 · NVIDIA 优先";
}

// An exact, case-sensitive match on the three words encoder_gpu_word writes, so "NVIDIA" gives
// nothing; each enum value round-trips through it.
std::optional<EncoderGpu> encoder_gpu_from_word(std::string_view word) {
  if (word == "auto") return EncoderGpu::Auto;
  if (word == "nvidia") return EncoderGpu::Nvidia;
  if (word == "intel") return EncoderGpu::Intel;
  return std::nullopt;
}

}  // namespace vantorine
