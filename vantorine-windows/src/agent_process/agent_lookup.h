#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorine::platform {
class ProcessSurroundings;
}

namespace corvane {

// Where the agent and its runtime are found, and the environment it is given. Every lookup
// asks the surroundings, so the order of the search can be tested without touching real files.

// The agent script: CORVANE_AGENT_PATH when it names an existing file; else the first existing
// "datachannel/host-agent/agent.js" or "host-agent/agent.js" in the program's folder and each
// folder above it, then in the current folder and each folder above it. A relative result is
// made absolute against the current folder, because the agent runs in the script's folder.
std::optional<std::filesystem::path> find_agent_script(
    const vantorine::platform::ProcessSurroundings& surroundings);

// The runtime that runs the script: CORVANE_NODE unchecked when set; else the bundled runtime in
// "runtime/" of the folder two levels above the script, when it exists; else "node", which the
// process starter looks up on PATH.
std::string agent_runtime(const vantorine::platform::ProcessSurroundings& surroundings,
                          const std::filesystem::path& script);

// The file given to the runtime: "launch.js" beside the script when the script is named exactly
// "agent.js" and that file exists; otherwise the script itself.
std::filesystem::path agent_entry_file(const vantorine::platform::ProcessSurroundings& surroundings,
                                       const std::filesystem::path& script);

// The agent's environment rows: this program's own, without NODE_OPTIONS, NODE_PATH,
// DEVICE_CODE and DEVICE_ID, with CORVANE_GUI=1, ACCESS_PASSWORD, LOCAL_PORT (decimal),
// LOCAL_HOST=127.0.0.1 and RELAY_URL (CORVANE_SIGNAL_URL when set and valid UTF-8, else the
// default signalling address). The rows hold the password: the caller wipes them.
std::vector<std::string> agent_environment(
    const vantorine::platform::ProcessSurroundings& surroundings, std::string_view password,
    std::uint16_t port);

// The relay's signalling address used when CORVANE_SIGNAL_URL is not given.
inline constexpr std::string_view kDefaultSignalUrl = "wss://relay.corvane.net/p2p/signal";

// The bundled runtime lies in "runtime" below the folder that holds "host-agent", under the
// system's program name for "node": "runtime/node.exe" in the Windows package, "runtime/node"
// in the Linux build (platform::program_file_name).

}  // namespace corvane
