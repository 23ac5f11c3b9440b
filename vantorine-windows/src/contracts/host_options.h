#pragma once

#include <cstdint>
#include <string>

#include "common/secure_zero.h"
#include "contracts/desktop_backend.h"

namespace corvane {

// The picture codec the owner picked in the window. Only the window changes it.
enum class CodecChoice : std::uint8_t {
  Auto = 0,  // HEVC first, JPEG as fall-back (the backend's format preference "auto")
  Jpeg = 1,  // JPEG only (format preference "jpeg")
};

// The settings of one host start, as the window edits them and the sharing controller consumes
// them. A plain record copied by value; every copy wipes its password when it goes.
struct HostOptions {
  std::string password;
  std::uint32_t fps = 30;           // the controller accepts 1..=60
  std::uint32_t jpeg_width = 1920;  // the backend clamps it to 640..=3840
  std::uint16_t port = 8787;
  bool allow_lan = false;
  bool allow_p2p = true;  // start the tunnel agent with sharing
  CodecChoice codec = CodecChoice::Auto;
  bool remember_password = false;  // keep the password protected in settings.json
  vantorine::EncoderGpu encoder = vantorine::EncoderGpu::Auto;
  std::uint8_t jpeg_quality = 75;  // the backend clamps it to 30..=95

  ~HostOptions() { vantorine::secure_clear(password); }
};

}  // namespace corvane
