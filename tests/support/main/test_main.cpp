// The main of every test program: GoogleTest's, run inside the tests' own world.
#include <gtest/gtest.h>

#include "support/test_world.h"

int main(int argc, char** argv) {
  vantorine::testing::enter_test_world();
  testing::InitGoogleTest(&argc, argv);
  const int result = RUN_ALL_TESTS();
  vantorine::testing::leave_test_world();
  return result;
}
