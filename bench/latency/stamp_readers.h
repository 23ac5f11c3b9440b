#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame_stamp.h"

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vantorine::bench {

// Reads the stamp of a JPEG picture: only the rows that hold the stamp are decoded (as grey,
// which is the picture's own luma). Nothing when the bytes are no JPEG or the stamp fails.
std::optional<FrameStamp> jpeg_stamp(const std::string& picture);

// Decodes the host's HEVC video payloads (fragmented MP4, one sample per payload) with
// libavcodec and reads the stamp of each decoded picture. A reset payload (ftyp, moov, moof,
// mdat) starts a new decoder from the moov's decoder configuration record; the others
// (moof, mdat) continue the current one. NOT THREAD-SAFE.
class HevcStampReader {
 public:
  HevcStampReader();
  ~HevcStampReader();
  HevcStampReader(const HevcStampReader&) = delete;
  HevcStampReader& operator=(const HevcStampReader&) = delete;

  // The stamp of the picture this payload carries; nothing when the payload cannot be read or
  // decoded or its stamp fails. The decoder runs without frame delay, so each sample gives its
  // own picture at once.
  std::optional<FrameStamp> read(const std::string& payload, bool reset);

 private:
  bool open(const std::vector<std::uint8_t>& configuration);
  void close();

  AVCodecContext* context_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
};

}  // namespace vantorine::bench
