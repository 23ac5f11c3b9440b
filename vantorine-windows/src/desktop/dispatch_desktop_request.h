#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "desktop/desktop_request.h"
#include "desktop/desktop_state.h"

namespace vantorine {

// The body of every desktop request: does what the request's "type" asks under the desktop
// mutex (and the capture mutex inside it) and answers with compact JSON, JPEG bytes ("frame") or
// a video packet ("video_packet"; both may be empty), or an error text. The caller holds the
// lifecycle mutex and has parsed the request once. A failed request leaves the state as far as
// it got.
Result<std::vector<std::uint8_t>> dispatch_parsed_desktop_request(const DesktopRequestScope& scope,
                                                                  const DesktopRequest& request);

// The same for a caller that holds the request as text: a text that is not JSON is refused with
// "请求无效：" and the parser's message.
Result<std::vector<std::uint8_t>> dispatch_desktop_request(const DesktopRequestScope& scope,
                                                           std::string_view request);

}  // namespace vantorine
