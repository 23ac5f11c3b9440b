#include "platform/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/doubles/recording_diagnostics.h"

namespace vantorine::platform {
namespace {

// By default each line is the standard error stream's, with one line feed added, byte for byte.
TEST(Diagnostics, StandardErrorByDefault) {
  ::testing::internal::CaptureStderr();
  write_diagnostic_line("Corvane listener: 地址已被占用");
  write_diagnostic_line("");
  write_diagnostic_line("capture: a\tb");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Corvane listener: 地址已被占用\n\ncapture: a\tb\n");
}

// A program without a console directs the lines; none then reaches the standard error stream,
// whichever thread writes them, and directing them back restores the default.
TEST(Diagnostics, DirectedLinesReachTheSinkAlone) {
  ::testing::internal::CaptureStderr();
  std::vector<std::string> lines;
  {
    DiagnosticsRecorder recorder;
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
      writers.emplace_back([i] {
        for (int k = 0; k < 50; ++k) write_diagnostic_line("line " + std::to_string(i));
      });
    }
    for (std::thread& writer : writers) writer.join();
    lines = recorder.lines();
  }
  write_diagnostic_line("after");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "after\n");
  ASSERT_EQ(lines.size(), 200u);
  for (const std::string& line : lines) EXPECT_EQ(line.rfind("line ", 0), 0u) << line;
}

}  // namespace
}  // namespace vantorine::platform
