/*
 * Pins the hash SymbolHash gives for one short name.
 */
#include "objects/ref.h"
#include "objects/symbols.h"
#include "test_support.h"

TEST(Smoke, SymbolHashOfAbc) { EXPECT_EQ(SymbolHash("abc"), 0x5EE82516u); }
