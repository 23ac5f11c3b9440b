#pragma once

#include <string>

namespace corvane {

// The release identity for "--version-json": one compact JSON object, keys in ascending byte
// order, without line end. Constants of the build only.
std::string version_report();

}  // namespace corvane
