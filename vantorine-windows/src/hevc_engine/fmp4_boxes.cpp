/*
 * Serialises fragmented MP4 boxes for a one-track HEVC stream. build_init_segment writes ftyp and
 * moov once, and append_media_segment_head writes one moof plus an mdat header per sample. Both go
 * through BoxWriter, which appends big-endian fields to a caller-owned vector and fills in each
 * box's 32-bit size when the box is closed, so every open needs a matching close in nesting order.
 * The moov declares no samples; each segment's trun carries its sample's duration, size and flags,
 * and its data offset assumes the moof is exactly kMoofSize bytes.
 */
#include "hevc_engine/fmp4_boxes.h"

#include <array>
#include <cstring>

namespace vantorine {

namespace {

// Writes big-endian fields and nested boxes into one growing buffer. A box's size is patched in
// when the box is closed, so boxes nest without building their contents separately.
class BoxWriter {
 public:
  // Holds a reference, so the vector must outlive the writer; every write goes to the end of the
  // vector, after whatever the caller already put there.
  explicit BoxWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  void u8(std::uint8_t value) { out_.push_back(value); }
  // Each wider writer emits its high half first, so all fields are big-endian: u32(0x12345678)
  // appends 12 34 56 78.
  void u16(std::uint16_t value) {
    u8(static_cast<std::uint8_t>(value >> 8));
    u8(static_cast<std::uint8_t>(value));
  }
  void u32(std::uint32_t value) {
    u16(static_cast<std::uint16_t>(value >> 16));
    u16(static_cast<std::uint16_t>(value));
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value >> 32));
    u32(static_cast<std::uint32_t>(value));
  }
  void zeros(std::size_t count) { out_.insert(out_.end(), count, 0); }
  void fourcc(const char (&code)[5]) { out_.insert(out_.end(), code, code + 4); }
  void bytes(ByteView data) { out_.insert(out_.end(), data.begin(), data.end()); }

  // Opens a box; returns the offset to hand to `close`.
  std::size_t open(const char (&type)[5]) {
    const std::size_t at = out_.size();
    u32(0);
    fourcc(type);
    return at;
  }
  // A full box adds one version byte and 24 flag bits after the header; flags 0x000701 become the
  // bytes 00 07 01.
  std::size_t open_full(const char (&type)[5], std::uint8_t version, std::uint32_t flags) {
    const std::size_t at = open(type);
    u8(version);
    u8(static_cast<std::uint8_t>(flags >> 16));
    u16(static_cast<std::uint16_t>(flags));
    return at;
  }
  // The size runs from the box's own first byte to the current end, header included, so any
  // children written in between are counted; a plain box closed at once gets 8.
  void close(std::size_t at) {
    const auto size = static_cast<std::uint32_t>(out_.size() - at);
    out_[at] = static_cast<std::uint8_t>(size >> 24);
    out_[at + 1] = static_cast<std::uint8_t>(size >> 16);
    out_[at + 2] = static_cast<std::uint8_t>(size >> 8);
    out_[at + 3] = static_cast<std::uint8_t>(size);
  }

  // The unity transformation matrix of mvhd and tkhd.
  void matrix() {
    constexpr std::array<std::uint32_t, 9> kUnity = {0x00010000, 0, 0, 0,         0x00010000,
                                                     0,          0, 0, 0x40000000};
    for (std::uint32_t value : kUnity) u32(value);
  }

 private:
  std::vector<std::uint8_t>& out_;
};

}  // namespace

std::vector<std::uint8_t> build_init_segment(std::uint32_t width, std::uint32_t height,
                                             std::uint32_t fps, ByteView decoder_config) {
  // Media time counts thousandths of a frame: at 60 fps the scale is 60000, so one frame lasts
  // 1000 ticks.
  const std::uint32_t time_scale = fps * 1000;
  std::vector<std::uint8_t> out;
  out.reserve(700 + decoder_config.size());
  BoxWriter w(out);

  const auto ftyp = w.open("ftyp");
  w.fourcc("iso6");
  w.u32(1);
  w.fourcc("iso6");
  w.fourcc("mp41");
  w.fourcc("hvc1");
  w.close(ftyp);

  const auto moov = w.open("moov");
  {
    const auto mvhd = w.open_full("mvhd", 0, 0);
    w.u32(0);  // creation time
    w.u32(0);  // modification time
    w.u32(time_scale);
    w.u32(0);           // duration
    w.u32(0x00010000);  // rate 1.0
    w.u16(0x0100);      // volume 1.0
    w.zeros(10);
    w.matrix();
    w.zeros(24);
    w.u32(2);  // next track id
    w.close(mvhd);

    const auto trak = w.open("trak");
    {
      const auto tkhd = w.open_full("tkhd", 0, 7);  // enabled, in movie, in preview
      w.u32(0);
      w.u32(0);
      w.u32(1);  // track id
      w.zeros(24);
      w.matrix();
      // Track dimensions are 16.16 fixed point, so a width of 1920 is written as 0x07800000.
      w.u32(width << 16);
      w.u32(height << 16);
      w.close(tkhd);

      const auto mdia = w.open("mdia");
      {
        const auto mdhd = w.open_full("mdhd", 0, 0);
        w.u32(0);
        w.u32(0);
        w.u32(time_scale);
        w.u32(0);
        w.u16(0x55C4);  // language "und"
        w.u16(0);
        w.close(mdhd);

        const auto hdlr = w.open_full("hdlr", 0, 0);
        w.u32(0);
        w.fourcc("vide");
        w.zeros(12);
        static constexpr char kName[] = "Vantorine Video";  // 15 characters and the zero
        w.bytes(ByteView(reinterpret_cast<const std::uint8_t*>(kName), sizeof kName));
        w.close(hdlr);

        const auto minf = w.open("minf");
        {
          const auto vmhd = w.open_full("vmhd", 0, 1);
          w.zeros(8);
          w.close(vmhd);

          const auto dinf = w.open("dinf");
          const auto dref = w.open_full("dref", 0, 0);
          w.u32(1);
          // The single dref entry is opened and closed at once, which leaves a 12-byte full box
          // with no location text.
          w.close(w.open_full("url ", 0, 1));  // the media is in this file
          w.close(dref);
          w.close(dinf);

          const auto stbl = w.open("stbl");
          {
            const auto stsd = w.open_full("stsd", 0, 0);
            w.u32(1);
            const auto hvc1 = w.open("hvc1");
            w.zeros(6);
            w.u16(1);  // data reference index
            w.zeros(16);
            w.u16(static_cast<std::uint16_t>(width));
            w.u16(static_cast<std::uint16_t>(height));
            w.u32(0x00480000);  // 72 dpi
            w.u32(0x00480000);
            w.zeros(4);
            w.u16(1);  // frame count
            w.zeros(32);
            w.u16(0x0018);
            w.u16(0xFFFF);
            const auto hvcc = w.open("hvcC");
            w.bytes(decoder_config);
            w.close(hvcc);
            w.close(hvc1);
            w.close(stsd);

            // All four sample tables declare zero entries, because the samples are described in
            // the movie fragments instead.
            const auto stts = w.open_full("stts", 0, 0);
            w.u32(0);
            w.close(stts);
            const auto stsc = w.open_full("stsc", 0, 0);
            w.u32(0);
            w.close(stsc);
            const auto stsz = w.open_full("stsz", 0, 0);
            w.u32(0);
            w.u32(0);
            w.close(stsz);
            const auto stco = w.open_full("stco", 0, 0);
            w.u32(0);
            w.close(stco);
          }
          w.close(stbl);
        }
        w.close(minf);
      }
      w.close(mdia);
    }
    w.close(trak);

    // mvex marks the movie as fragmented. trex gives track 1 its defaults and leaves duration,
    // size and flags at zero, so each trun must supply them.
    const auto mvex = w.open("mvex");
    const auto trex = w.open_full("trex", 0, 0);
    w.u32(1);  // track id
    w.u32(1);  // default sample description index
    w.u32(0);
    w.u32(0);
    w.u32(0);
    w.close(trex);
    w.close(mvex);
  }
  w.close(moov);
  return out;
}

void append_media_segment_head(std::vector<std::uint8_t>& out, std::uint32_t sequence,
                               std::uint64_t decode_time, std::uint32_t duration,
                               std::uint32_t sample_size, bool key_frame) {
  // Appends after whatever out already holds, so the caller can place the head after earlier
  // content in the same buffer.
  BoxWriter w(out);
  const auto moof = w.open("moof");
  const auto mfhd = w.open_full("mfhd", 0, 0);
  w.u32(sequence);
  w.close(mfhd);
  const auto traf = w.open("traf");
  const auto tfhd = w.open_full("tfhd", 0, 0x020000);  // default base is moof
  w.u32(1);
  w.close(tfhd);
  const auto tfdt = w.open_full("tfdt", 1, 0);
  w.u64(decode_time);
  w.close(tfdt);
  // Data offset, sample duration, sample size and sample flags present.
  const auto trun = w.open_full("trun", 0, 0x000701);
  // There is one sample. Its data offset counts from the start of the moof: 8 + 16 (mfhd) + 8
  // (traf) + 16 (tfhd) + 20 (tfdt) + 32 (trun) = 100 = kMoofSize, plus 8 for the mdat header, so
  // it points at the first sample byte.
  w.u32(1);
  w.u32(kMoofSize + 8);
  w.u32(duration);
  w.u32(sample_size);
  // A key frame is flagged as depending on no other sample; any other frame is flagged as
  // depending on earlier ones and not a sync sample.
  w.u32(key_frame ? 0x02000000 : 0x01010000);
  w.close(trun);
  w.close(traf);
  w.close(moof);
  // The mdat size includes its own 8-byte header, so a 5000-byte sample gives 5008.
  w.u32(8 + sample_size);
  w.fourcc("mdat");
}

}  // namespace vantorine
