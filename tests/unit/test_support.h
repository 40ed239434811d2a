// In-process test support: fatal errors become exceptions.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "host/reset.h"

// Carries the fatal error's text unchanged, since EXPECT_FATAL compares what() with the whole
// expected text. That macro catches this type alone, so another exception passes through it to the
// caller. Throwing does not undo what the statement had already changed in the machine.
struct FatalErrorException : std::runtime_error {
  explicit FatalErrorException(const std::string& text) : std::runtime_error(text) {}
};

// The whole standard-error text of the fatal error `statement` raises.
#define EXPECT_FATAL(statement, expectedText)                                  \
  do {                                                                         \
    try {                                                                      \
      statement;                                                               \
      ADD_FAILURE() << "expected a fatal error: " << (expectedText);           \
    } catch (const FatalErrorException& e) {                                   \
      EXPECT_EQ(std::string(e.what()), std::string(expectedText));             \
    }                                                                          \
  } while (0)
