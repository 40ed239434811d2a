// The iterator that new-iterator makes and iter-next / iter-done advance: a
// heap array of 7 elements, class nil.
#pragma once

#include <cstdint>

constexpr uint32_t kIteratorElements = 7;

enum IteratorElement : uint32_t {
  kIterKey = 0,         // array: current index; frame: current slot name
  kIterValue = 1,       // current element or slot value
  kIterObject = 2,      // the array or frame being iterated
  kIterDeeply = 3,      // always nil
  kIterPosition = 4,    // frame: index of the current name in currentMap
  kIterLength = 5,      // element or slot count when the iterator was made
  kIterCurrentMap = 6,  // frame: map whose names are visited; nil when done
};
