// Test seam: puts the machine record (its options and test hooks too) and the
// native handles back to their start-up state and makes a fresh
// heap of the given size, so a test can run the machine in-process.
#pragma once

#include <cstdint>

void ResetMachine(int32_t heapSize);
