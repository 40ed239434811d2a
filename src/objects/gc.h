// The mark-and-compact garbage collector.
#pragma once

#include "objects/machine.h"

inline bool& gcMessages = machine.options.gcMessages;

void GCEntryPoint();
