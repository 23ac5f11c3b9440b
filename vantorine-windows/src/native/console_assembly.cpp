/*
 * Assembles the console host on the system's services: a desktop backend handed into a started
 * host server, plus two one-shot calls that let work happen ahead of the first browser.
 */
#include "native/console_assembly.h"

#include <memory>
#include <utility>

#include "capture/capture_session.h"
#include "native/native_desktop_backend.h"
#include "native/system_services.h"
#include "platform/diagnostics.h"
#include "platform/screen_capture.h"

namespace vantorine {

Result<ServerHandle> start_console_host(ServerConfig config, std::uint32_t jpeg_width,
                                        std::uint8_t jpeg_quality, bool gpu_pipeline,
                                        const platform::Environment& environment) {
  // Shared ownership: the server keeps this backend alive once the local pointer is moved into it.
  std::shared_ptr<DesktopBackend> backend =
      new_desktop_backend_with("auto", jpeg_width, jpeg_quality, config.fps, EncoderGpu::Auto,
                               system_desktop_services(), gpu_pipeline);
  ServerEnvironment server_environment = system_server_environment();
  // Only the variable source is replaced; the other system services stay as returned.
  server_environment.environment = &environment;
  return start_host_server(std::move(config), std::move(backend), std::move(server_environment));
}

void warm_hardware_probe() {
  (void)system_hardware_probe()(EncoderGpu::Auto);
}

void report_missing_display() {
  // A temporary capture object is opened only to ask for the primary monitor; a success writes
  // nothing.
  auto monitor = platform::new_system_screen_capture()->primary_monitor();
  if (!monitor.ok()) {
    platform::write_diagnostic_line("capture: " + primary_monitor_error_text(monitor.error()));
  }
}

}  // namespace vantorine
