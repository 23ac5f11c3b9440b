/*
 * Turns BGRA frames into NV12 with the Direct3D 11 video processor. make_d3d11_nv12_converter
 * builds its pieces in order: the video device and context casts, the processor from
 * make_nv12_video_processor, an NV12 output texture with its output view, and a CPU-readable NV12
 * staging texture. A failure at any step returns its StepError and drops what was made. convert
 * blits one frame into the output texture, and read_nv12 copies that into staging and maps it; the
 * mapping lasts until the next read_nv12, unmap or the converter's end.
 */
#include "platform/windows/capture/d3d11_nv12_converter.h"

#include <d3d11_1.h>

#include <string>

#include "platform/windows/capture/d3d11_captured_frame.h"
#include "platform/windows/system/com_error.h"

namespace vantorine::platform::windows {
namespace {

// Render-target binding lets the video processor write this texture through an output view. The
// encoder flag is set on it as well.
constexpr UINT kNv12OutputBind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER;
constexpr D3D11_VIDEO_USAGE kUsage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;

// The step name, the system's code and the system's text fill the first three fields, and the last
// field stays empty.
StepError step_error(std::string step, HRESULT result) {
  SystemError error = com_error(result);
  return StepError{std::move(step), error.code, std::move(error.text), {}};
}

// Used for a call that succeeded without giving its object: there is no step, the code is 0, and
// the text is in the last field only.
StepError null_object(std::string text) {
  return StepError{{}, 0, {}, std::move(text)};
}

// One mip level, one array slice and no multisampling. Usage, binding and CPU access are the only
// things that differ between the output texture and the staging texture.
D3D11_TEXTURE2D_DESC nv12_desc(std::uint32_t width, std::uint32_t height, D3D11_USAGE usage,
                               UINT bind, UINT cpu_access) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = DXGI_FORMAT_NV12;
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = cpu_access;
  return desc;
}

class D3d11Nv12Converter final : public Nv12Converter {
 public:
  ConversionStatus convert(CapturedFrame& frame) override {
    auto* d3d11_frame = dynamic_cast<D3d11CapturedFrame*>(&frame);
    // A frame of another type, or an unchanged frame without a texture, cannot feed this device's
    // processor, so it fails as an invalid argument under the input-view step.
    if (d3d11_frame == nullptr || d3d11_frame->texture() == nullptr) {
      return step_error("Create input view", E_INVALIDARG);
    }
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input_desc{};
    input_desc.FourCC = 0;
    input_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    input_desc.Texture2D.MipSlice = 0;
    input_desc.Texture2D.ArraySlice = 0;
    // A new input view is made on every call, because each frame brings its own texture. The view
    // is released when convert returns.
    ComPtr<ID3D11VideoProcessorInputView> input;
    HRESULT result = video_device_->CreateVideoProcessorInputView(
        d3d11_frame->texture(), enumerator_.get(), &input_desc, input.put());
    if (FAILED(result)) return step_error("Create input view", result);
    if (!input) return null_object("input view null");

    // Stream 0 is marked progressive before every blit, to match the progressive input format
    // given to the enumerator.
    video_context_->VideoProcessorSetStreamFrameFormat(processor_.get(), 0,
                                                       D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = input.get();
    // Writes output frame index 0 from one stream, whose surface is the frame's input view. The
    // scaled NV12 picture lands in output_.
    result = video_context_->VideoProcessorBlt(processor_.get(), output_view_.get(), 0, 1, &stream);
    if (FAILED(result)) return step_error("VideoProcessorBlt", result);
    // The frame counts as read for the session even though read_back was never called on it.
    d3d11_frame->mark_read();
    // An empty status means the blit succeeded.
    return std::nullopt;
  }

  std::variant<MappedPixels, StepError> read_nv12() override {
    // Any earlier mapping of the staging texture ends first, because the copy below writes into
    // that texture.
    unmap();
    context_->CopyResource(staging_.get(), output_.get());
    // Flush submits the queued copy. Map with no flags then waits for the copy to finish before it
    // gives the CPU the bytes.
    context_->Flush();
    D3D11_MAPPED_SUBRESOURCE mapped{};
    const HRESULT result = context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped);
    if (FAILED(result)) return step_error("Map NV12 staging", result);
    if (mapped.pData == nullptr) return step_error("Map NV12 staging", E_POINTER);
    mapped_ = true;
    return MappedPixels{static_cast<const std::uint8_t*>(mapped.pData),
                        static_cast<std::size_t>(mapped.RowPitch),
                        {}};
  }

  // Calling it again does nothing once the mapping has ended.
  void unmap() override {
    if (mapped_) context_->Unmap(staging_.get(), 0);
    mapped_ = false;
  }

  // Runs before the members are released, so staging_ still exists when Unmap is called on it.
  ~D3d11Nv12Converter() override { unmap(); }

  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11VideoDevice> video_device_;
  ComPtr<ID3D11VideoContext> video_context_;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator_;
  ComPtr<ID3D11VideoProcessor> processor_;
  ComPtr<ID3D11Texture2D> output_;
  ComPtr<ID3D11VideoProcessorOutputView> output_view_;
  ComPtr<ID3D11Texture2D> staging_;
  bool mapped_ = false;
};

// Full-range sRGB in, BT.709 studio-range YCbCr out (see the header).
void set_colour_spaces(ID3D11VideoContext* context, ID3D11VideoProcessor* processor) {
  ComPtr<ID3D11VideoContext1> context1;
  // ID3D11VideoContext1 takes the DXGI colour-space types directly. When the context lacks that
  // interface, the older structures below set the same spaces.
  if (SUCCEEDED(context->QueryInterface(IID_ID3D11VideoContext1, context1.put_void())) &&
      context1) {
    context1->VideoProcessorSetStreamColorSpace1(processor, 0,
                                                 DXGI_COLOR_SPACE_RGB_FULL_G22_NONE_P709);
    context1->VideoProcessorSetOutputColorSpace1(processor,
                                                 DXGI_COLOR_SPACE_YCBCR_STUDIO_G22_LEFT_P709);
    return;
  }
  // RGB_Range applies to RGB and YCbCr_Matrix and Nominal_Range to YCbCr; each side sets all
  // three alike.
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE input{};
  input.RGB_Range = 0;     // full range, 0-255
  input.YCbCr_Matrix = 1;  // BT.709
  input.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_0_255;
  D3D11_VIDEO_PROCESSOR_COLOR_SPACE output{};
  output.RGB_Range = 0;
  output.YCbCr_Matrix = 1;
  output.Nominal_Range = D3D11_VIDEO_PROCESSOR_NOMINAL_RANGE_16_235;
  // Stream 0 is the only input stream that convert uses.
  context->VideoProcessorSetStreamColorSpace(processor, 0, &input);
  context->VideoProcessorSetOutputColorSpace(processor, &output);
}

}  // namespace

std::variant<Nv12VideoProcessor, StepError> make_nv12_video_processor(
    ID3D11VideoDevice* video_device, ID3D11VideoContext* context, std::uint32_t input_width,
    std::uint32_t input_height, std::uint32_t width, std::uint32_t height) {
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  // The frame rates are fixed at 30/1 for both input and output, whatever rate the capture runs
  // at.
  content.InputFrameRate = {30, 1};
  content.InputWidth = input_width;
  content.InputHeight = input_height;
  content.OutputFrameRate = {30, 1};
  content.OutputWidth = width;
  content.OutputHeight = height;
  content.Usage = kUsage;
  Nv12VideoProcessor made;
  HRESULT result = video_device->CreateVideoProcessorEnumerator(&content, made.enumerator.put());
  if (FAILED(result)) return step_error("CreateVideoProcessorEnumerator", result);
  if (!made.enumerator) return step_error("CreateVideoProcessorEnumerator", E_POINTER);

  UINT bgra_flags = 0;
  // The enumerator reports what it supports for each format. BGRA must be accepted as input and
  // NV12 as output, or no processor is made.
  result = made.enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &bgra_flags);
  if (FAILED(result)) return step_error("CheckVideoProcessorFormat(BGRA)", result);
  UINT nv12_flags = 0;
  result = made.enumerator->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &nv12_flags);
  if (FAILED(result)) return step_error("CheckVideoProcessorFormat(NV12)", result);
  if ((bgra_flags & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) == 0 ||
      (nv12_flags & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT) == 0) {
    // Both flag words go into the text, so the message shows which side lacked support.
    return null_object("VideoProcessor format flags unsupported: bgra=" +
                       std::to_string(bgra_flags) + " nv12=" + std::to_string(nv12_flags));
  }

  // Index 0 picks the enumerator's first rate-conversion capability.
  result = video_device->CreateVideoProcessor(made.enumerator.get(), 0, made.processor.put());
  if (FAILED(result)) return step_error("CreateVideoProcessor", result);
  if (!made.processor) return step_error("CreateVideoProcessor", E_POINTER);
  // The colour spaces are set on the context for this processor only after the processor exists.
  // set_colour_spaces reports no failure.
  set_colour_spaces(context, made.processor.get());
  return made;
}

std::variant<std::unique_ptr<Nv12Converter>, StepError> make_d3d11_nv12_converter(
    ID3D11Device* device, ID3D11DeviceContext* context, std::uint32_t input_width,
    std::uint32_t input_height, std::uint32_t width, std::uint32_t height) {
  // An early return below destroys the converter and releases what was made so far. Its
  // destructor's unmap does nothing then, because nothing has been mapped.
  auto converter = std::make_unique<D3d11Nv12Converter>();
  converter->context_ = ComPtr<ID3D11DeviceContext>::share(context);

  // The video interfaces come from the frames' own device and context. convert needs this to open
  // the frames' textures as input views.
  HRESULT result =
      device->QueryInterface(IID_ID3D11VideoDevice, converter->video_device_.put_void());
  if (FAILED(result)) return step_error("cast video device", result);
  if (!converter->video_device_) return step_error("cast video device", E_POINTER);
  result = context->QueryInterface(IID_ID3D11VideoContext, converter->video_context_.put_void());
  if (FAILED(result)) return step_error("cast video context", result);
  if (!converter->video_context_) return step_error("cast video context", E_POINTER);

  auto video_processor =
      make_nv12_video_processor(converter->video_device_.get(), converter->video_context_.get(),
                                input_width, input_height, width, height);
  // An error from the processor is passed on unchanged.
  if (auto* error = std::get_if<StepError>(&video_processor)) return std::move(*error);
  converter->enumerator_ = std::move(std::get<Nv12VideoProcessor>(video_processor).enumerator);
  converter->processor_ = std::move(std::get<Nv12VideoProcessor>(video_processor).processor);

  // The output texture has the scaled size and is the target of every blit.
  const D3D11_TEXTURE2D_DESC output_desc =
      nv12_desc(width, height, D3D11_USAGE_DEFAULT, kNv12OutputBind, 0);
  result = device->CreateTexture2D(&output_desc, nullptr, converter->output_.put());
  if (FAILED(result)) return step_error("Create NV12 output", result);
  if (!converter->output_) return null_object("NV12 output null");

  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC view_desc{};
  view_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  view_desc.Texture2D.MipSlice = 0;
  // The output view is made with the processor's enumerator, which ties it to the formats and
  // sizes that processor was made for.
  result = converter->video_device_->CreateVideoProcessorOutputView(
      converter->output_.get(), converter->enumerator_.get(), &view_desc,
      converter->output_view_.put());
  if (FAILED(result)) return step_error("Create NV12 output view", result);
  if (!converter->output_view_) return null_object("NV12 output view null");

  // The staging texture matches the output in size and format, so read_nv12 can copy the whole
  // resource in one CopyResource call.
  const D3D11_TEXTURE2D_DESC staging_desc =
      nv12_desc(width, height, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  result = device->CreateTexture2D(&staging_desc, nullptr, converter->staging_.put());
  if (FAILED(result)) return step_error("Create NV12 staging", result);
  if (!converter->staging_) return null_object("NV12 staging null");

  return std::unique_ptr<Nv12Converter>(std::move(converter));
}

}  // namespace vantorine::platform::windows
