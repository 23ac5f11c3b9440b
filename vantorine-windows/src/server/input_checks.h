#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace vantorine {

// The ranges a session accepts in the browser's input messages. Each check runs before the
// message is counted in the session's rate windows; a broken rule ends the session with the
// rule's text, so a browser that sends garbage is cut off rather than forwarded to the desktop.

// "pointer" (and the coordinates of "button"): both finite and within 0..1, ends included.
Status check_pointer_position(double x, double y);

// "button": coordinates first, then button 0..2 and clicks 1..3.
Status check_button_input(double x, double y, std::uint8_t button, std::uint8_t clicks);

// "scroll": both finite and within -120..120, ends included.
Status check_scroll_input(double dx, double dy);

// "key": one of the 81 DOM keyboard codes the desktop can inject, compared exactly.
Status check_key_code(std::string_view code);
bool is_accepted_key_code(std::string_view code);

// "text": at most 6,000 UTF-8 bytes, at most 2,000 Unicode scalar values, no NUL. The text is
// already valid UTF-8 (the message reader decoded it).
Status check_text_input(std::string_view text);

// "ping": a client time above 2^53 - 1 cannot have come from a browser clock.
Status check_ping_client_time(std::optional<std::uint64_t> client_time);

// "control": a request number or a generation of 0 is never issued by the browser.
Status check_control_request(std::optional<std::uint32_t> request_id,
                             std::optional<std::uint32_t> generation);

}  // namespace vantorine
