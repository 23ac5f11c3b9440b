#include "agent_process/agent_lookup.h"

#include <array>

#include "common/utf8.h"
#include "platform/process_surroundings.h"
#include "platform/program_file_name.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using vantorine::platform::ProcessSurroundings;

constexpr std::array<std::string_view, 2> kScriptPlaces = {"datachannel/host-agent/agent.js",
                                                           "host-agent/agent.js"};

// The folder above `path` in the sense of the path's own components: absent for an empty path
// and for the root. "a" gives "" (the current folder), "/a" gives "/".
std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || path == path.root_path()) return std::nullopt;
  return path.parent_path();
}

// The first script place that exists in `start` or a folder above it.
std::optional<fs::path> search_upward(const ProcessSurroundings& surroundings, fs::path start) {
  // "/opt/app/" and "/opt/app" are the same folder; without the trailing separator the walk
  // below does not visit it twice.
  if (start.has_relative_path() && !start.has_filename()) start = start.parent_path();
  std::optional<fs::path> folder = std::move(start);
  while (folder) {
    for (std::string_view place : kScriptPlaces) {
      fs::path candidate = *folder / place;
      if (surroundings.is_file(candidate)) return candidate;
    }
    folder = parent_of(*folder);
  }
  return std::nullopt;
}

bool set_by_agent(std::string_view row) {
  static constexpr std::array<std::string_view, 9> kReplaced = {
      "CORVANE_GUI",     "NODE_OPTIONS", "NODE_PATH",  "DEVICE_CODE", "DEVICE_ID",
      "ACCESS_PASSWORD", "LOCAL_PORT",   "LOCAL_HOST", "RELAY_URL"};
  std::string_view name = row.substr(0, row.find('='));
  for (std::string_view replaced : kReplaced)
    if (name == replaced) return true;
  return false;
}

}  // namespace

std::optional<fs::path> find_agent_script(const ProcessSurroundings& surroundings) {
  std::optional<fs::path> script;
  if (auto configured = surroundings.variable("CORVANE_AGENT_PATH")) {
    // The variable is UTF-8 text; the path's own constructor would read the ANSI code page.
    const fs::path configured_path = vantorine::path_from_utf8(*configured);
    if (!configured->empty() && surroundings.is_file(configured_path)) script = configured_path;
  }
  if (!script) {
    if (auto folder = surroundings.program_folder()) script = search_upward(surroundings, *folder);
  }
  if (!script) {
    if (auto folder = surroundings.current_folder()) script = search_upward(surroundings, *folder);
  }
  if (script && script->is_relative()) {
    if (auto current = surroundings.current_folder()) script = *current / *script;
  }
  return script;
}

std::string agent_runtime(const ProcessSurroundings& surroundings, const fs::path& script) {
  if (auto configured = surroundings.variable("CORVANE_NODE")) return *configured;
  if (auto folder = parent_of(script)) {
    if (auto base = parent_of(*folder)) {
      fs::path bundled = *base / "runtime" / vantorine::platform::program_file_name("node");
      if (surroundings.is_file(bundled)) return vantorine::path_to_utf8(bundled);
    }
  }
  return "node";
}

fs::path agent_entry_file(const ProcessSurroundings& surroundings, const fs::path& script) {
  if (script.filename() == "agent.js") {
    fs::path launcher = script.parent_path() / "launch.js";
    if (surroundings.is_file(launcher)) return launcher;
  }
  return script;
}

std::vector<std::string> agent_environment(const ProcessSurroundings& surroundings,
                                           std::string_view password, std::uint16_t port) {
  std::vector<std::string> rows;
  for (auto& row : surroundings.environment_rows()) {
    if (!set_by_agent(row)) rows.push_back(std::move(row));
  }
  std::string relay(kDefaultSignalUrl);
  if (auto signal = surroundings.variable("CORVANE_SIGNAL_URL")) {
    if (vantorine::is_valid_utf8(*signal)) relay = *signal;
  }
  rows.push_back("CORVANE_GUI=1");
  std::string password_row = "ACCESS_PASSWORD=";
  password_row.append(password);
  rows.push_back(std::move(password_row));
  rows.push_back("LOCAL_PORT=" + std::to_string(port));
  rows.push_back("LOCAL_HOST=127.0.0.1");
  rows.push_back("RELAY_URL=" + relay);
  return rows;
}

}  // namespace corvane
