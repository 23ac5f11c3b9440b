#pragma once

#include <string>
#include <vector>

namespace vantorine::bench {

// The median of `values` (the mean of the middle two for an even count); NaN when empty.
double median(std::vector<double> values);

// "12.3" or "-" for NaN; with a range "12.3 (11.0-14.2)" when the runs differ.
std::string format_ms(double value);
std::string format_over_runs(const std::vector<double>& per_run);

}  // namespace vantorine::bench
