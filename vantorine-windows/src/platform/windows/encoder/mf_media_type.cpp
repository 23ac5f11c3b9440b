#include "platform/windows/encoder/mf_media_type.h"

#include "platform/windows/system/com_error.h"

namespace vantorine::platform::windows {
namespace {

// Colour: a 32-bit enumeration value that `media_value` names differently.
enum class Stored : std::uint8_t { Guid, Uint32, Uint64, Colour };

struct KeyInfo {
  const GUID* attribute;
  Stored stored;
  // For Stored::Colour: the Media Foundation value of `media_value::Bt709` or
  // `media_value::StudioRange`, the only colour description the media types carry.
  UINT32 colour_value = 0;
};

KeyInfo key_info(MediaKey key) {
  switch (key) {
    case MediaKey::MajorType:
      return {&MF_MT_MAJOR_TYPE, Stored::Guid};
    case MediaKey::Subtype:
      return {&MF_MT_SUBTYPE, Stored::Guid};
    case MediaKey::AvgBitrate:
      return {&MF_MT_AVG_BITRATE, Stored::Uint32};
    case MediaKey::FrameSize:
      return {&MF_MT_FRAME_SIZE, Stored::Uint64};
    case MediaKey::FrameRate:
      return {&MF_MT_FRAME_RATE, Stored::Uint64};
    case MediaKey::InterlaceMode:
      return {&MF_MT_INTERLACE_MODE, Stored::Uint32};
    case MediaKey::Profile:
      return {&MF_MT_MPEG2_PROFILE, Stored::Uint32};
    case MediaKey::MaxKeyframeSpacing:
      return {&MF_MT_MAX_KEYFRAME_SPACING, Stored::Uint32};
    case MediaKey::YuvMatrix:
      return {&MF_MT_YUV_MATRIX, Stored::Colour, MFVideoTransferMatrix_BT709};
    case MediaKey::NominalRange:
      return {&MF_MT_VIDEO_NOMINAL_RANGE, Stored::Colour, MFNominalRange_16_235};
    case MediaKey::VideoPrimaries:
      return {&MF_MT_VIDEO_PRIMARIES, Stored::Colour, MFVideoPrimaries_BT709};
    case MediaKey::TransferFunction:
      return {&MF_MT_TRANSFER_FUNCTION, Stored::Colour, MFVideoTransFunc_709};
  }
  return {&MF_MT_MAJOR_TYPE, Stored::Guid};
}

const GUID* guid_of(std::uint64_t value) {
  switch (value) {
    case media_value::Video:
      return &MFMediaType_Video;
    case media_value::Hevc:
      return &MFVideoFormat_HEVC;
    case media_value::Nv12:
      return &MFVideoFormat_NV12;
    default:
      return nullptr;
  }
}

std::uint64_t value_of(const GUID& guid) {
  if (guid == MFMediaType_Video) return media_value::Video;
  if (guid == MFVideoFormat_HEVC) return media_value::Hevc;
  if (guid == MFVideoFormat_NV12) return media_value::Nv12;
  return 0;
}

}  // namespace

SystemStatus MfMediaType::set(MediaKey key, std::uint64_t value) {
  const KeyInfo info = key_info(key);
  HRESULT result = E_INVALIDARG;
  switch (info.stored) {
    case Stored::Guid:
      if (const GUID* guid = guid_of(value)) result = type_->SetGUID(*info.attribute, *guid);
      break;
    case Stored::Uint32:
      if (value <= 0xFFFFFFFFu) {
        result = type_->SetUINT32(*info.attribute, static_cast<UINT32>(value));
      }
      break;
    case Stored::Uint64:
      result = type_->SetUINT64(*info.attribute, value);
      break;
    case Stored::Colour:
      static_assert(media_value::Bt709 == media_value::StudioRange);
      if (value == media_value::Bt709)
        result = type_->SetUINT32(*info.attribute, info.colour_value);
      break;
  }
  if (FAILED(result)) return com_error(result);
  return {};
}

std::optional<std::uint64_t> MfMediaType::get(MediaKey key) const {
  const KeyInfo info = key_info(key);
  switch (info.stored) {
    case Stored::Guid: {
      GUID guid{};
      if (FAILED(type_->GetGUID(*info.attribute, &guid))) return std::nullopt;
      return value_of(guid);
    }
    case Stored::Uint32: {
      UINT32 value = 0;
      if (FAILED(type_->GetUINT32(*info.attribute, &value))) return std::nullopt;
      return value;
    }
    case Stored::Uint64: {
      UINT64 value = 0;
      if (FAILED(type_->GetUINT64(*info.attribute, &value))) return std::nullopt;
      return value;
    }
    case Stored::Colour: {
      UINT32 value = 0;
      if (FAILED(type_->GetUINT32(*info.attribute, &value))) return std::nullopt;
      // Another colour description than the one this program writes reads as 0.
      return value == info.colour_value ? media_value::Bt709 : 0;
    }
  }
  return std::nullopt;
}

SystemResult<std::unique_ptr<MediaType>> create_mf_media_type(const MfFunctions& functions) {
  ComPtr<IMFMediaType> type;
  const HRESULT result = functions.create_media_type(type.put());
  if (FAILED(result)) return com_error(result);
  if (!type) return null_object_error();
  return std::unique_ptr<MediaType>(std::make_unique<MfMediaType>(std::move(type)));
}

}  // namespace vantorine::platform::windows
