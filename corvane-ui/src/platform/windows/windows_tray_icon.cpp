#include "platform/windows/windows_tray_icon.h"

#include <cstddef>
#include <cstring>
#include <vector>

namespace corvane {

namespace {

// Owns one GDI bitmap (DeleteObject).
class Bitmap {
 public:
  explicit Bitmap(HBITMAP bitmap) : bitmap_(bitmap) {}
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  ~Bitmap() {
    if (bitmap_) DeleteObject(bitmap_);
  }
  HBITMAP get() const { return bitmap_; }

 private:
  HBITMAP bitmap_;
};

}  // namespace

TrayIconHandle& TrayIconHandle::operator=(TrayIconHandle&& other) noexcept {
  if (this != &other) {
    if (icon_) DestroyIcon(icon_);
    icon_ = other.icon_;
    other.icon_ = nullptr;
  }
  return *this;
}

TrayIconHandle::~TrayIconHandle() {
  if (icon_) DestroyIcon(icon_);
}

TrayIconHandle make_tray_icon(std::span<const std::uint8_t> rgba, int size) {
  if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return {};

  // The colour: a top-down 32-bit DIB (negative height), each pixel blue, green, red, alpha.
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = size;
  header.bV5Height = -size;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  const Bitmap colour(CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0));
  if (!colour.get() || !bits) return {};
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t at = 0; at < rgba.size(); at += 4) {
    out[at] = rgba[at + 2];
    out[at + 1] = rgba[at + 1];
    out[at + 2] = rgba[at];
    out[at + 3] = rgba[at + 3];
  }
  GdiFlush();  // the section's bits are written behind GDI's back

  // The mask: one bit a pixel, rows padded to 16 bits; a set bit is a transparent pixel.
  const std::size_t row_bytes = (static_cast<std::size_t>(size) + 15) / 16 * 2;
  std::vector<std::uint8_t> mask(row_bytes * size, 0);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const std::size_t pixel = (static_cast<std::size_t>(y) * size + x) * 4;
      if (rgba[pixel + 3] < 128) {
        mask[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80U >> (x % 8));
      }
    }
  }
  const Bitmap mask_bitmap(CreateBitmap(size, size, 1, 1, mask.data()));
  if (!mask_bitmap.get()) return {};

  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmMask = mask_bitmap.get();
  info.hbmColor = colour.get();
  // The icon keeps copies of both bitmaps; ours go when this returns.
  return TrayIconHandle(CreateIconIndirect(&info));
}

}  // namespace corvane
