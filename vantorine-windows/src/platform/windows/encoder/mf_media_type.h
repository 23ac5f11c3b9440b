#pragma once

#include <mfapi.h>
#include <mfidl.h>

#include <memory>

#include "platform/encoder_transform.h"
#include "platform/windows/encoder/mf_library.h"
#include "platform/windows/system/com_ptr.h"

namespace vantorine::platform::windows {

// A Media Foundation media type behind the platform's MediaType. The keys map to MF_MT_MAJOR_TYPE,
// MF_MT_SUBTYPE (GUIDs, translated from and to the `media_value` constants; a subtype with no
// constant reads as 0), MF_MT_AVG_BITRATE, MF_MT_FRAME_SIZE, MF_MT_FRAME_RATE,
// MF_MT_INTERLACE_MODE, MF_MT_MPEG2_PROFILE and MF_MT_MAX_KEYFRAME_SPACING.
class MfMediaType final : public MediaType {
 public:
  explicit MfMediaType(ComPtr<IMFMediaType> type) : type_(std::move(type)) {}
  SystemStatus set(MediaKey key, std::uint64_t value) override;
  std::optional<std::uint64_t> get(MediaKey key) const override;
  IMFMediaType* get() const { return type_.get(); }

 private:
  ComPtr<IMFMediaType> type_;
};

// MFCreateMediaType of a bound Media Foundation.
SystemResult<std::unique_ptr<MediaType>> create_mf_media_type(const MfFunctions& functions);

}  // namespace vantorine::platform::windows
