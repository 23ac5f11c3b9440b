// The browser client's list of keys it sends against the host's key table, read from the
// script the host serves as "/app.js".
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/key_codes.h"
#include "server/http/client_files.h"
#include "support/child_process.h"

namespace vantorine {
namespace {

constexpr const char* kNode = "/usr/bin/node";

// The client's ALLOWED_KEYS definition, cut out of the served script as it stands.
std::string allowed_keys_definition(std::string_view script) {
  const std::string_view start = "var ALLOWED_KEYS = ";
  const std::string_view end = "})();";
  const std::size_t from = script.find(start);
  if (from == std::string_view::npos) return {};
  const std::size_t to = script.find(end, from);
  if (to == std::string_view::npos) return {};
  return std::string(script.substr(from, to + end.size() - from));
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (from <= line.size()) {
    const std::size_t comma = std::min(line.find(',', from), line.size());
    parts.push_back(line.substr(from, comma - from));
    from = comma + 1;
  }
  return parts;
}

TEST(ClientKeyCodes, TheServedScriptSendsExactlyTheHostsKeys) {
  const auto bytes = client_files::embedded_file("app.js");
  const std::string_view script(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string definition = allowed_keys_definition(script);
  ASSERT_FALSE(definition.empty()) << "no ALLOWED_KEYS in the served app.js";
  if (::access(kNode, X_OK) != 0) GTEST_SKIP() << "node is needed to run the client's code";

  // The client builds its table with code, so its own code is run to list it.
  testing::ChildProcess node(
      kNode, {"-e", definition + "\nprocess.stdout.write(Object.keys(ALLOWED_KEYS).join(',') + "
                                 "'\\n');\n"});
  ASSERT_TRUE(node.started());
  const std::optional<std::string> line = node.read_line();
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(node.wait_exit(), 0);

  std::vector<std::string> client = split(*line);
  std::vector<std::string> host;
  for (const KeyCode& key : kKeyCodes) host.emplace_back(key.code);
  std::sort(client.begin(), client.end());
  std::sort(host.begin(), host.end());
  EXPECT_EQ(host.size(), 81u);
  EXPECT_EQ(client, host);
}

// A repeated row would let the count above hide a missing key.
TEST(ClientKeyCodes, TheTableHasNoDuplicateOrEmptyCode) {
  std::vector<std::string_view> codes;
  for (const KeyCode& key : kKeyCodes) {
    EXPECT_FALSE(key.code.empty());
    EXPECT_NE(key.scan, 0u) << key.code;
    codes.push_back(key.code);
  }
  std::sort(codes.begin(), codes.end());
  EXPECT_EQ(std::adjacent_find(codes.begin(), codes.end()), codes.end());
}

}  // namespace
}  // namespace vantorine
