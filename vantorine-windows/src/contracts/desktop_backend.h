#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantorine {

// The owner's graphics-card choice for the hardware HEVC encoder.
enum class EncoderGpu : std::uint8_t { Auto = 0, Nvidia = 1, Intel = 2 };

// "auto", "nvidia", "intel": what the desktop program's option and saved preference hold.
std::string_view encoder_gpu_word(EncoderGpu gpu);
// The label the window lists and the refusal at the start of sharing names.
std::string_view encoder_gpu_label(EncoderGpu gpu);
std::optional<EncoderGpu> encoder_gpu_from_word(std::string_view word);

// Everything outside the desktop backend reaches the desktop through this interface. Both
// operations may be called from any thread; the backend serialises requests itself.
class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;

  // `request` is one JSON object whose "type" names the request. The reply is a JSON text for
  // most types, the raw JPEG picture for "frame" (empty while no picture can be made), and the
  // raw video packet or no bytes for "video_packet". An error is a text meant for the user.
  virtual Result<std::vector<std::uint8_t>> handle_desktop_request(std::string_view request) = 0;

  // Picture formats, "jpeg" always first: ["jpeg"] or ["jpeg", "hevc-fmp4"].
  virtual std::vector<std::string> supported_formats() = 0;

 protected:
  DesktopBackend() = default;
  DesktopBackend(const DesktopBackend&) = delete;
  DesktopBackend& operator=(const DesktopBackend&) = delete;
};

}  // namespace vantorine
