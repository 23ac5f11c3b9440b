#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

namespace corvane {

// Owns one icon handle (DestroyIcon). Move-only.
class TrayIconHandle {
 public:
  TrayIconHandle() = default;
  explicit TrayIconHandle(HICON icon) : icon_(icon) {}
  TrayIconHandle(TrayIconHandle&& other) noexcept : icon_(other.icon_) { other.icon_ = nullptr; }
  TrayIconHandle& operator=(TrayIconHandle&& other) noexcept;
  TrayIconHandle(const TrayIconHandle&) = delete;
  TrayIconHandle& operator=(const TrayIconHandle&) = delete;
  ~TrayIconHandle();

  HICON get() const { return icon_; }
  explicit operator bool() const { return icon_ != nullptr; }

 private:
  HICON icon_ = nullptr;
};

// Makes an icon of `size` x `size` from 8-bit RGBA pixels with straight alpha, rows from the
// top (size x size x 4 octets), as the shell draws it: a 32-bit colour bitmap that carries the
// alpha, and a mask that marks the transparent pixels for the places that ignore alpha.
// Answers an empty handle when the pixels do not fit the size or the system refuses a bitmap
// or the icon (out of GDI objects).
TrayIconHandle make_tray_icon(std::span<const std::uint8_t> rgba, int size);

}  // namespace corvane
