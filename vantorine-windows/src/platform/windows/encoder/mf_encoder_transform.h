#pragma once

#include <mfidl.h>
#include <mftransform.h>

#include <memory>

#include "platform/encoder_transform.h"
#include "platform/windows/encoder/mf_library.h"
#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {

// A Media Foundation transform's activation object behind the platform's EncoderActivation;
// activating it gives the transform behind EncoderTransform: its attributes, ICodecAPI,
// stream types, messages, the media event generator polled without waiting, NV12 input
// samples in two-dimensional system-memory buffers and output samples copied out of their
// contiguous buffer. The activated transform is shut down through its activation object when
// it is dropped. Every object is used on the thread that made it (an encoder thread in the
// multithreaded apartment). The samples and buffers come from `functions`, a bound Media
// Foundation that outlives the objects (the process's binding is never released).
std::unique_ptr<EncoderActivation> make_mf_activation(const MfFunctions& functions,
                                                      ComPtr<IMFActivate> activation);

}  // namespace vantorine::platform::windows
