/*
 * Checks that system_error_text gives the system's message for an error number, followed by "(os
 * error N)".
 */
#include "platform/system_error_text.h"

#include <gtest/gtest.h>

namespace vantorine::platform {
namespace {

TEST(SystemErrorText, IsTheSystemMessageWithTheCode) {
  EXPECT_EQ(system_error_text(98), "Address already in use (os error 98)");
  EXPECT_EQ(system_error_text(13), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vantorine::platform
