#pragma once

#include <string_view>

namespace vantorine::platform {

// Where the host's diagnostic lines go ("Corvane listener: …", "CORVANE_MEDIA_RESET {…}",
// "capture: …", "x11: …"). Every layer writes them through `write_diagnostic_line`. They go to
// the standard error stream unless a program directs them elsewhere: the desktop program has no
// console, so it hands in a sink of its own once at its start.
class DiagnosticSink {
 public:
  virtual ~DiagnosticSink() = default;

  // One line, without its line break. Called from any thread, concurrently with other calls;
  // a sink that cannot write drops the line, since a diagnostic never fails its writer.
  virtual void write_line(std::string_view line) = 0;
};

// The standard error stream: the line and a line feed in one write, then flushed, so that the
// lines of other threads do not cut into it.
DiagnosticSink& standard_error_sink();

// Sends every later line to `sink`. The sink must stay alive while any thread may still write:
// a program directs the lines once, to an object that lives until the process ends, or directs
// them back to `standard_error_sink()` after its last thread has ended.
void direct_diagnostics(DiagnosticSink& sink);

// Writes one line to the sink in force.
void write_diagnostic_line(std::string_view line);

}  // namespace vantorine::platform
