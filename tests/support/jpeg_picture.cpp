/*
 * Decodes a whole JPEG held in memory with libjpeg into tightly packed RGB rows. On a fatal error
 * libjpeg calls error_exit, which here jumps back to the setjmp point, so the decoder is destroyed
 * and no picture is returned.
 */
#include "support/jpeg_picture.h"

// jpeglib wants <cstdio> first.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace vantorine::testing {
namespace {

// `manager` must stay the first member: libjpeg hands back a pointer to it, and the handler casts
// that pointer to the whole struct to reach `jump`.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

}  // namespace

std::optional<DecodedPicture> decode_jpeg(const std::string& bytes) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = [](j_common_ptr common) {
    std::longjmp(reinterpret_cast<JpegErrors*>(common->err)->jump, 1);
  };
  DecodedPicture picture;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&info, TRUE);
  // Asking for RGB output converts grayscale and other inputs, so each row is exactly width × 3
  // bytes.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  picture.width = static_cast<int>(info.output_width);
  picture.height = static_cast<int>(info.output_height);
  picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
  while (info.output_scanline < info.output_height) {
    unsigned char* row = picture.rgb.data() + std::size_t(info.output_scanline) * picture.width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return picture;
}

}  // namespace vantorine::testing
