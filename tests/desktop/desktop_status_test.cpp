#include "desktop/desktop_status.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "native/backend_fixture.h"

namespace vantorine {
namespace {

const std::string kStandby =
    "自动 · NVIDIA 优先；HEVC 当前待机，访客请求 HEVC 后启动（不表示编码失败）";

const std::string kCpuPipeline =
    R"("backend":"cpu","buildLabel":"CPU default","captureFrameErrors":0,"captureReadbackMs":0.0,)"
    R"("captureRestartCount":0,)";
const std::string kCpuPipelineTail =
    R"("gpuConvertMs":0.0,"gpuFallbackCount":0,"lastCaptureError":null,"lastGpuError":null,)"
    R"("nv12ReadbackMs":0.0,"pipeline":"cpu-bgra-nv12","requestedBackend":"cpu",)"
    R"("state":"active","wgcStartup":null)";

class DesktopStatusTest : public ::testing::Test {
 protected:
  std::shared_ptr<NativeDesktopBackend> make_backend(std::string preference, bool gpu_pipeline,
                                                     EncoderGpu gpu = EncoderGpu::Auto) {
    fixture_.gpu_pipeline = gpu_pipeline;
    return fixture_.make(preference, 1920, 80, 30, gpu);
  }

  static std::string status_of(NativeDesktopBackend& backend) {
    return testing::reply_text(backend.handle_desktop_request(R"({"type":"status"})"));
  }

  testing::BackendFixture fixture_;
};

TEST_F(DesktopStatusTest, FreshBackendAnswersTheGoldenStatus) {
  auto backend = make_backend("auto", false);
  const std::string expected =
      R"({"capture":true,"control":false,"displayHeight":0,"displayWidth":0,)"
      R"("encoder":"CPU default · cpu-bgra-nv12 · )" +
      kStandby +
      R"(","format":"auto",)"
      R"("input":true,"media":"jpeg","mediaEpoch":null,"mediaError":null,)"
      R"("mediaPipeline":{)" +
      kCpuPipeline + kCpuPipelineTail +
      "},"
      R"("mediaTimings":{)" +
      kCpuPipeline + R"("encoderBackend":"media-foundation-hevc-mft",)" + kCpuPipelineTail +
      "},"
      R"("message":"","ready":false})";
  EXPECT_EQ(status_of(*backend), expected);
  // The reply never carries members of other products' status records.
  EXPECT_EQ(expected.find("language"), std::string::npos);
  EXPECT_EQ(expected.find("agentDiagnostics"), std::string::npos);
}

TEST_F(DesktopStatusTest, GraphicsCardPathRequestedBeforeTheFirstFrame) {
  auto backend = make_backend("jpeg", true, EncoderGpu::Intel);
  const std::string status = status_of(*backend);
  const std::string pipeline =
      R"({"backend":"gpu-nv12","buildLabel":"GPU-NV12 experimental v1","captureFrameErrors":0,)"
      R"("captureReadbackMs":0.0,"captureRestartCount":0,"gpuConvertMs":0.0,)"
      R"("gpuFallbackCount":0,"lastCaptureError":null,"lastGpuError":null,)"
      R"("nv12ReadbackMs":0.0,"pipeline":"gpu-bgra-nv12-cpu-readback",)"
      R"("requestedBackend":"gpu-nv12","state":"active","wgcStartup":null})";
  EXPECT_NE(status.find(R"("mediaPipeline":)" + pipeline + ","), std::string::npos) << status;
  EXPECT_NE(
      status.find(R"("encoder":"GPU-NV12 · gpu-bgra-nv12-cpu-readback · 仅 Intel 集成显卡；)"),
      std::string::npos)
      << status;
  EXPECT_NE(status.find(R"("format":"jpeg")"), std::string::npos) << status;
}

TEST_F(DesktopStatusTest, PipelineStatesAndCountersAreReportedAsWords) {
  auto backend = make_backend("auto", false);
  {
    auto desktop = backend->desktop().lock();
    auto capture = desktop->capture.lock();
    auto pipeline = capture->pipeline_status->lock();
    pipeline->pipeline = CapturePipeline::CpuFallback;
    pipeline->gpu_fallback_count = 3;
    pipeline->capture_readback_ms = 2.5;
    pipeline->gpu_convert_ms = std::numeric_limits<double>::infinity();
    pipeline->last_gpu_error = "VideoProcessorBlt [0x887A0005]: 设备已移除";
    pipeline->wgc_startup = nlohmann::json{{"fps", 30}, {"cursorMode", "with-cursor"}};
  }
  const std::string status = status_of(*backend);
  for (const std::string part :
       {R"("backend":"cpu")", R"("state":"fallback")", R"("pipeline":"cpu-bgra-nv12-fallback")",
        R"("gpuFallbackCount":3)", R"("captureReadbackMs":2.5)", R"("gpuConvertMs":null)",
        R"("lastGpuError":"VideoProcessorBlt [0x887A0005]: 设备已移除")",
        R"("wgcStartup":{"cursorMode":"with-cursor","fps":30})",
        R"(· cpu-bgra-nv12-fallback · )"}) {
    EXPECT_NE(status.find(part), std::string::npos) << part << " in " << status;
  }
}

TEST_F(DesktopStatusTest, UnusableLocksTurnMembersIntoNull) {
  {
    auto backend = make_backend("auto", false);
    backend->desktop().lock()->capture.lock()->pipeline_status->poison();
    const std::string status = status_of(*backend);
    EXPECT_NE(status.find(R"("encoder":"CPU default · unknown · )" + kStandby + "\""),
              std::string::npos)
        << status;
    EXPECT_NE(status.find(R"("mediaPipeline":null,)"
                          R"("mediaTimings":{"encoderBackend":"media-foundation-hevc-mft"})"),
              std::string::npos)
        << status;
  }
  {
    auto backend = make_backend("auto", false);
    backend->desktop().lock()->capture.poison();
    EXPECT_EQ(status_of(*backend),
              R"({"capture":true,"control":false,"displayHeight":0,"displayWidth":0,)"
              R"("encoder":null,"format":"auto","input":true,"media":"jpeg","mediaEpoch":null,)"
              R"("mediaError":null,"mediaPipeline":null,"mediaTimings":null,"message":"",)"
              R"("ready":false})");
  }
  {
    auto backend = make_backend("auto", false);
    backend->desktop().poison();
    EXPECT_EQ(status_of(*backend), "error: 桌面状态锁不可用");
  }
}

}  // namespace
}  // namespace vantorine
