/*
 * Writes the build's release identity as one JSON object made of literal values and two build
 * constants.
 */
#include "version_report.h"

#include "common/json_writer.h"
#include "common/release_identity.h"

namespace corvane {

std::string version_report() {
  std::string report;
  vantorine::JsonWriter json(report);
  // Keys are kept in ascending byte order, so a new key belongs at its sorted place in this chain.
  json.begin_object()
      .key("architecture")
      .string("x86_64")
      .key("buildId")
      .string(vantorine::kBuildText)
      .key("defaultVideoFps")
      .unsigned_integer(30)
      .key("gpuPipelineDefault")
      .boolean(true)
      .key("jpegFallbackDisabled")
      .boolean(true)
      .key("product")
      .string("Corvane")
      .key("releaseVersion")
      .string(vantorine::kReleaseVersion)
      .key("updateChannel")
      .string("experimental")
      .key("updateVariant")
      .string("gpu-nv12-v1-fmp4-no-jpeg")
      .end_object();
  return report;
}

}  // namespace corvane
