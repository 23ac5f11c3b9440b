// Opens libx265 through its own interface, as the benchmarks do, encodes three pictures and
// then leaves the encoder, its picture and its parameters for the leak checker to find: a leak of
// the program's own making, every allocation of it inside libx265. It is built with whatever the
// host's encoder platform tells the leak checker, so a test reads from its exit whether that
// hides such a leak.
//
//   x265-leak-check
#include <x265.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/encoder_transform.h"

int main(int argc, char** argv) {
  if (argc != 1) {
    std::fprintf(stderr, "usage: %s\n", argv[0]);
    return 2;
  }
  // Brings the encoder platform's file, and whatever it tells the leak checker, into the program.
  (void)vantorine::platform::system_encoder_platform();

  constexpr int kWidth = 320;
  constexpr int kHeight = 240;
  x265_param* param = x265_param_alloc();
  x265_param_default_preset(param, "ultrafast", "zerolatency");
  param->sourceWidth = kWidth;
  param->sourceHeight = kHeight;
  param->fpsNum = 30;
  param->fpsDenom = 1;
  param->internalCsp = X265_CSP_I420;
  param->logLevel = X265_LOG_ERROR;
  x265_encoder* encoder = x265_encoder_open(param);
  if (encoder == nullptr) {
    std::fprintf(stderr, "x265_encoder_open failed\n");
    return 1;
  }
  std::vector<std::uint8_t> planes[3] = {std::vector<std::uint8_t>(kWidth * kHeight),
                                         std::vector<std::uint8_t>(kWidth * kHeight / 4),
                                         std::vector<std::uint8_t>(kWidth * kHeight / 4)};
  x265_picture* picture = x265_picture_alloc();
  x265_picture_init(param, picture);
  for (int plane = 0; plane < 3; ++plane) {
    picture->planes[plane] = planes[plane].data();
    picture->stride[plane] = plane == 0 ? kWidth : kWidth / 2;
  }
  for (int frame = 0; frame < 3; ++frame) {
    for (std::size_t i = 0; i < planes[0].size(); ++i) {
      planes[0][i] = static_cast<std::uint8_t>(i + frame * 5);
    }
    picture->pts = frame;
    x265_nal* nals = nullptr;
    std::uint32_t count = 0;
    if (x265_encoder_encode(encoder, &nals, &count, picture, nullptr) < 0) {
      std::fprintf(stderr, "x265_encoder_encode failed\n");
      return 1;
    }
  }
  // Neither x265_encoder_close, x265_picture_free nor x265_param_free.
  std::printf("encoded\n");
  std::fflush(stdout);
  return 0;
}
