// Finding and checking the parameters a libx265 encoder opened by libavcodec encodes with.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include "platform/linux/libav/x265_closing_filter.h"

#include <sys/uio.h>
#include <unistd.h>
#include <x265.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace vantorine::platform {
namespace {

// What libavcodec 59 keeps first in the private context of its libx265 encoder; its options begin
// right after it, which `find` checks against the offset of the first of them.
struct LibavX265Context {
  const AVClass* av_class;
  x265_encoder* encoder;
  x265_param* params;
  const x265_api* api;
};
constexpr const char* kFirstOption = "crf";

// libx265 3.5 (interface build 199) on x86-64: where its encoder object holds the pointer to the
// parameters it encodes with (Encoder::m_param: after the 64 KB of noise-reduction sums and the
// frame encoders; Encoder::m_latestParam, the copy a reconfiguration edits, follows it).
#if defined(__x86_64__)
constexpr std::size_t kEncoderParametersAt = 65880;
#endif
constexpr int kKnownBuild = 199;
// x265's selective-sao level that runs the filter on every picture.
constexpr int kEveryPicture = 4;

struct ParamFree {
  const x265_api* api;
  void operator()(x265_param* param) const { api->param_free(param); }
};

// Copies `size` bytes at `address` of this process; fails, instead of faulting, where nothing is
// mapped.
bool read_memory(const void* address, void* out, std::size_t size) {
  iovec local{out, size};
  iovec remote{const_cast<void*>(address), size};
  return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(size);
}

bool known_library(const x265_api& api) {
  const char* version = api.version_str;
  return X265_BUILD == kKnownBuild && api.api_build_number == kKnownBuild &&
         api.sizeof_param == static_cast<int>(sizeof(x265_param)) && version != nullptr &&
         std::strncmp(version, "3.5", 3) == 0 && (version[3] == '\0' || version[3] == '+');
}

// The settings the encoder reported and those in the block found hold the same values.
bool same_settings(const x265_param& reported, const x265_param& found) {
  return reported.sourceWidth == found.sourceWidth && reported.sourceHeight == found.sourceHeight &&
         reported.fpsNum == found.fpsNum && reported.fpsDenom == found.fpsDenom &&
         reported.internalCsp == found.internalCsp && reported.keyframeMax == found.keyframeMax &&
         reported.frameNumThreads == found.frameNumThreads && reported.bframes == found.bframes &&
         reported.lookaheadDepth == found.lookaheadDepth && reported.maxSlices == found.maxSlices &&
         reported.maxCUSize == found.maxCUSize && reported.bRepeatHeaders == found.bRepeatHeaders &&
         reported.bEnableSAO == found.bEnableSAO && reported.selectiveSAO == found.selectiveSAO &&
         reported.rc.rateControlMode == found.rc.rateControlMode &&
         reported.rc.bitrate == found.rc.bitrate;
}

// Set once a search failed: what it checks is the same for every low-latency encoder of the
// process (its libraries' layouts and versions, the options it opens with), so later streams
// need not open an encoder for a search that cannot succeed.
std::atomic<bool> not_found_here{false};

// The parameter block the encoder that `context` opened encodes with, found and checked; null
// where anything differs from what is expected.
x265_param* find_parameters(AVCodecContext* context) {
#if !defined(__x86_64__)
  (void)context;
  return nullptr;
#else
  if (context == nullptr || context->codec == nullptr || context->priv_data == nullptr ||
      context->codec->priv_class == nullptr || std::strcmp(context->codec->name, "libx265") != 0) {
    return nullptr;
  }
  // libavcodec's own description of its context: its class first, its first option where the
  // known layout ends.
  LibavX265Context wrapper;
  std::memcpy(&wrapper, context->priv_data, sizeof wrapper);
  const AVOption* first_option = av_opt_find(context->priv_data, kFirstOption, nullptr, 0, 0);
  if (wrapper.av_class != context->codec->priv_class || first_option == nullptr ||
      first_option->offset != static_cast<int>(sizeof(LibavX265Context))) {
    return nullptr;
  }
  // The interface in it is the one of the libx265 linked here, of the version whose layout is
  // known.
  const x265_api* api = x265_api_get(8);
  if (api == nullptr || wrapper.api != api || !known_library(*api) || wrapper.encoder == nullptr) {
    return nullptr;
  }

  std::unique_ptr<x265_param, ParamFree> reported(api->param_alloc(), ParamFree{api});
  if (!reported) return nullptr;
  api->encoder_parameters(wrapper.encoder, reported.get());
  const bool zero_latency = reported->bframes == 0 && reported->lookaheadDepth == 0 &&
                            reported->frameNumThreads == 1 && reported->maxSlices == 1;
  if (!zero_latency || reported->bEnableSAO != 0 || reported->selectiveSAO != 0) {
    return nullptr;
  }

  x265_param* parameters = nullptr;
  const auto* encoder_bytes = reinterpret_cast<const std::uint8_t*>(wrapper.encoder);
  if (!read_memory(encoder_bytes + kEncoderParametersAt, &parameters, sizeof parameters) ||
      parameters == nullptr) {
    return nullptr;
  }
  auto found = std::make_unique<x265_param>();
  if (!read_memory(parameters, found.get(), sizeof(x265_param)) ||
      !same_settings(*reported, *found)) {
    return nullptr;
  }
  // The block holds this encoder's settings; the copy a reconfiguration edits holds the same. The
  // encoder reports its own parameters, so a change made here shows in its report only when the
  // block is those.
  parameters->selectiveSAO = kEveryPicture;
  api->encoder_parameters(wrapper.encoder, reported.get());
  const bool reports_change = reported->selectiveSAO == kEveryPicture;
  parameters->selectiveSAO = 0;
  api->encoder_parameters(wrapper.encoder, reported.get());
  if (!reports_change || reported->selectiveSAO != 0) return nullptr;
  return parameters;
#endif
}

}  // namespace

bool X265ClosingFilter::may_be_found() {
  return !not_found_here.load(std::memory_order_relaxed);
}

std::optional<X265ClosingFilter> X265ClosingFilter::find(AVCodecContext* context) {
  x265_param* parameters = find_parameters(context);
  if (parameters == nullptr) {
    not_found_here.store(true, std::memory_order_relaxed);
    return std::nullopt;
  }
  return X265ClosingFilter(parameters);
}

void X265ClosingFilter::switch_on() const {
  parameters_->selectiveSAO = kEveryPicture;
}

}  // namespace vantorine::platform
