// Test seam: puts the machine record (its options, test hooks and native
// handles too) back to its start-up state and makes a fresh
// heap of the given size, so a test can run the machine in-process.
#pragma once

#include <cstdint>

void ResetMachine(int32_t heapSize);
