#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace vantorine::platform {
namespace {

// The process environment as every layer reads it: an empty value is present, text that is not
// well-formed UTF-8 (a stray byte, a UTF-16 surrogate) counts as unset for the text reading.
TEST(SystemEnvironment, TreatsInvalidUtf8AsAbsentUnlessReadRaw) {
  ::setenv("VANTORINE_TEST_EMPTY", "", 1);
  ::setenv("VANTORINE_TEST_TEXT", "端口", 1);
  ::setenv("VANTORINE_TEST_BAD", "\xff\xfe", 1);
  ::setenv("VANTORINE_TEST_SURROGATE", "\xed\xa0\x80", 1);
  const Environment& environment = system_environment();
  EXPECT_EQ(environment.variable("VANTORINE_TEST_EMPTY"), "");
  EXPECT_EQ(environment.variable("VANTORINE_TEST_TEXT"), "端口");
  EXPECT_EQ(environment.variable("VANTORINE_TEST_BAD"), std::nullopt);
  EXPECT_EQ(environment.variable("VANTORINE_TEST_SURROGATE"), std::nullopt);
  EXPECT_EQ(environment.variable("VANTORINE_TEST_UNSET_XYZ"), std::nullopt);
  // The raw reading hands back the stored bytes, whatever they are; only unset is absent.
  EXPECT_EQ(environment.raw_variable("VANTORINE_TEST_BAD"), "\xff\xfe");
  EXPECT_EQ(environment.raw_variable("VANTORINE_TEST_EMPTY"), "");
  EXPECT_EQ(environment.raw_variable("VANTORINE_TEST_UNSET_XYZ"), std::nullopt);
  // Read afresh: a later change is seen.
  ::setenv("VANTORINE_TEST_TEXT", "x", 1);
  EXPECT_EQ(environment.variable("VANTORINE_TEST_TEXT"), "x");
}

}  // namespace
}  // namespace vantorine::platform
