/*
 * Runs the GoogleTest suites after installing a hook that turns a fatal error into a thrown
 * FatalErrorException.
 */
#include <gtest/gtest.h>

#include "objects/fatal.h"
#include "test_support.h"

namespace {
[[noreturn]] void ThrowFatal(const std::string& text) { throw FatalErrorException(text); }
}  // namespace

int main(int argc, char** argv) {
  SetFatalErrorHook([](const std::string& text) { ThrowFatal(text); });
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
