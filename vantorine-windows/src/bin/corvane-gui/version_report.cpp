#include "version_report.h"

#include "common/json_writer.h"

namespace corvane {

std::string version_report() {
  std::string report;
  vantorine::JsonWriter json(report);
  json.begin_object()
      .key("architecture")
      .string("x86_64")
      .key("buildId")
      .string("v0.1.3 build 1792527483.319670ad.dirty")
      .key("defaultVideoFps")
      .unsigned_integer(30)
      .key("gpuPipelineDefault")
      .boolean(true)
      .key("jpegFallbackDisabled")
      .boolean(true)
      .key("product")
      .string("Corvane")
      .key("releaseVersion")
      .string("0.1.3")
      .key("updateChannel")
      .string("experimental")
      .key("updateVariant")
      .string("gpu-nv12-v1-fmp4-no-jpeg")
      .end_object();
  return report;
}

}  // namespace corvane
