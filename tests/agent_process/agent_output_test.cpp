/*
 * Tests how the agent's output is read: status lines parsed and applied member by member,
 * error-stream lines sorted into advice classes, the byte stream cut into UTF-8 lines, texts
 * shortened by code points, and the two reader bodies run to the end of a scripted stream. The
 * readers are driven here directly through a pipe that forwards reads to a scripted stream.
 */
#include "agent_process/agent_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/doubles/scripted_child_process.h"

namespace corvane {
namespace {

std::string repeat(std::string_view piece, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text.append(piece);
  return text;
}

// kStatusPrefix already ends in its blank, since a prefix glued straight to the JSON is ignored by
// the cases below.
std::string status_line(std::string_view json) {
  return std::string(kStatusPrefix) + std::string(json);
}

// Lines that read_status_line rejects leave the status exactly as it was; the others are applied
// in order.
AgentStatus applied(AgentStatus status, const std::vector<std::string>& lines) {
  for (const auto& line : lines)
    if (auto update = read_status_line(line)) apply_status_line(status, *update);
  return status;
}

// A fresh status with only its error set, so the other members keep their starting values, the
// starting message among them.
AgentStatus with_error(std::string error) {
  AgentStatus status;
  status.error = std::move(error);
  return status;
}

struct StatusCase {
  const char* name;
  AgentStatus before;
  std::vector<std::string> lines;
  bool online;
  std::optional<std::string> device;
  std::string message;
  std::optional<std::string> error;
};

TEST(AgentStatusLine, MemberRulesInTheirOrder) {
  const std::string starting(kAgentStartingMessage);
  const std::vector<StatusCase> cases = {
      {"online with device and message clears an earlier error",
       with_error("old"),
       {status_line(R"({"online":true,"device":"12345678","message":"ok"})")},
       true,
       "12345678",
       "ok",
       std::nullopt},
      {"nine digits are no device",
       {},
       {status_line(R"({"online":true,"device":"123456789"})")},
       true,
       std::nullopt,
       starting,
       std::nullopt},
      {"a letter among the digits is no device",
       {},
       {status_line(R"({"online":true,"device":"12a4"})")},
       true,
       std::nullopt,
       starting,
       std::nullopt},
      {"a number is no device",
       {},
       {status_line(R"({"online":true,"device":1234})")},
       true,
       std::nullopt,
       starting,
       std::nullopt},
      {"an empty device is no device",
       {},
       {status_line(R"({"online":true,"device":""})")},
       true,
       std::nullopt,
       starting,
       std::nullopt},
      {"full-width digits are no device",
       {},
       {status_line(R"({"online":true,"device":"１２３"})")},
       true,
       std::nullopt,
       starting,
       std::nullopt},
      {"offline with an error removes the device, a later offline line keeps the error",
       {},
       {status_line(R"({"online":true,"device":"42"})"),
        status_line(R"({"online":false,"error":"x"})"), status_line(R"({"online":false})")},
       false,
       std::nullopt,
       starting,
       "x"},
      {"a device while offline is dropped",
       {},
       {status_line(R"({"online":false,"device":"42"})")},
       false,
       std::nullopt,
       starting,
       std::nullopt},
      {"only the boolean true means online",
       {},
       {status_line(R"({"online":"true","device":"42"})")},
       false,
       std::nullopt,
       starting,
       std::nullopt},
      {"online without an error member clears the error",
       with_error("old"),
       {status_line(R"({"online":true})")},
       true,
       std::nullopt,
       starting,
       std::nullopt},
      {"online with a non-text error clears the error",
       with_error("old"),
       {status_line(R"({"online":true,"error":5})")},
       true,
       std::nullopt,
       starting,
       std::nullopt},
      {"offline with a non-text error keeps it",
       with_error("old"),
       {status_line(R"({"online":false,"error":null})")},
       false,
       std::nullopt,
       starting,
       "old"},
      {"a non-text message leaves the message",
       {},
       {status_line(R"({"message":"first"})"), status_line(R"({"message":7})")},
       false,
       std::nullopt,
       "first",
       std::nullopt},
      {"a message keeps its first 240 characters, not bytes",
       {},
       {status_line(R"({"message":")" + repeat("设", 300) + R"("})")},
       false,
       std::nullopt,
       repeat("设", 240),
       std::nullopt},
      {"an error keeps its first 240 characters",
       {},
       {status_line(R"({"error":")" + repeat("é", 239) + "ab" + R"("})")},
       false,
       std::nullopt,
       starting,
       repeat("é", 239) + "a"},
      {"escapes count as the character they stand for",
       {},
       {status_line(R"({"message":"\u8bbe\n"})")},
       false,
       std::nullopt,
       "设\n",
       std::nullopt},
      {"JSON that is no object counts as an empty status",
       with_error("old"),
       {status_line(R"({"online":true,"device":"1","error":"e"})"), status_line("5")},
       false,
       std::nullopt,
       starting,
       "e"},
      {"the prefix without its blank is ignored",
       {},
       {R"(CORVANE_STATUS{"online":true,"device":"1"})"},
       false,
       std::nullopt,
       starting,
       std::nullopt},
      {"JSON on the line after the prefix is ignored",
       {},
       {"CORVANE_STATUS ", R"({"online":true,"device":"1"})"},
       false,
       std::nullopt,
       starting,
       std::nullopt},
      {"a blank before the prefix is ignored",
       {},
       {" " + status_line(R"({"online":true})")},
       false,
       std::nullopt,
       starting,
       std::nullopt},
      {"a lower-case prefix is ignored",
       {},
       {R"(corvane_status {"online":true})"},
       false,
       std::nullopt,
       starting,
       std::nullopt},
      {"broken JSON is ignored",
       with_error("old"),
       {status_line(R"({"online":true)")},
       false,
       std::nullopt,
       starting,
       "old"},
      {"a repeated member name is not valid JSON and is ignored",
       {},
       {status_line(R"({"online":true,"online":false})")},
       false,
       std::nullopt,
       starting,
       std::nullopt},
      {"blanks around the JSON are allowed",
       {},
       {status_line(R"(  {"online":true,"device":"7"}  )")},
       true,
       "7",
       starting,
       std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts from its own copy of the before status, so cases cannot affect one another.
    AgentStatus status = applied(test.before, test.lines);
    EXPECT_EQ(status.online, test.online);
    EXPECT_EQ(status.device, test.device);
    EXPECT_EQ(status.message, test.message);
    EXPECT_EQ(status.error, test.error);
  }
}

// Classes are tried in the order missing module, native module, access, and the first that matches
// decides: a line naming EPERM and a missing module counts as missing, and EACCES with
// ERR_DLOPEN_FAILED counts as native. Matching is case-sensitive, so the lower-case lines and the
// empty line get no advice.
TEST(AgentErrorClasses, FirstMatchingClassDecides) {
  const std::string missing = "隧道组件不完整：请重新安装完整 Windows 安装包（缺少 agent 依赖）";
  const std::string native = "隧道原生模块无法加载：请使用 Windows x64 完整安装包并检查系统运行库";
  const std::string access = "隧道组件或设备身份目录不可访问，请检查当前用户权限和安全软件";
  const struct {
    const char* line;
    std::optional<std::string> advice;
  } cases[] = {
      {"Error: Cannot find module 'werift'", missing},
      {"  code: 'MODULE_NOT_FOUND',", missing},
      {"Error: ERR_DLOPEN_FAILED", native},
      {"wrtc.node is not a valid Win32 application.", native},
      {"Error: EACCES: permission denied, open '/x'", access},
      {"Error: EPERM: operation not permitted", access},
      {"EPERM while loading: Cannot find module 'x'", missing},
      {"EACCES after ERR_DLOPEN_FAILED", native},
      {"error: cannot find module 'x'", std::nullopt},
      {"eacces", std::nullopt},
      {"Warning: something else", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    auto advice = classify_agent_error_line(test.line);
    // The advice is turned into an optional string so it can be compared with the expected text.
    EXPECT_EQ(advice ? std::optional<std::string>(*advice) : std::nullopt, test.advice);
  }
}

// Feeds the chunks in order and calls finish, which hands over an unterminated last line.
std::vector<std::string> split(const std::vector<std::string>& chunks) {
  std::vector<std::string> lines;
  AgentLineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); });
  for (const auto& chunk : chunks) splitter.feed(chunk);
  splitter.finish();
  return lines;
}

TEST(AgentLineSplitter, CutsLinesAsTheStreamArrives) {
  const std::string long_line(20000, 'x');
  const std::string overlong(kMaxAgentLineBytes + 1, 'y');
  // A carriage return is dropped only right before a line feed. A line is kept whole across reads
  // however many reads it spans, but one longer than kMaxAgentLineBytes is skipped entirely, also
  // at the end, while the line after it is still read. Bytes that are not UTF-8 become U+FFFD one
  // per byte, so the two bytes of a cut sequence give two replacement characters.
  const struct {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  } cases[] = {
      {"carriage return before the line feed is dropped", {"a\r\nb\n"}, {"a", "b"}},
      {"a carriage return elsewhere stays", {"a\rb\r\r\n"}, {"a\rb\r"}},
      {"a line split over several reads", {"CORVANE_", "STATUS {}", "\n"}, {"CORVANE_STATUS {}"}},
      {"an unterminated last line counts at the end", {"a\nlast"}, {"a", "last"}},
      {"empty lines are lines", {"\n\r\n"}, {"", ""}},
      {"a line longer than the read buffer stays whole",
       {long_line.substr(0, 9000), long_line.substr(9000) + "\nnext\n"},
       {long_line, "next"}},
      {"an overlong line is skipped, the next one read",
       {overlong.substr(0, 40000), overlong.substr(40000) + "\nnext\n"},
       {"next"}},
      {"an overlong unterminated line is skipped at the end", {"a\n", overlong}, {"a"}},
      {"bytes that are not UTF-8 become replacement characters",
       {"a\xff\xfe"
        "b\n"},
       {"a\xEF\xBF\xBD\xEF\xBF\xBD"
        "b"}},
      {"a truncated sequence at the line end", {"\xe8\xae\n"}, {"\xEF\xBF\xBD\xEF\xBF\xBD"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EQ(split(test.chunks), test.lines);
  }
}

// Counts are in code points, not bytes: the emoji is four bytes and counts as one, and a count
// beyond the text's length gives the whole text, the empty text included.
TEST(AgentText, FirstCharactersCountsCodePoints) {
  EXPECT_EQ(first_characters("abc", 2), "ab");
  EXPECT_EQ(first_characters("设备码", 2), "设备");
  EXPECT_EQ(first_characters("😀😀😀", 1), "😀");
  EXPECT_EQ(first_characters("ab", 240), "ab");
  EXPECT_EQ(first_characters("", 240), "");
}

// The reader bodies, fed through the scripted child's streams.
struct StreamPipe : vantorine::platform::ChildOutput {
  // Forwards each read to the scripted stream, so its writes, close and failure reach the reader
  // as they were scripted.
  vantorine::Result<std::size_t> read(char* buffer, std::size_t size) override {
    return stream.read(buffer, size);
  }
  vantorine::platform::ScriptedStream stream;
};

// At the end of its stream the status reader sets offline and drops the device; it sets
// kAgentExitedError only when no error was set before, so the relay's error survives in the second
// case.
TEST(AgentReaders, StatusReaderMarksTheAgentExitedAtTheEnd) {
  const struct {
    const char* name;
    std::string output;
    std::optional<std::string> error;
  } cases[] = {
      {"exit without an error", status_line(R"({"online":true,"device":"42"})") + "\n",
       std::string(kAgentExitedError)},
      {"exit after an error keeps that error",
       status_line(R"({"online":true,"device":"42"})") + "\n" +
           status_line(R"({"online":false,"error":"relay refused"})") + "\n",
       "relay refused"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    SharedAgentStatus status;
    StreamPipe pipe;
    pipe.stream.write(test.output);
    pipe.stream.close();
    read_agent_status(status, pipe);
    AgentStatus after = status.copy();
    EXPECT_FALSE(after.online);
    EXPECT_EQ(after.device, std::nullopt);
    EXPECT_EQ(after.error, test.error);
  }
}

// Neither the leading line that is not UTF-8 nor the bad byte inside the status line stops the
// reader. The message comes from the lossily decoded second line because the third line has no
// message member, and the read failure ends the reader as a close would.
TEST(AgentReaders, LineThatIsNotUtf8DoesNotEndTheReader) {
  SharedAgentStatus status;
  StreamPipe pipe;
  pipe.stream.write("\xff\xfe garbage from a legacy code page\n");
  pipe.stream.write(status_line("{\"online\":true,\"device\":\"9\",\"message\":\"a\xff"
                                "b\"}") +
                    "\n");
  pipe.stream.write(status_line(R"({"online":true,"device":"77"})") + "\n");
  pipe.stream.fail("read error");
  read_agent_status(status, pipe);
  AgentStatus after = status.copy();
  // The lossily decoded status line was applied, and the line after it too; only the read
  // error ended the reader, which then marked the agent exited.
  EXPECT_EQ(after.message,
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_FALSE(after.online);
  EXPECT_EQ(after.error, std::string(kAgentExitedError));
}

// Each matching line on the error stream sets its class over the earlier one; lines that match
// nothing, or are not UTF-8, leave the error alone.
TEST(AgentReaders, LaterErrorStreamClassReplacesTheEarlierOne) {
  SharedAgentStatus status;
  StreamPipe pipe;
  pipe.stream.write("Error: Cannot find module 'x'\n\xff\xfe\n");
  pipe.stream.write("Error: EPERM: operation not permitted\nplain noise\n");
  pipe.stream.close();
  classify_agent_stderr(status, pipe);
  AgentStatus after = status.copy();
  EXPECT_EQ(after.error, "隧道组件或设备身份目录不可访问，请检查当前用户权限和安全软件");
  // The error-stream reader changes nothing else at its end.
  EXPECT_EQ(after.message, std::string(kAgentStartingMessage));
}

// Unlike the status reader, the error-stream reader sets no exit mark when its stream ends.
TEST(AgentReaders, ErrorStreamEndWithoutMatchChangesNothing) {
  SharedAgentStatus status;
  StreamPipe pipe;
  pipe.stream.write("nothing known\n");
  pipe.stream.close();
  classify_agent_stderr(status, pipe);
  EXPECT_EQ(status.copy().error, std::nullopt);
}

}  // namespace
}  // namespace corvane
