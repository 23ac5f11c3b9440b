#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "cards/connection_settings.h"
#include "contracts/host_options.h"
#include "drawing/ui.h"
#include "window/main_window.h"

namespace corvane {

// The display texts of the picture choices.
std::string_view codec_text(CodecChoice codec);
std::string_view encoder_text(vantorine::EncoderGpu encoder);
// "{} FPS", also for a rate that is not one of the drop-down's entries.
std::string fps_text(std::uint32_t fps);

// The read-only rows shown while sharing runs: the edited values, which are what the start
// passed to the controller, before the host's own clamps.
std::array<LabelledValue, 6> locked_video_rows(const HostOptions& options);

// The collapsible picture settings, in their card frame: read-only while `running`, else the
// editable grid, whose sliders pull out-of-range values into their range as soon as drawn.
void draw_picture_settings(MainWindow& window, Ui& ui, bool running);

}  // namespace corvane
