// Fatal stops in unit tests: the program's messages go to standard output, which a death test
// does not see, so the statement runs with standard output sent to standard error.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

// Expects `statement` to stop the run (exit status 2) after printing a line matching `regex`.
#define ORVANE_EXPECT_STOP(statement, regex)                          \
  EXPECT_EXIT(                                                        \
      {                                                               \
        dup2(2, 1);                                                   \
        statement;                                                    \
      },                                                              \
      testing::ExitedWithCode(2), regex)
