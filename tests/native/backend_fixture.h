#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "native/native_desktop_backend.h"
#include "native/system_services.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_screen_capture.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/recording_input_injector.h"

namespace vantorine::testing {

// A backend on scripted services: fake screen, recorded input, fake clock and threads, and a
// probe whose answer and calls the test sees; `gpu_pipeline` is the conversion it is built with.
struct BackendFixture {
  platform::FakeClock clock;
  platform::FakeThreadStarter threads;
  std::shared_ptr<platform::FakeScreenCapture> screen =
      std::make_shared<platform::FakeScreenCapture>();
  std::shared_ptr<platform::RecordingInputInjector> input =
      std::make_shared<platform::RecordingInputInjector>();
  bool gpu_pipeline = false;
  std::vector<EncoderGpu> probes;
  bool probe_passes = true;

  DesktopServices services() {
    DesktopServices out;
    out.clock = &clock;
    out.threads = &threads;
    out.screen = screen;
    out.input = input;
    // The encoders run on the system's encoder platform, clock and threads.
    out.encoder = system_encoder_services();
    out.hardware_probe = [this](EncoderGpu choice) -> Result<std::string> {
      probes.push_back(choice);
      if (probe_passes) return std::string("libx265");
      return make_error("所有硬件 HEVC MFT 初始化失败: none");
    };
    return out;
  }

  std::shared_ptr<NativeDesktopBackend> make(std::string_view preference = "auto",
                                             std::uint32_t jpeg_width = 1920,
                                             std::uint8_t quality = 75, std::uint32_t fps = 30,
                                             EncoderGpu gpu = EncoderGpu::Auto) {
    return new_desktop_backend_with(preference, jpeg_width, quality, fps, gpu, services(),
                                    gpu_pipeline);
  }
};

// The reply as text, or "error: <text>".
inline std::string reply_text(const Result<std::vector<std::uint8_t>>& reply) {
  if (!reply.ok()) return "error: " + reply.error_text();
  return std::string(reply.value().begin(), reply.value().end());
}

// A backend on this process's real desktop ($DISPLAY) without an encoder, begun, showing a first
// picture and in control, ready to inject input into X clients. Fails the calling test (and
// answers nothing) when any step is refused.
inline std::shared_ptr<NativeDesktopBackend> real_backend_in_control() {
  using namespace std::chrono_literals;
  DesktopServices services = system_desktop_services();
  services.hardware_probe = [](EncoderGpu) -> Result<std::string> { return make_error("none"); };
  auto backend = new_desktop_backend_with("auto", 1920, 75, 30, EncoderGpu::Auto, services);
  auto send = [&](const char* request) {
    return reply_text(backend->handle_desktop_request(request));
  };
  EXPECT_EQ(send(R"({"type":"begin"})"), R"({"ok":true})");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (send(R"({"type":"frame"})").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(send(R"({"type":"control","enabled":true})"), R"({"ok":true})");
  return backend;
}

}  // namespace vantorine::testing
