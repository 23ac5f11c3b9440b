#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace vantorine {

class NativeDesktopBackend;

// The body of every desktop request: reads one request object, acts on the backend state under
// its locks and answers reply bytes or an error text. The caller holds the lifecycle mutex.
Result<std::vector<std::uint8_t>> dispatch_desktop_request(NativeDesktopBackend& backend,
                                                           std::string_view request);

}  // namespace vantorine
