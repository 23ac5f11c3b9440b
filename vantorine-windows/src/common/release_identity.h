#pragma once

#include <string_view>

// The release and the build. Defined in a file that CMake generates from the project's version
// and CORVANE_BUILD_ID (the top CMakeLists.txt), the one place where the two are written.
namespace vantorine {

// The running release, the one every update manifest is compared with ("0.1.3").
extern const std::string_view kReleaseVersion;
// The release and the build, as the window's header shows them apart ("v0.1.3",
// "build 1792527483.319670ad.dirty") and as every report names them together
// ("v0.1.3 build 1792527483.319670ad.dirty").
extern const std::string_view kReleaseText;
extern const std::string_view kBuildOnlyText;
extern const std::string_view kBuildText;

}  // namespace vantorine
