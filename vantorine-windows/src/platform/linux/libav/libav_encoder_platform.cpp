// The Linux encoder platform: libavcodec's HEVC encoders stand in for the hardware encoder
// transforms, and the DRM devices under /sys/class/drm for the graphics adapters.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/hwcontext_vaapi.h>
#include <libavutil/log.h>
}
#include <va/va.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "platform/linux/libav/libav_encoder.h"

namespace vantorine::platform {
namespace {

constexpr std::size_t kMaxAdapters = 16;
constexpr const char* kDrmClass = "/sys/class/drm";

struct DrmCard {
  std::uint32_t index = 0;
  std::uint32_t vendor_id = 0;
};

// The cards ("cardN", not their connectors), by number, with their PCI vendor id.
std::vector<DrmCard> drm_cards() {
  std::vector<DrmCard> cards;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kDrmClass, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("card", 0) != 0) continue;
    std::uint32_t index = 0;
    const char* digits = name.data() + 4;
    const char* end = name.data() + name.size();
    auto [stop, failure] = std::from_chars(digits, end, index);
    if (failure != std::errc() || stop != end || digits == end) continue;
    std::ifstream vendor_file(entry.path() / "device" / "vendor");
    std::string vendor_text;
    if (!(vendor_file >> vendor_text)) continue;
    if (vendor_text.rfind("0x", 0) == 0) vendor_text.erase(0, 2);
    std::uint32_t vendor = 0;
    auto parsed =
        std::from_chars(vendor_text.data(), vendor_text.data() + vendor_text.size(), vendor, 16);
    if (parsed.ec != std::errc()) continue;
    cards.push_back(DrmCard{index, vendor});
  }
  std::sort(cards.begin(), cards.end(),
            [](const DrmCard& a, const DrmCard& b) { return a.index < b.index; });
  return cards;
}

// The first render node that VAAPI opens, and its driver's vendor string.
std::optional<std::pair<std::string, std::string>> vaapi_render_node() {
  for (int minor = 128; minor < 128 + 16; ++minor) {
    const std::string node = "/dev/dri/renderD" + std::to_string(minor);
    if (!std::filesystem::exists(node)) continue;
    AVBufferRef* device = nullptr;
    if (av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, node.c_str(), nullptr, 0) < 0) {
      continue;
    }
    auto* hw = reinterpret_cast<AVHWDeviceContext*>(device->data);
    auto* vaapi = static_cast<AVVAAPIDeviceContext*>(hw->hwctx);
    const char* vendor = vaQueryVendorString(vaapi->display);
    std::string vendor_text = vendor != nullptr ? vendor : "";
    av_buffer_unref(&device);
    return std::make_pair(node, vendor_text);
  }
  return std::nullopt;
}

std::string long_name_of(const AVCodec* codec) {
  return codec->long_name != nullptr ? codec->long_name : codec->name;
}

class LibavEncoderPlatform final : public EncoderPlatform {
 public:
  LibavEncoderPlatform() {
    // libavcodec's own chatter (device probing, encoder banners) is not this host's output;
    // failures reach the user through the error texts instead.
    av_log_set_level(AV_LOG_FATAL);
  }

  SystemStatus initialize_com() override { return {}; }
  void uninitialize_com() override {}
  SystemStatus start_media() override { return {}; }
  void shutdown_media() override {}

  SystemResult<EncoderActivations> enumerate_video_encoders(
      std::optional<std::uint64_t> adapter_luid) override {
    EncoderActivations activations;
    if (adapter_luid) {
      add_adapter_bound_nvenc(*adapter_luid, activations);
      return activations;
    }
    if (const AVCodec* codec = avcodec_find_encoder_by_name("hevc_nvenc")) {
      activations.push_back(make_libav_activation(
          long_name_of(codec), LibavEncoderTarget{LibavEncoderKind::Nvenc, "hevc_nvenc", {}, -1}));
    }
    if (const AVCodec* codec = avcodec_find_encoder_by_name("hevc_qsv")) {
      activations.push_back(make_libav_activation(
          long_name_of(codec), LibavEncoderTarget{LibavEncoderKind::Qsv, "hevc_qsv", {}, -1}));
    }
    if (const AVCodec* codec = avcodec_find_encoder_by_name("hevc_vaapi")) {
      std::string name = long_name_of(codec);
      std::string node;
      // The driver's vendor in the name lets an Intel VAAPI driver rank and filter as Intel.
      if (auto opened = vaapi_render_node()) {
        node = opened->first;
        if (!opened->second.empty()) name += " " + opened->second;
      }
      activations.push_back(make_libav_activation(
          std::move(name), LibavEncoderTarget{LibavEncoderKind::Vaapi, "hevc_vaapi", node, -1}));
    }
    // The software stand-in for machines without a hardware encoder; its name matches neither
    // the NVIDIA nor the Intel choice, and it comes last.
    if (const AVCodec* codec = avcodec_find_encoder_by_name("libx265")) {
      activations.push_back(make_libav_activation(
          long_name_of(codec), LibavEncoderTarget{LibavEncoderKind::X265, "libx265", {}, -1}));
    }
    return activations;
  }

  std::vector<GraphicsAdapter> graphics_adapters() override {
    std::vector<GraphicsAdapter> adapters;
    for (const auto& card : drm_cards()) {
      if (adapters.size() == kMaxAdapters) break;
      adapters.push_back(GraphicsAdapter{card.vendor_id, card.index});
    }
    return adapters;
  }

  SystemResult<std::unique_ptr<MediaType>> create_media_type() override {
    return make_stored_media_type();
  }

 private:
  // NVENC on the NVIDIA card whose DRM number is `luid`; CUDA counts the NVIDIA cards alone.
  static void add_adapter_bound_nvenc(std::uint64_t luid, EncoderActivations& activations) {
    const AVCodec* codec = avcodec_find_encoder_by_name("hevc_nvenc");
    if (codec == nullptr) return;
    int gpu_index = 0;
    for (const auto& card : drm_cards()) {
      if (card.vendor_id != kNvidiaVendorId) continue;
      if (card.index == luid) {
        activations.push_back(make_libav_activation(
            long_name_of(codec),
            LibavEncoderTarget{LibavEncoderKind::Nvenc, "hevc_nvenc", {}, gpu_index}));
        return;
      }
      ++gpu_index;
    }
  }
};

}  // namespace

EncoderPlatform& system_encoder_platform() {
  // Never destroyed: it holds nothing to release, and an encoder thread still running while the
  // process exits (a backend nobody dropped) may still be shutting its encoder down.
  static LibavEncoderPlatform* const platform = new LibavEncoderPlatform;
  return *platform;
}

}  // namespace vantorine::platform

// libx265's worker threads hand their work over through its own atomic counters, which a
// thread checker cannot see in a library not built for it; the races it then reports inside
// libx265 are not the host's. Only ThreadSanitizer builds call this.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libx265.so\n";
}
