#pragma once

#include <memory>

#include "contracts/update_service.h"

namespace corvane {

// The desktop program's online update service as its start-up creates it: the notice of the
// last installation, the worker thread with its HTTPS client (the update host's own roots), and
// one check queued. Every service handed to the worker is the process's own, so it outlives the
// worker.
std::unique_ptr<UpdateService> start_program_updater();

}  // namespace corvane
