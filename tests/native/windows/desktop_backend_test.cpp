// The real desktop backend on this system's own services: with no hardware encoder it offers
// JPEG pictures only, and where the system has no capture classes a start is refused with the
// backend's text for a capture that cannot start, while the backend goes on answering.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "contracts/desktop_backend.h"
#include "native/system_services.h"
#include "platform/screen_capture.h"

namespace vantorine::testing {
namespace {

std::string text_of(const Result<std::vector<std::uint8_t>>& reply) {
  if (!reply.ok()) return "error: " + reply.error_text();
  return std::string(reply.value().begin(), reply.value().end());
}

// What a start on this system gives: nothing when the capture classes are registered.
bool capture_classes_missing() {
  auto screen = platform::new_system_screen_capture();
  auto monitor = screen->primary_monitor();
  if (!monitor.ok()) return false;
  platform::CaptureSettings settings;
  settings.monitor = *monitor;
  auto started = screen->start_capture(settings, [](platform::CapturedFrame&) {});
  const auto* error = std::get_if<platform::SystemError>(&started);
  return error != nullptr && error->code == 0x80040154;
}

TEST(WindowsDesktopBackend, WithoutAnEncoderOffersJpegOnly) {
  auto backend = new_desktop_backend("auto", 1280, 75, 30, EncoderGpu::Auto);
  const std::vector<std::string> formats = backend->supported_formats();
  ASSERT_FALSE(formats.empty());
  EXPECT_EQ(formats.front(), "jpeg");
  if (formats.size() > 1) GTEST_SKIP() << "this system has a hardware HEVC encoder";
  EXPECT_EQ(formats, std::vector<std::string>{"jpeg"});
}

TEST(WindowsDesktopBackend, ACaptureThatCannotStartIsRefusedWithItsTextAndTheBackendLivesOn) {
  if (!capture_classes_missing()) GTEST_SKIP() << "this system can capture";
  auto backend = new_desktop_backend("auto", 1280, 75, 30, EncoderGpu::Auto);
  const std::string refused = text_of(backend->handle_desktop_request(R"({"type":"begin"})"));
  EXPECT_EQ(refused.rfind("error: [capture/wgc-start] 无法启动屏幕采集线程："
                          "RoGetActivationFactory(GraphicsCaptureItem): ",
                          0),
            0u)
      << refused;
  EXPECT_NE(refused.find("0x80040154"), std::string::npos) << refused;

  // The backend still answers, and its status tells what happened.
  const auto status = nlohmann::json::parse(
      text_of(backend->handle_desktop_request(R"({"type":"status"})")), nullptr, false);
  ASSERT_TRUE(status.is_object()) << status;
  EXPECT_EQ(text_of(backend->handle_desktop_request(R"({"type":"end"})")).rfind("error", 0),
            std::string::npos);
  // A second start within the throttle is refused with the restart text, not a crash.
  const std::string again = text_of(backend->handle_desktop_request(R"({"type":"begin"})"));
  EXPECT_EQ(again.rfind("error: ", 0), 0u) << again;
}

}  // namespace
}  // namespace vantorine::testing
