#include "interpreter/loop.h"
#include "objects/heap.h"
