/*
 * Picks the update host and the manifest address. A build-time test host replaces the default when
 * its macro is non-empty, and an environment variable can replace the whole manifest address.
 */
#include "updater/update_host.h"

#include "common/utf8.h"
#include "platform/environment.h"
#include "updater/update_build_config.h"

namespace corvane::update_roots {
std::span<const unsigned char> embedded_file(std::string_view name);
}  // namespace corvane::update_roots

namespace corvane {

std::string_view update_host() {
  constexpr std::string_view test_host = CORVANE_TEST_UPDATE_HOST_NAME;
  if (!test_host.empty()) return test_host;
  return "updates.corvane.com";
}

std::span<const unsigned char> update_root_certificates() {
  return update_roots::embedded_file("update-roots.pem");
}

std::string default_manifest_url() {
  return "https://" + std::string(update_host()) +
         "/updates/windows-x64/gpu-nv12-v1-fmp4-no-jpeg.json";
}

std::string manifest_url_from(std::optional<std::string_view> value) {
  // Only text that is not valid UTF-8 falls back to the default here; an empty or odd address is
  // kept and left to the address check.
  if (value && vantorine::is_valid_utf8(*value)) return std::string(*value);
  return default_manifest_url();
}

std::string manifest_url_from(const vantorine::platform::Environment& environment) {
  // The raw value, so that the text check above is the one that decides.
  const auto value = environment.raw_variable("CORVANE_UPDATE_MANIFEST_URL");
  return manifest_url_from(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

}  // namespace corvane
