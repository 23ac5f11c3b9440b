#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/encoder_transform.h"

// The Linux encoder transforms: FFmpeg's libavcodec HEVC encoders behind the asynchronous
// transform interface. Internal to the Linux platform layer.
namespace vantorine::platform {

enum class LibavEncoderKind : std::uint8_t { Nvenc, Qsv, Vaapi, X265 };

struct LibavEncoderTarget {
  LibavEncoderKind kind = LibavEncoderKind::X265;
  // The libavcodec encoder name ("hevc_nvenc", "libx265", ...).
  std::string codec_name;
  // VAAPI: the render node that opened during the enumeration.
  std::string render_node;
  // NVENC bound to one adapter: the CUDA device index; -1 lets the driver choose.
  int gpu_index = -1;
};

// An activation object for one libavcodec encoder, reporting `friendly_name`.
std::unique_ptr<EncoderActivation> make_libav_activation(std::string friendly_name,
                                                         LibavEncoderTarget target);

// A media type that only stores its attributes.
std::unique_ptr<MediaType> make_stored_media_type();

// A libavcodec error as the platform's system error: its negative code as 32 bits and
// libavutil's description.
SystemError libav_error(int code);

}  // namespace vantorine::platform
