#pragma once

#include <string>
#include <string_view>

namespace vantorine::platform {

// A program's file name on this system: with ".exe" on Windows ("Corvane.exe", "node.exe"),
// unchanged on Linux ("Corvane", "node").
std::string program_file_name(std::string_view name);

}  // namespace vantorine::platform
