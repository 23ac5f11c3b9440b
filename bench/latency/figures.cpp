/*
 * Reduces lists of milliseconds to text for the benchmark's table. median drops NaN entries before
 * sorting. format_ms prints one decimal or a dash. format_over_runs prints the median of the known
 * values, followed by their low-high range when more than one is known.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace vantorine::bench {

double median(std::vector<double> values) {
  values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return std::isnan(v); }),
               values.end());
  if (values.empty()) return std::numeric_limits<double>::quiet_NaN();
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  // Four values 1, 2, 3, 4 give middle 2 and (2 + 3) / 2 = 2.5; three values 1, 2, 3 give
  // values[1] = 2.
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string format_ms(double value) {
  if (std::isnan(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string format_over_runs(const std::vector<double>& per_run) {
  std::vector<double> known;
  for (double value : per_run) {
    if (!std::isnan(value)) known.push_back(value);
  }
  if (known.empty()) return "-";
  const auto [low, high] = std::minmax_element(known.begin(), known.end());
  std::string text = format_ms(median(known));
  if (known.size() > 1) text += " (" + format_ms(*low) + "-" + format_ms(*high) + ")";
  return text;
}

}  // namespace vantorine::bench
