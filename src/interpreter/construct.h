// Construction of frames and arrays from values on the ref stack. Both
// allocate before anything leaves the stack.
#pragma once

#include <cstdint>

void InsMakeArray(uint16_t count);  // count == kSizedArray: ( size class -- array )
void InsMakeFrame(uint16_t count);  // ( value1 ... valueN map -- frame )
