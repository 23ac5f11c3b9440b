/*
 * Builds a desktop backend whose clock, threads, screen, input, environment and hardware probe are
 * test doubles held by one fixture, so tests can script frames and time and read back the injected
 * input and probe calls. The clock, threads and environment are passed as raw pointers into the
 * fixture, while screen and input are shared.
 */
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "native/native_desktop_backend.h"
#include "platform/doubles/fake_clock.h"
#include "platform/doubles/fake_environment.h"
#include "platform/doubles/fake_screen_capture.h"
#include "platform/doubles/fake_threads.h"
#include "platform/doubles/recording_input_injector.h"

namespace vantorine::testing {

// A backend on scripted services: fake screen, recorded input, fake clock and threads, a fake
// environment and a probe whose answer and calls the test sees.
struct BackendFixture {
  platform::FakeClock clock;
  platform::FakeThreadStarter threads;
  std::shared_ptr<platform::FakeScreenCapture> screen =
      std::make_shared<platform::FakeScreenCapture>();
  std::shared_ptr<platform::RecordingInputInjector> input =
      std::make_shared<platform::RecordingInputInjector>();
  platform::FakeEnvironment environment;
  std::vector<EncoderGpu> probes;
  bool probe_passes = true;

  DesktopServices services() {
    DesktopServices out;
    out.clock = &clock;
    out.threads = &threads;
    out.screen = screen;
    out.input = input;
    // Records each requested GPU choice in call order, then answers by probe_passes: an encoder
    // name when true, an error text otherwise.
    out.hardware_probe = [this](EncoderGpu choice) -> Result<std::string> {
      probes.push_back(choice);
      if (probe_passes) return std::string("libx265");
      return make_error("所有硬件 HEVC MFT 初始化失败: none");
    };
    out.environment = &environment;
    return out;
  }

  std::shared_ptr<NativeDesktopBackend> make(std::string_view preference = "auto",
                                             std::uint32_t jpeg_width = 1920,
                                             std::uint8_t quality = 75, std::uint32_t fps = 30,
                                             EncoderGpu gpu = EncoderGpu::Auto) {
    // Each call builds a fresh service set over the same doubles, so several backends share one
    // screen and one input recorder.
    return new_desktop_backend_with(preference, jpeg_width, quality, fps, gpu, services());
  }
};

// The reply as text, or "error: <text>".
inline std::string reply_text(const Result<std::vector<std::uint8_t>>& reply) {
  // Success and failure become one comparable string, and an empty success stays the empty string.
  if (!reply.ok()) return "error: " + reply.error_text();
  return std::string(reply.value().begin(), reply.value().end());
}

}  // namespace vantorine::testing
