// The graphics-card path's video processor, against a double of the video device and context
// (Wine has no video processor, nor NV12 render targets): the converter sets the processor's
// colour spaces, through the newer context when there is one and the older structures when
// not, and a processor that converts as those colour spaces are documented makes the same NV12
// as the processor path (hevc_engine/bgra_to_nv12.h), within 2 levels. Left at the documented
// defaults it would not: green, for one, comes out far apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hevc_engine/bgra_to_nv12.h"
#include "platform/windows/capture/d3d11_nv12_converter.h"
#include "video_processor_double.h"

namespace vantorine::testing {
namespace {

using platform::windows::make_nv12_video_processor;
using platform::windows::Nv12VideoProcessor;

// How a processor converts RGB to YCbCr, as its colour spaces say.
struct Colours {
  bool rgb_full_range = true;
  bool bt709 = false;
  bool studio_range = true;
};

// The documented defaults: RGB full range (RGB_Range 0), YCbCr BT.601 (YCbCr_Matrix 0), nominal
// range undefined, which is studio range for YCbCr.
constexpr Colours kDefaultColours{true, false, true};

std::optional<Colours> rgb_colours(DXGI_COLOR_SPACE_TYPE type, Colours colours) {
  switch (type) {
    case DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709:
      colours.rgb_full_range = true;
      return colours;
    case DXGI_COLOR_SPACE_RGB_STUDIO_G22_NONE_P709:
      colours.rgb_full_range = false;
      return colours;
    default:
      return std::nullopt;
  }
}

std::optional<Colours> ycbcr_colours(DXGI_COLOR_SPACE_TYPE type, Colours colours) {
  switch (type) {
    case DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601:
    case DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P601:
      colours.bt709 = false;
      break;
    case DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709:
    case DXGI_COLOR_SPACE_YCBCR_FULL_G22_LEFT_P709:
      colours.bt709 = true;
      break;
    default:
      return std::nullopt;
  }
  colours.studio_range = type == DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P601 ||
                         type == DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709;
  return colours;
}

class RecordingEnumerator final : public VideoProcessorEnumeratorStubs {
 public:
  ULONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CheckVideoProcessorFormat(DXGI_FORMAT format, UINT* flags) override {
    *flags = format == DXGI_FORMAT_B8G8R8A8_UNORM ? D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT
             : format == DXGI_FORMAT_NV12         ? D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT
                                                  : 0;
    return S_OK;
  }
};

class RecordingProcessor final : public VideoProcessorStubs {
 public:
  ULONG references = 1;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
};

class RecordingVideoDevice final : public VideoDeviceStubs {
 public:
  RecordingEnumerator enumerator;
  RecordingProcessor processor;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessorEnumerator(
      const D3D11_VIDEO_PROCESSOR_CONTENT_DESC*, ID3D11VideoProcessorEnumerator** out) override {
    enumerator.AddRef();
    *out = &enumerator;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CreateVideoProcessor(ID3D11VideoProcessorEnumerator*, UINT,
                                                 ID3D11VideoProcessor** out) override {
    processor.AddRef();
    *out = &processor;
    return S_OK;
  }
};

// Records the colour-space calls into the colours a processor would convert with; any call for
// another processor or stream, or with a colour space this test does not know, is a failure.
class RecordingVideoContext final : public VideoContextStubs {
 public:
  explicit RecordingVideoContext(bool has_context1) : has_context1_(has_context1) {}

  ID3D11VideoProcessor* expected_processor = nullptr;
  Colours colours = kDefaultColours;
  std::vector<std::string> calls;
  ULONG references = 1;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_ID3D11VideoContext ||
        (iid == IID_ID3D11VideoContext1 && has_context1_)) {
      *out = static_cast<ID3D11VideoContext1*>(this);
      ++references;
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }

  void STDMETHODCALLTYPE VideoProcessorSetStreamColorSpace1(ID3D11VideoProcessor* processor,
                                                            UINT stream,
                                                            DXGI_COLOR_SPACE_TYPE type) override {
    calls.push_back("SetStreamColorSpace1");
    check(processor, stream);
    auto next = rgb_colours(type, colours);
    if (!next) ADD_FAILURE() << "input colour space " << type;
    colours = next.value_or(colours);
  }
  void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace1(ID3D11VideoProcessor* processor,
                                                            DXGI_COLOR_SPACE_TYPE type) override {
    calls.push_back("SetOutputColorSpace1");
    check(processor, 0);
    auto next = ycbcr_colours(type, colours);
    if (!next) ADD_FAILURE() << "output colour space " << type;
    colours = next.value_or(colours);
  }
  // RGB_Range applies to the RGB input; YCbCr_Matrix and Nominal_Range to the YCbCr output.
  void STDMETHODCALLTYPE
  VideoProcessorSetStreamColorSpace(ID3D11VideoProcessor* processor, UINT stream,
                                    const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) override {
    calls.push_back("SetStreamColorSpace");
    check(processor, stream);
    colours.rgb_full_range = space->RGB_Range == 0;
  }
  void STDMETHODCALLTYPE VideoProcessorSetOutputColorSpace(
      ID3D11VideoProcessor* processor, const D3D11_VIDEO_PROCESSOR_COLOR_SPACE* space) override {
    calls.push_back("SetOutputColorSpace");
    check(processor, 0);
    colours.bt709 = space->YCbCr_Matrix == 1;
    if (space->Nominal_Range == D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255) {
      colours.studio_range = false;
    } else {
      colours.studio_range = true;  // 16-235, or undefined: studio range for YCbCr
    }
  }

 private:
  void check(ID3D11VideoProcessor* processor, UINT stream) const {
    EXPECT_EQ(processor, expected_processor);
    EXPECT_EQ(stream, 0u);
  }
  bool has_context1_;
};

// A picture of 2x2 blocks, each one colour (so that where a processor sites its chroma does not
// matter): black, white, grey, the primaries and their mixes, and ramps.
std::vector<std::uint8_t> block_pattern(std::uint32_t width, std::uint32_t height) {
  const std::uint8_t fixed[][3] = {{0, 0, 0},     {255, 255, 255}, {128, 128, 128},
                                   {255, 0, 0},   {0, 255, 0},     {0, 0, 255},
                                   {255, 255, 0}, {0, 255, 255},   {255, 0, 255}};
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t block = (y / 2) * (width / 2) + x / 2;
      std::uint8_t r = 0, g = 0, b = 0;
      if (block < std::size(fixed)) {
        r = fixed[block][0];
        g = fixed[block][1];
        b = fixed[block][2];
      } else {
        r = static_cast<std::uint8_t>(block * 37);
        g = static_cast<std::uint8_t>(block * 91 + 40);
        b = static_cast<std::uint8_t>(255 - block * 23);
      }
      std::uint8_t* p = &bgra[(std::size_t{y} * width + x) * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
      p[3] = 255;
    }
  }
  return bgra;
}

std::uint8_t level(double value) {
  return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// NV12 as a processor with `colours` makes it: the matrix's luma and colour differences of the
// normalised RGB, scaled to the output range; chroma from the 2x2 block's average.
std::vector<std::uint8_t> processor_nv12(const std::vector<std::uint8_t>& bgra, std::uint32_t width,
                                         std::uint32_t height, const Colours& colours) {
  const double kr = colours.bt709 ? 0.2126 : 0.299;
  const double kb = colours.bt709 ? 0.0722 : 0.114;
  auto normalised = [&](std::uint8_t v) {
    return colours.rgb_full_range ? v / 255.0 : (v - 16) / 219.0;
  };
  struct Ypp {
    double y, pb, pr;
  };
  auto convert = [&](std::size_t pixel) {
    const double b = normalised(bgra[pixel * 4]);
    const double g = normalised(bgra[pixel * 4 + 1]);
    const double r = normalised(bgra[pixel * 4 + 2]);
    const double y = kr * r + (1 - kr - kb) * g + kb * b;
    return Ypp{y, (b - y) / (2 * (1 - kb)), (r - y) / (2 * (1 - kr))};
  };
  const double luma_scale = colours.studio_range ? 219 : 255;
  const double luma_offset = colours.studio_range ? 16 : 0;
  const double chroma_scale = colours.studio_range ? 224 : 255;
  std::vector<std::uint8_t> nv12(std::size_t{width} * height * 3 / 2);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      nv12[std::size_t{y} * width + x] =
          level(luma_offset + luma_scale * convert(std::size_t{y} * width + x).y);
    }
  }
  for (std::uint32_t y = 0; y < height; y += 2) {
    for (std::uint32_t x = 0; x < width; x += 2) {
      double pb = 0, pr = 0;
      for (const std::size_t pixel :
           {std::size_t{y} * width + x, std::size_t{y} * width + x + 1,
            std::size_t{y + 1} * width + x, std::size_t{y + 1} * width + x + 1}) {
        pb += convert(pixel).pb / 4;
        pr += convert(pixel).pr / 4;
      }
      std::uint8_t* uv = &nv12[std::size_t{height + y / 2} * width + x];
      uv[0] = level(128 + chroma_scale * pb);
      uv[1] = level(128 + chroma_scale * pr);
    }
  }
  return nv12;
}

// The largest difference between two NV12 pictures, in levels.
int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  int largest = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    largest = std::max(largest, std::abs(int{a[i]} - int{b[i]}));
  }
  return largest;
}

TEST(D3d11VideoProcessor, ColourSpacesMakeTheNv12OfTheProcessorPath) {
  constexpr std::uint32_t kWidth = 32;
  constexpr std::uint32_t kHeight = 8;
  const auto bgra = block_pattern(kWidth, kHeight);
  std::vector<std::uint8_t> processor_path(std::size_t{kWidth} * kHeight * 3 / 2);
  convert_bgra_to_nv12_scalar(bgra.data(), kWidth, kHeight, processor_path.data(), kWidth);

  // Left at the defaults the two paths disagree: pure green is 172 in luma on the processor
  // path, 145 with BT.601.
  EXPECT_GT(
      largest_difference(processor_nv12(bgra, kWidth, kHeight, kDefaultColours), processor_path),
      20);

  for (const bool has_context1 : {true, false}) {
    SCOPED_TRACE(has_context1 ? "ID3D11VideoContext1" : "ID3D11VideoContext");
    RecordingVideoDevice device;
    RecordingVideoContext context(has_context1);
    context.expected_processor = &device.processor;
    {
      auto made = make_nv12_video_processor(&device, &context, 1920, 1080, 1280, 720);
      ASSERT_TRUE(std::holds_alternative<Nv12VideoProcessor>(made));
      EXPECT_EQ(std::get<Nv12VideoProcessor>(made).processor.get(), &device.processor);
    }
    const std::vector<std::string> expected =
        has_context1 ? std::vector<std::string>{"SetStreamColorSpace1", "SetOutputColorSpace1"}
                     : std::vector<std::string>{"SetStreamColorSpace", "SetOutputColorSpace"};
    EXPECT_EQ(context.calls, expected);
    EXPECT_TRUE(context.colours.rgb_full_range);
    EXPECT_TRUE(context.colours.bt709);
    EXPECT_TRUE(context.colours.studio_range);
    EXPECT_LE(
        largest_difference(processor_nv12(bgra, kWidth, kHeight, context.colours), processor_path),
        2);
    // Every reference the converter took is given back.
    EXPECT_EQ(device.enumerator.references, 1u);
    EXPECT_EQ(device.processor.references, 1u);
    EXPECT_EQ(context.references, 1u);
  }
}

}  // namespace
}  // namespace vantorine::testing
