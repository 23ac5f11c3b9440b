#include "hevc_engine/nal_units.h"

#include <cstring>

namespace vantorine {

namespace {

// Where the start code that is found first by a scan from `from` begins, and its length; `from`
// equals the stream size when there is none. A scan meets every start code at its 01 byte, so
// the search jumps from one 01 to the next and looks back for the zeros.
struct StartCode {
  std::size_t at;
  std::size_t length;
};

StartCode find_start_code(ByteView stream, std::size_t from) {
  const std::size_t size = stream.size();
  std::size_t search = from + 2;
  while (search < size) {
    const void* hit = std::memchr(stream.data() + search, 0x01, size - search);
    if (hit == nullptr) break;
    const auto one =
        static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - stream.data());
    if (stream[one - 1] == 0 && stream[one - 2] == 0) {
      if (one >= from + 3 && stream[one - 3] == 0) return {one - 3, 4};
      return {one - 2, 3};
    }
    search = one + 1;
  }
  return {size, 0};
}

}  // namespace

void split_nal_units(ByteView stream, std::vector<ByteView>& units) {
  units.clear();
  StartCode code = find_start_code(stream, 0);
  while (code.length != 0) {
    const std::size_t begin = code.at + code.length;
    code = find_start_code(stream, begin);
    std::size_t end = code.at;
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
  }
}

std::vector<ByteView> split_nal_units(ByteView stream) {
  std::vector<ByteView> units;
  split_nal_units(stream, units);
  return units;
}

std::vector<std::uint8_t> remove_emulation_prevention(ByteView unit) {
  std::vector<std::uint8_t> out;
  out.reserve(unit.size());
  int zeros = 0;
  for (std::uint8_t byte : unit) {
    if (zeros >= 2 && byte == 0x03) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

}  // namespace vantorine
