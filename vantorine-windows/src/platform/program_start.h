#pragma once

#include <string>
#include <vector>

namespace vantorine::platform {

// Steps each program takes first thing in `main`, before it starts any thread.

// The program's arguments as UTF-8 text, the program's own name first. On Linux these are
// `argv` as given. On Windows `main`'s `argv` is in the ANSI code page, which loses every
// character outside it, so the command line is read again in UTF-16 (GetCommandLineW,
// CommandLineToArgvW) and converted.
std::vector<std::string> program_arguments(int argc, char** argv);

// Makes a console show the program's UTF-8 output as written (on Windows: the console's output
// code page becomes UTF-8). Output into a pipe or a file is UTF-8 bytes everywhere.
void use_utf8_console_output();

// Makes every write to the standard error stream reach its reader at once, as it does on POSIX.
// Windows' C runtime buffers that stream when it is a pipe or a file, so a windowed program's
// lines would otherwise wait for the buffer to fill or for the process to end.
void unbuffer_error_stream();

// Declares the process aware of each monitor's own scale (on Windows: per-monitor DPI awareness,
// version 2), so that the system neither scales the captured desktop nor the injected pointer
// positions. Refused when a manifest or an earlier call set it already; that setting stays.
void declare_dpi_awareness();

}  // namespace vantorine::platform
