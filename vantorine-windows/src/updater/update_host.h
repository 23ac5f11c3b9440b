#pragma once

#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantorine::platform {
class Environment;
}  // namespace vantorine::platform

namespace corvane {

// The maker's HTTPS host that serves the manifest and the installers. A test build replaces it
// (the CMake cache variable CORVANE_TEST_UPDATE_HOST, empty for the shipped programs).
std::string_view update_host();

// The root certificates the update client trusts: the public roots taken from the build
// machine's CA bundle, plus, in a test build, the test CA named by CORVANE_TEST_UPDATE_CA.
std::span<const unsigned char> update_root_certificates();

// "https://{host}/updates/windows-x64/gpu-nv12-v1-fmp4-no-jpeg.json".
std::string default_manifest_url();

// CORVANE_UPDATE_MANIFEST_URL when set to valid text (also when empty; it must still pass the
// address check later), else the default address. `value` is the variable as read, absent
// when it is not set.
std::string manifest_url_from(std::optional<std::string_view> value);

// The same, read from CORVANE_UPDATE_MANIFEST_URL in `environment`; computed once, at start-up.
std::string manifest_url_from(const vantorine::platform::Environment& environment);

}  // namespace corvane
