#include "stamp_readers.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

namespace vantorine::bench {
namespace {

struct JpegFailure {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

[[noreturn]] void leave_on_error(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegFailure*>(info->err)->jump, 1);
}

std::uint32_t big_endian_32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// The payload of the first box of `type` among the boxes that fill `bytes` (a container's
// payload), after `skip` bytes of the container's own fields.
std::optional<std::string_view> child_box(std::string_view bytes, std::string_view type,
                                          std::size_t skip = 0) {
  if (bytes.size() < skip) return std::nullopt;
  bytes.remove_prefix(skip);
  while (bytes.size() >= 8) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::uint32_t size = big_endian_32(p);
    if (size < 8 || size > bytes.size()) return std::nullopt;
    if (bytes.substr(4, 4) == type) return bytes.substr(8, size - 8);
    bytes.remove_prefix(size);
  }
  return std::nullopt;
}

// The hvcC payload: moov / trak / mdia / minf / stbl / stsd (a full box with an entry count) /
// hvc1 (a visual sample entry: 78 bytes of fields before its own boxes) / hvcC.
std::optional<std::string_view> decoder_configuration(std::string_view top) {
  auto box = child_box(top, "moov");
  for (const char* type : {"trak", "mdia", "minf", "stbl"}) {
    if (box) box = child_box(*box, type);
  }
  if (box) box = child_box(*box, "stsd");
  if (box) box = child_box(*box, "hvc1", 8);
  if (box) box = child_box(*box, "hvcC", 78);
  return box;
}

}  // namespace

std::optional<FrameStamp> jpeg_stamp(const std::string& picture) {
  jpeg_decompress_struct info{};
  JpegFailure failure{};
  info.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = leave_on_error;
  // Sized before the jump point and never resized after it, so that a jump back leaves it
  // intact: room for the stamp rows of the widest picture the host makes (3840 pixels).
  thread_local std::vector<std::uint8_t> rows(std::size_t{3840} *
                                              (kStampRows * kStampCell * 2 + 2));
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(picture.data()),
               static_cast<unsigned long>(picture.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  info.out_color_space = JCS_GRAYSCALE;
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width);
  const double scale = static_cast<double>(width) / kScreenWidth;
  const int needed = std::min(static_cast<int>(info.output_height),
                              static_cast<int>(kStampRows * kStampCell * scale) + 2);
  if (static_cast<std::size_t>(width) * needed > rows.size()) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  while (static_cast<int>(info.output_scanline) < needed) {
    JSAMPROW row = rows.data() + static_cast<std::size_t>(info.output_scanline) * width;
    jpeg_read_scanlines(&info, &row, 1);
  }
  // The rest of the picture is not needed.
  jpeg_abort_decompress(&info);
  jpeg_destroy_decompress(&info);
  return read_stamp(rows.data(), static_cast<std::size_t>(width), width, needed);
}

HevcStampReader::HevcStampReader() : packet_(av_packet_alloc()), frame_(av_frame_alloc()) {}

HevcStampReader::~HevcStampReader() {
  close();
  av_packet_free(&packet_);
  av_frame_free(&frame_);
}

void HevcStampReader::close() {
  avcodec_free_context(&context_);
}

bool HevcStampReader::open(const std::vector<std::uint8_t>& configuration) {
  close();
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_HEVC);
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  if (context_ == nullptr) return false;
  context_->extradata =
      static_cast<std::uint8_t*>(av_mallocz(configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (context_->extradata == nullptr) return false;
  std::memcpy(context_->extradata, configuration.data(), configuration.size());
  context_->extradata_size = static_cast<int>(configuration.size());
  // One thread and no reordering delay: each sample's picture comes out of its own decode.
  context_->thread_count = 1;
  context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  if (avcodec_open2(context_, codec, nullptr) < 0) {
    close();
    return false;
  }
  return true;
}

std::optional<FrameStamp> HevcStampReader::read(const std::string& payload, bool reset) {
  const std::string_view top(payload);
  if (reset) {
    const auto configuration = decoder_configuration(top);
    if (!configuration) return std::nullopt;
    if (!open(std::vector<std::uint8_t>(configuration->begin(), configuration->end()))) {
      return std::nullopt;
    }
  }
  if (context_ == nullptr) return std::nullopt;
  const auto sample = child_box(top, "mdat");
  if (!sample) return std::nullopt;
  if (av_new_packet(packet_, static_cast<int>(sample->size())) < 0) return std::nullopt;
  std::memcpy(packet_->data, sample->data(), sample->size());
  const int sent = avcodec_send_packet(context_, packet_);
  av_packet_unref(packet_);
  if (sent < 0) return std::nullopt;
  std::optional<FrameStamp> stamp;
  while (avcodec_receive_frame(context_, frame_) == 0) {
    stamp = read_stamp(frame_->data[0], static_cast<std::size_t>(frame_->linesize[0]),
                       frame_->width, frame_->height);
    av_frame_unref(frame_);
  }
  return stamp;
}

}  // namespace vantorine::bench
