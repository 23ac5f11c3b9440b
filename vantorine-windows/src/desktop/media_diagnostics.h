#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "capture/capture_pipeline_status.h"
#include "capture/capture_record.h"
#include "common/guarded.h"
#include "platform/clock.h"

namespace vantorine {

// The two diagnostics records of the status reply. JSON objects of the backend keep their
// members in ascending key order; every float is written with a fraction ("0.0") and a float
// that is not finite as null.

// "mediaPipeline": the conversion path, its counters and its last errors.
nlohmann::json capture_pipeline_record(const CapturePipelineStatus& status);

// `capture_pipeline_record` of the capture record's pipeline status; nothing when the capture
// lock or the pipeline status lock is unusable.
std::optional<nlohmann::json> capture_pipeline_json(Guarded<CaptureRecord>& capture);

// "mediaTimings": the running encoder's figures (taken at `now`), overwritten by the pipeline
// record's members, plus "encoderBackend". Nothing when the capture lock is unusable; a layer
// whose own lock is unusable is left out.
std::optional<nlohmann::json> media_timings_json(Guarded<CaptureRecord>& capture,
                                                 platform::MonoTime now);

}  // namespace vantorine
