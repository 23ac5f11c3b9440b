/*
 * Tests the agent lookup helpers against fake surroundings that answer from a set of files and
 * record each file they are asked about. They cover where the agent script is searched and in
 * which order, how the runtime and the entry file are chosen beside it, and which rows the child's
 * environment holds.
 */
#include "agent_process/agent_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/doubles/fake_process_surroundings.h"

namespace corvane {
namespace {

using vantorine::platform::FakeProcessSurroundings;
namespace fs = std::filesystem;

TEST(AgentScriptLookup, SearchesUpwardFromProgramThenFromCurrentFolder) {
  FakeProcessSurroundings surroundings;
  surroundings.set_program_folder("/opt/corvane/bin");
  surroundings.set_current_folder("/home/u");
  // With no file present every place is asked and nothing is found.
  EXPECT_EQ(find_agent_script(surroundings), std::nullopt);
  const std::vector<fs::path> expected = {
      "/opt/corvane/bin/datachannel/host-agent/agent.js",
      "/opt/corvane/bin/host-agent/agent.js",
      "/opt/corvane/datachannel/host-agent/agent.js",
      "/opt/corvane/host-agent/agent.js",
      "/opt/datachannel/host-agent/agent.js",
      "/opt/host-agent/agent.js",
      "/datachannel/host-agent/agent.js",
      "/host-agent/agent.js",
      "/home/u/datachannel/host-agent/agent.js",
      "/home/u/host-agent/agent.js",
      "/home/datachannel/host-agent/agent.js",
      "/home/host-agent/agent.js",
      "/datachannel/host-agent/agent.js",
      "/host-agent/agent.js",
  };
  EXPECT_EQ(surroundings.file_questions(), expected);
}

TEST(AgentScriptLookup, FirstExistingPlaceWins) {
  // The cases show the order: nearer levels before farther ones, datachannel before host-agent
  // within one level, and the program's chain before the current folder's. With both folders
  // unknown nothing is searched, so an existing /host-agent/agent.js is not found.
  // CORVANE_AGENT_PATH wins only when it names an existing file; a relative value such as
  // dev/agent.js is joined to the current folder /w, giving /w/dev/agent.js, and an empty value
  // falls back to the search.
  const struct {
    const char* name;
    std::optional<std::string> agent_path;
    std::optional<fs::path> program;
    std::optional<fs::path> current;
    std::vector<fs::path> files;
    std::optional<fs::path> script;
  } cases[] = {
      {"a closer folder wins over datachannel further up",
       std::nullopt,
       "/opt/c/bin",
       "/w",
       {"/opt/c/datachannel/host-agent/agent.js", "/opt/c/bin/host-agent/agent.js"},
       "/opt/c/bin/host-agent/agent.js"},
      {"in one folder datachannel comes first",
       std::nullopt,
       "/opt/c",
       "/w",
       {"/opt/c/host-agent/agent.js", "/opt/c/datachannel/host-agent/agent.js"},
       "/opt/c/datachannel/host-agent/agent.js"},
      {"the program's folders come before the current folder",
       std::nullopt,
       "/opt/c",
       "/w",
       {"/w/host-agent/agent.js", "/host-agent/agent.js"},
       "/host-agent/agent.js"},
      {"the current folder when the program's folders hold nothing",
       std::nullopt,
       "/opt/c",
       "/w/x",
       {"/w/host-agent/agent.js"},
       "/w/host-agent/agent.js"},
      {"an unknown program folder is skipped",
       std::nullopt,
       std::nullopt,
       "/w",
       {"/w/host-agent/agent.js"},
       "/w/host-agent/agent.js"},
      {"both folders unknown",
       std::nullopt,
       std::nullopt,
       std::nullopt,
       {"/host-agent/agent.js"},
       std::nullopt},
      {"CORVANE_AGENT_PATH naming a file wins",
       "/srv/mine.js",
       "/opt/c",
       "/w",
       {"/srv/mine.js", "/opt/c/host-agent/agent.js"},
       "/srv/mine.js"},
      {"CORVANE_AGENT_PATH naming a missing file falls back to the search",
       "/srv/gone.js",
       "/opt/c",
       "/w",
       {"/opt/c/host-agent/agent.js"},
       "/opt/c/host-agent/agent.js"},
      {"a relative CORVANE_AGENT_PATH is made absolute",
       "dev/agent.js",
       "/opt/c",
       "/w",
       {"dev/agent.js"},
       "/w/dev/agent.js"},
      {"an empty CORVANE_AGENT_PATH falls back",
       "",
       "/opt/c",
       "/w",
       {"/opt/c/host-agent/agent.js"},
       "/opt/c/host-agent/agent.js"},
      {"a trailing separator on the folder",
       std::nullopt,
       "/opt/c/",
       "/w",
       {"/opt/c/host-agent/agent.js"},
       "/opt/c/host-agent/agent.js"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeProcessSurroundings surroundings;
    if (test.agent_path) surroundings.set_variable("CORVANE_AGENT_PATH", *test.agent_path);
    // An empty optional stands for a folder the surroundings cannot tell.
    surroundings.set_program_folder(test.program);
    surroundings.set_current_folder(test.current);
    for (const auto& file : test.files) surroundings.add_file(file);
    EXPECT_EQ(find_agent_script(surroundings), test.script);
  }
}

// A trailing separator must not make /opt/c count as two levels; sorting puts any repeated
// question next to its twin, and adjacent_find must find none. The current folder is unknown, so
// only the program's chain is asked.
TEST(AgentScriptLookup, ProgramFolderSearchVisitsNoFolderTwice) {
  FakeProcessSurroundings surroundings;
  surroundings.set_program_folder("/opt/c/");
  surroundings.set_current_folder(std::nullopt);
  (void)find_agent_script(surroundings);
  auto questions = surroundings.file_questions();
  std::sort(questions.begin(), questions.end());
  EXPECT_EQ(std::adjacent_find(questions.begin(), questions.end()), questions.end());
}

// CORVANE_NODE is used as given, even when no such file exists or the name is bare; otherwise
// runtime/node in the folder above the script's folder is used if it exists, and otherwise the
// bare name node is left for the PATH search. node.exe is never asked for.
TEST(AgentRuntime, ConfiguredThenBundledThenPath) {
  const struct {
    const char* name;
    std::optional<std::string> node;
    fs::path script;
    std::vector<fs::path> files;
    std::string runtime;
  } cases[] = {
      {"CORVANE_NODE is taken unchecked",
       "/nonexistent",
       "/opt/c/host-agent/agent.js",
       {"/opt/c/runtime/node"},
       "/nonexistent"},
      {"a bare CORVANE_NODE stays bare for the PATH search",
       "nodejs",
       "/opt/c/host-agent/agent.js",
       {},
       "nodejs"},
      {"the bundled runtime two levels above the script",
       std::nullopt,
       "/opt/c/host-agent/agent.js",
       {"/opt/c/runtime/node"},
       "/opt/c/runtime/node"},
      {"below datachannel",
       std::nullopt,
       "/opt/c/datachannel/host-agent/agent.js",
       {"/opt/c/datachannel/runtime/node"},
       "/opt/c/datachannel/runtime/node"},
      {"the Windows file name is not looked for",
       std::nullopt,
       "/opt/c/host-agent/agent.js",
       {"/opt/c/runtime/node.exe"},
       "node"},
      {"node on the PATH otherwise", std::nullopt, "/opt/c/host-agent/agent.js", {}, "node"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeProcessSurroundings surroundings;
    if (test.node) surroundings.set_variable("CORVANE_NODE", *test.node);
    for (const auto& file : test.files) surroundings.add_file(file);
    EXPECT_EQ(agent_runtime(surroundings, test.script), test.runtime);
  }
}

// launch.js replaces the script only when the script's file name is exactly agent.js, case
// included, and launch.js sits in the same folder.
TEST(AgentEntryFile, LaunchScriptOnlyBesideAgentJs) {
  const struct {
    const char* name;
    fs::path script;
    std::vector<fs::path> files;
    fs::path entry;
  } cases[] = {
      {"launch.js beside agent.js runs instead",
       "/a/host-agent/agent.js",
       {"/a/host-agent/launch.js"},
       "/a/host-agent/launch.js"},
      {"agent.js alone runs itself", "/a/host-agent/agent.js", {}, "/a/host-agent/agent.js"},
      {"another script name runs itself despite launch.js",
       "/a/x/tunnel.js",
       {"/a/x/launch.js"},
       "/a/x/tunnel.js"},
      {"the name is compared exactly", "/a/x/Agent.js", {"/a/x/launch.js"}, "/a/x/Agent.js"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeProcessSurroundings surroundings;
    for (const auto& file : test.files) surroundings.add_file(file);
    EXPECT_EQ(agent_entry_file(surroundings, test.script), test.entry);
  }
}

// Finds the row starting with NAME= and answers what follows the first equals sign after the name,
// so KEPT=a=b gives a=b; a second row with the same name fails the test.
std::optional<std::string> row_value(const std::vector<std::string>& rows, std::string_view name) {
  std::optional<std::string> found;
  for (const auto& row : rows) {
    // rfind from position 0 only matches at the start, which makes this a prefix test.
    if (row.rfind(std::string(name) + "=", 0) == 0) {
      EXPECT_FALSE(found) << name << " appears twice";
      found = row.substr(name.size() + 1);
    }
  }
  return found;
}

TEST(AgentEnvironment, OwnEnvironmentWithTheAgentRows) {
  FakeProcessSurroundings surroundings;
  for (const char* name : {"NODE_OPTIONS", "NODE_PATH", "DEVICE_CODE", "DEVICE_ID"})
    surroundings.set_variable(name, "leak");
  surroundings.set_variable("ACCESS_PASSWORD", "stale");
  surroundings.set_variable("LOCAL_PORT", "1");
  surroundings.set_variable("LOCAL_HOST", "0.0.0.0");
  surroundings.set_variable("RELAY_URL", "wss://old");
  surroundings.set_variable("CORVANE_GUI", "0");
  surroundings.set_variable("PATH", "/usr/bin:/bin");
  surroundings.set_variable("KEPT", "a=b");
  auto rows = agent_environment(surroundings, "Secret-Pass-42", 9000);
  for (const char* name : {"NODE_OPTIONS", "NODE_PATH", "DEVICE_CODE", "DEVICE_ID"})
    EXPECT_EQ(row_value(rows, name), std::nullopt) << name;
  EXPECT_EQ(row_value(rows, "CORVANE_GUI"), "1");
  EXPECT_EQ(row_value(rows, "ACCESS_PASSWORD"), "Secret-Pass-42");
  EXPECT_EQ(row_value(rows, "LOCAL_PORT"), "9000");
  EXPECT_EQ(row_value(rows, "LOCAL_HOST"), "127.0.0.1");
  EXPECT_EQ(row_value(rows, "RELAY_URL"), std::string(kDefaultSignalUrl));
  EXPECT_EQ(row_value(rows, "PATH"), "/usr/bin:/bin");
  EXPECT_EQ(row_value(rows, "KEPT"), "a=b");
  // Seven rows: the five set by the launcher plus PATH and KEPT, so no removed or extra variable
  // appears.
  EXPECT_EQ(rows.size(), 7u);
}

// RELAY_URL takes CORVANE_SIGNAL_URL exactly as set, even when empty, and the default signal
// address when the variable is unset or not valid UTF-8. LOCAL_PORT is the port in decimal,
// checked at both ends of its range, 0 and 65535.
TEST(AgentEnvironment, RelayUrlAndPortRules) {
  const struct {
    const char* name;
    std::optional<std::string> signal;
    std::uint16_t port;
    std::string relay;
    std::string local_port;
  } cases[] = {
      {"the signalling variable as set", "wss://relay.test/p2p/signal", 8787,
       "wss://relay.test/p2p/signal", "8787"},
      {"an empty signalling variable is still set", "", 8787, "", "8787"},
      {"not valid UTF-8 gives the default", "wss://\xff", 8787, std::string(kDefaultSignalUrl),
       "8787"},
      {"unset gives the default", std::nullopt, 65535, std::string(kDefaultSignalUrl), "65535"},
      {"port 0 in decimal", std::nullopt, 0, std::string(kDefaultSignalUrl), "0"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    FakeProcessSurroundings surroundings;
    if (test.signal) surroundings.set_variable("CORVANE_SIGNAL_URL", *test.signal);
    auto rows = agent_environment(surroundings, "pw", test.port);
    EXPECT_EQ(row_value(rows, "RELAY_URL"), test.relay);
    EXPECT_EQ(row_value(rows, "LOCAL_PORT"), test.local_port);
  }
}

}  // namespace
}  // namespace corvane
