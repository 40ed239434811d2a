// Cycle detection for chains of links (map chains, _proto, _parent and
// _nextArgFrame chains), which only a malformed package or a script can make
// circular.
#pragma once

#include <cstdint>

#include "objects/ref.h"

// Detects a cyclic link chain (Brent's method): visit each frame after the
// first; true once a frame comes round again.
struct ChainGuard {
  Ref mark;
  uint32_t power = 1;
  uint32_t steps = 0;
  explicit ChainGuard(Ref start) : mark(start) {}
  bool Cycles(Ref next) {
    if (next == mark) return true;
    if (++steps == power) {
      mark = next;
      power <<= 1;
      steps = 0;
    }
    return false;
  }
};
