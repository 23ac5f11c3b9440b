#pragma once

#include <memory>

#include "platform/encoder_transform.h"
#include "platform/windows/encoder/mf_library.h"

namespace vantorine::platform::windows {

// The encoder platform on `library`, which outlives it (system_encoder_platform() is this on the
// process's binding). On a library that is not bound, starting Media Foundation, enumerating
// encoders and creating a media type each fail with the binding's error, and shutting down
// does nothing: no function of the library is ever called.
std::unique_ptr<EncoderPlatform> new_mf_encoder_platform(const MfLibrary& library);

}  // namespace vantorine::platform::windows
