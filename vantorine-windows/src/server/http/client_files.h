#pragma once

#include <span>
#include <string_view>

namespace vantorine::client_files {

// The browser client's files, embedded at build time from vantorine-windows/client/ (app.js as
// the build makes it from the modules in client/src/) and found by base name ("index.html",
// "app.js", ...). Empty when there is no such file.
std::span<const unsigned char> embedded_file(std::string_view name);

}  // namespace vantorine::client_files
