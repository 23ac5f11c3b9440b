#pragma once

#include "app/app_services.h"

namespace corvane {

// The desktop program's services, the one place that names the real ones: the sharing
// controller over the system's services (its backends convert on the graphics card when
// `gpu_pipeline` is set), the online update service with its worker, the system's tray and the
// system clock. The window library gets them from here and picks none itself.
AppServices program_services(bool gpu_pipeline);

}  // namespace corvane
