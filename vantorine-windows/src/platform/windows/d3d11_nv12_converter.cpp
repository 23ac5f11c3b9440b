#include "platform/windows/d3d11_nv12_converter.h"

#include <string>

#include "platform/windows/com_error.h"
#include "platform/windows/com_ptr.h"
#include "platform/windows/d3d11_captured_frame.h"

namespace vantorine::platform::windows {
namespace {

constexpr UINT kNv12OutputBind = D3D11_BIND_RENDER_TARGET | D3D11_BIND_VIDEO_ENCODER;
constexpr D3D11_VIDEO_USAGE kUsage = D3D11_VIDEO_USAGE_PLAYBACK_NORMAL;

StepError step_error(std::string step, HRESULT result) {
  SystemError error = com_error(result);
  return StepError{std::move(step), error.code, std::move(error.text), {}};
}

StepError null_object(std::string text) {
  return StepError{{}, 0, {}, std::move(text)};
}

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
    if (d3d11_frame == nullptr || d3d11_frame->texture() == nullptr) {
      return step_error("Create input view", E_INVALIDARG);
    }
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC input_desc{};
    input_desc.FourCC = 0;
    input_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    input_desc.Texture2D.MipSlice = 0;
    input_desc.Texture2D.ArraySlice = 0;
    ComPtr<ID3D11VideoProcessorInputView> input;
    HRESULT result = video_device_->CreateVideoProcessorInputView(
        d3d11_frame->texture(), enumerator_.get(), &input_desc, input.put());
    if (FAILED(result)) return step_error("Create input view", result);
    if (!input) return null_object("input view null");

    video_context_->VideoProcessorSetStreamFrameFormat(processor_.get(), 0,
                                                       D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE);
    D3D11_VIDEO_PROCESSOR_STREAM stream{};
    stream.Enable = TRUE;
    stream.pInputSurface = input.get();
    result = video_context_->VideoProcessorBlt(processor_.get(), output_view_.get(), 0, 1, &stream);
    if (FAILED(result)) return step_error("VideoProcessorBlt", result);
    d3d11_frame->mark_read();
    return std::nullopt;
  }

  std::variant<MappedPixels, StepError> read_nv12() override {
    unmap();
    context_->CopyResource(staging_.get(), output_.get());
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

  void unmap() override {
    if (mapped_) context_->Unmap(staging_.get(), 0);
    mapped_ = false;
  }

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

}  // namespace

std::variant<std::unique_ptr<Nv12Converter>, StepError> make_d3d11_nv12_converter(
    ID3D11Device* device, ID3D11DeviceContext* context, std::uint32_t input_width,
    std::uint32_t input_height, std::uint32_t width, std::uint32_t height) {
  auto converter = std::make_unique<D3d11Nv12Converter>();
  converter->context_ = ComPtr<ID3D11DeviceContext>::share(context);

  HRESULT result =
      device->QueryInterface(IID_ID3D11VideoDevice, converter->video_device_.put_void());
  if (FAILED(result)) return step_error("cast video device", result);
  if (!converter->video_device_) return step_error("cast video device", E_POINTER);
  result = context->QueryInterface(IID_ID3D11VideoContext, converter->video_context_.put_void());
  if (FAILED(result)) return step_error("cast video context", result);
  if (!converter->video_context_) return step_error("cast video context", E_POINTER);

  D3D11_VIDEO_PROCESSOR_CONTENT_DESC content{};
  content.InputFrameFormat = D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE;
  content.InputFrameRate = {30, 1};
  content.InputWidth = input_width;
  content.InputHeight = input_height;
  content.OutputFrameRate = {30, 1};
  content.OutputWidth = width;
  content.OutputHeight = height;
  content.Usage = kUsage;
  result = converter->video_device_->CreateVideoProcessorEnumerator(&content,
                                                                    converter->enumerator_.put());
  if (FAILED(result)) return step_error("CreateVideoProcessorEnumerator", result);
  if (!converter->enumerator_) return step_error("CreateVideoProcessorEnumerator", E_POINTER);

  UINT bgra_flags = 0;
  result =
      converter->enumerator_->CheckVideoProcessorFormat(DXGI_FORMAT_B8G8R8A8_UNORM, &bgra_flags);
  if (FAILED(result)) return step_error("CheckVideoProcessorFormat(BGRA)", result);
  UINT nv12_flags = 0;
  result = converter->enumerator_->CheckVideoProcessorFormat(DXGI_FORMAT_NV12, &nv12_flags);
  if (FAILED(result)) return step_error("CheckVideoProcessorFormat(NV12)", result);
  if ((bgra_flags & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_INPUT) == 0 ||
      (nv12_flags & D3D11_VIDEO_PROCESSOR_FORMAT_SUPPORT_OUTPUT) == 0) {
    return null_object("VideoProcessor format flags unsupported: bgra=" +
                       std::to_string(bgra_flags) + " nv12=" + std::to_string(nv12_flags));
  }

  result = converter->video_device_->CreateVideoProcessor(converter->enumerator_.get(), 0,
                                                          converter->processor_.put());
  if (FAILED(result)) return step_error("CreateVideoProcessor", result);
  if (!converter->processor_) return step_error("CreateVideoProcessor", E_POINTER);

  const D3D11_TEXTURE2D_DESC output_desc =
      nv12_desc(width, height, D3D11_USAGE_DEFAULT, kNv12OutputBind, 0);
  result = device->CreateTexture2D(&output_desc, nullptr, converter->output_.put());
  if (FAILED(result)) return step_error("Create NV12 output", result);
  if (!converter->output_) return null_object("NV12 output null");

  D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC view_desc{};
  view_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
  view_desc.Texture2D.MipSlice = 0;
  result = converter->video_device_->CreateVideoProcessorOutputView(
      converter->output_.get(), converter->enumerator_.get(), &view_desc,
      converter->output_view_.put());
  if (FAILED(result)) return step_error("Create NV12 output view", result);
  if (!converter->output_view_) return null_object("NV12 output view null");

  const D3D11_TEXTURE2D_DESC staging_desc =
      nv12_desc(width, height, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  result = device->CreateTexture2D(&staging_desc, nullptr, converter->staging_.put());
  if (FAILED(result)) return step_error("Create NV12 staging", result);
  if (!converter->staging_) return null_object("NV12 staging null");

  return std::unique_ptr<Nv12Converter>(std::move(converter));
}

}  // namespace vantorine::platform::windows
