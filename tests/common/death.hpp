// Fatal stops in unit tests: the program's messages go to standard output, which a death test
// does not see, so the statement runs with standard output sent to standard error (after what
// the test program printed before it is flushed where it belongs).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

// Expects `statement` to stop the run (exit status 2) after printing a line matching `regex`.
#define ORVANE_EXPECT_STOP(statement, regex)                          \
  EXPECT_EXIT(                                                        \
      {                                                               \
        std::fflush(stdout);                                          \
        dup2(2, 1);                                                   \
        statement;                                                    \
      },                                                              \
      testing::ExitedWithCode(2), regex)
