#include "interpreter/calls.h"
#include "objects/heap.h"
