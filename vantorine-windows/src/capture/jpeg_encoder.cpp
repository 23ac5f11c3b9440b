/*
 * Encodes packed BGRA into JPEG with a libjpeg compressor kept per thread, writing through a
 * vector-backed destination that leaves the first 16 bytes free. Library errors jump back into the
 * encode call, which aborts the compressor so the thread can use it again and returns the
 * formatted message. After compression the start-of-image marker is copied to the front and the
 * comment segment with the capture time is written behind it.
 */
#include "capture/jpeg_encoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace vantorine {
namespace {

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default exit: the formatted text is kept for encode_bgra_jpeg, and the jump
// lands at its setjmp, so control never returns to the library.
[[noreturn]] void on_error(j_common_ptr info) {
  auto* manager = reinterpret_cast<ErrorManager*>(info->err);
  (*info->err->format_message)(info, manager->message);
  std::longjmp(manager->jump, 1);
}

void no_output(j_common_ptr) {}

// Writes into a growing vector, leaving room in front for the comment segment so that the
// segment goes in without moving the picture.
struct VectorDestination {
  jpeg_destination_mgr base;
  std::vector<std::uint8_t>* out;
};

constexpr std::size_t kReserved = kCrvtSegmentSize;

void init_destination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  destination->base.next_output_byte = destination->out->data() + kReserved;
  destination->base.free_in_buffer = destination->out->size() - kReserved;
}

// Called when the whole buffer is full: doubles the vector and points the encoder at the new half,
// e.g. 65,552 bytes grow to 131,104 with 65,552 free.
boolean empty_output_buffer(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  std::vector<std::uint8_t>& out = *destination->out;
  const std::size_t used = out.size();
  out.resize(used * 2);
  destination->base.next_output_byte = out.data() + used;
  destination->base.free_in_buffer = out.size() - used;
  return TRUE;
}

void term_destination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<VectorDestination*>(info->dest);
  // Trims the unused tail, so the vector ends at the last byte written.
  destination->out->resize(destination->out->size() - destination->base.free_in_buffer);
}

// One compressor per thread, kept between pictures so that its tables and pools are reused.
struct Compressor {
  Compressor() {
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = on_error;
    errors.base.output_message = no_output;
    jpeg_create_compress(&info);
  }
  ~Compressor() { jpeg_destroy_compress(&info); }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  jpeg_compress_struct info{};
  ErrorManager errors{};
  std::size_t last_size = 0;
};

Compressor& thread_compressor() {
  thread_local Compressor compressor;
  return compressor;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_bgra_jpeg(const std::uint8_t* bgra, std::uint32_t width,
                                                   std::uint32_t height, std::uint8_t quality,
                                                   std::uint64_t captured_unix_ms) {
  Compressor& compressor = thread_compressor();
  jpeg_compress_struct& info = compressor.info;

  // E.g. a previous picture of 100,000 bytes starts this one at 125,000 + 16 bytes; the first
  // picture of a thread starts at 65,536 + 16.
  std::vector<std::uint8_t> out;
  // A picture rarely differs much in size from the previous one: start there and grow rarely.
  out.resize(kReserved +
             std::max<std::size_t>(compressor.last_size + compressor.last_size / 4, 64 * 1024));
  VectorDestination destination{};
  destination.base.init_destination = init_destination;
  destination.base.empty_output_buffer = empty_output_buffer;
  destination.base.term_destination = term_destination;
  destination.out = &out;

  // setjmp is armed on every call so that an error jumps into this call's frame; the jump returns
  // here with a nonzero value.
  if (setjmp(compressor.errors.jump) != 0) {
    jpeg_abort_compress(&info);
    return make_error(compressor.errors.message);
  }
  info.dest = &destination.base;
  info.image_width = width;
  info.image_height = height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  info.optimize_coding = FALSE;
  // Luma sampled 2x2 against 1x1 chroma gives 4:2:0 (quality 85 gives factor 2); 1x1 everywhere
  // gives 4:4:4 at 90 and above.
  const int luma_factor = quality < 90 ? 2 : 1;
  info.comp_info[0].h_samp_factor = luma_factor;
  info.comp_info[0].v_samp_factor = luma_factor;
  for (int component = 1; component < 3; ++component) {
    info.comp_info[component].h_samp_factor = 1;
    info.comp_info[component].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = std::size_t{width} * 4;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bgra + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  // The destination lives on this call's stack while the compressor outlives the call.
  info.dest = nullptr;

  // The encoder wrote SOI at [16, 18); move it to the front and put the segment behind it.
  out[0] = out[kReserved];
  out[1] = out[kReserved + 1];
  std::uint8_t* segment = out.data() + 2;
  // A comment marker (FF FE) whose length 14 counts its two length bytes, the four tag bytes and
  // the eight millisecond bytes.
  const std::uint8_t head[8] = {0xFF, 0xFE, 0x00, 0x0E, 'C', 'R', 'V', 'T'};
  std::memcpy(segment, head, sizeof head);
  stamp_jpeg_capture_time(out, captured_unix_ms);
  compressor.last_size = out.size();
  return out;
}

void stamp_jpeg_capture_time(std::vector<std::uint8_t>& picture, std::uint64_t captured_unix_ms) {
  // Bytes 10 to 17 hold the milliseconds, most significant first, right after the two marker bytes
  // and eight header bytes; pictures shorter than 18 bytes are left alone.
  if (picture.size() < 2 + kCrvtSegmentSize) return;
  for (int byte = 0; byte < 8; ++byte) {
    picture[10 + byte] = static_cast<std::uint8_t>(captured_unix_ms >> (56 - 8 * byte));
  }
}

}  // namespace vantorine
