#include "look/app_icon.h"

#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

// The design on the unit square (x to the right, y down), as distance tests.
constexpr float kStroke = 0.05F;

float length(float x, float y) {
  return std::sqrt(x * x + y * y);
}

// A square with deeply curved corners: a superellipse of degree 5 filling 96 % of the square.
bool inside_tile(float x, float y) {
  const float u = std::fabs((x - 0.5F) / 0.48F);
  const float v = std::fabs((y - 0.5F) / 0.48F);
  return std::pow(u, 5.0F) + std::pow(v, 5.0F) <= 1.0F;
}

// Distance from a point to a rounded rectangle's outline (negative inside).
float rounded_box(float x, float y, float left, float top, float right, float bottom,
                  float radius) {
  const float cx = (left + right) / 2.0F;
  const float cy = (top + bottom) / 2.0F;
  const float qx = std::fabs(x - cx) - ((right - left) / 2.0F - radius);
  const float qy = std::fabs(y - cy) - ((bottom - top) / 2.0F - radius);
  const float outside = length(std::max(qx, 0.0F), std::max(qy, 0.0F));
  return outside + std::min(std::max(qx, qy), 0.0F) - radius;
}

// Distance from a point to a segment.
float segment(float x, float y, float ax, float ay, float bx, float by) {
  const float px = x - ax;
  const float py = y - ay;
  const float dx = bx - ax;
  const float dy = by - ay;
  const float t = std::clamp((px * dx + py * dy) / (dx * dx + dy * dy), 0.0F, 1.0F);
  return length(px - dx * t, py - dy * t);
}

bool white_stroke(float x, float y, AppIconVariant variant) {
  // The screen's outline.
  if (std::fabs(rounded_box(x, y, 0.20F, 0.24F, 0.80F, 0.64F, 0.05F)) <= kStroke / 2.0F) {
    return true;
  }
  // The line that splits the screen into two panes.
  if (segment(x, y, 0.5F, 0.24F, 0.5F, 0.64F) <= kStroke * 0.4F) return true;
  // The stand: a neck and a foot.
  if (segment(x, y, 0.5F, 0.64F, 0.5F, 0.74F) <= kStroke / 2.0F) return true;
  if (segment(x, y, 0.36F, 0.76F, 0.64F, 0.76F) <= kStroke / 2.0F) return true;
  // The right pane's mark.
  if (variant == AppIconVariant::Tray) {
    return segment(x, y, 0.58F, 0.44F, 0.72F, 0.44F) <= kStroke * 0.4F;
  }
  const float radius = 0.09F;
  const float cx = 0.65F;
  const float cy = 0.38F;
  const float distance = std::fabs(length(x - cx, y - cy) - radius);
  const bool lower_half = y > cy + radius * 0.25F;  // a smile-like stroke under the centre
  return distance <= kStroke * 0.4F && lower_half;
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int size, AppIconVariant variant) {
  constexpr int kSamples = 4;  // 4 x 4 samples per pixel smooth the edges
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  const float top[3] = {96.0F, 170.0F, 255.0F};
  const float bottom[3] = {28.0F, 78.0F, 196.0F};
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      float sum[3] = {0.0F, 0.0F, 0.0F};
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float x = (static_cast<float>(column) + (sx + 0.5F) / kSamples) / size;
          const float y = (static_cast<float>(row) + (sy + 0.5F) / kSamples) / size;
          if (!inside_tile(x, y)) continue;
          ++covered;
          const bool white = white_stroke(x, y, variant);
          for (int c = 0; c < 3; ++c) {
            sum[c] += white ? 255.0F : top[c] + (bottom[c] - top[c]) * y;
          }
        }
      }
      if (covered == 0) continue;
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * size + column) * 4];
      for (int c = 0; c < 3; ++c) {
        pixel[c] = static_cast<std::uint8_t>(std::lround(sum[c] / static_cast<float>(covered)));
      }
      pixel[3] = static_cast<std::uint8_t>(
          std::lround(255.0F * static_cast<float>(covered) / (kSamples * kSamples)));
    }
  }
  return pixels;
}

}  // namespace corvane
