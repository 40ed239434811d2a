// The mark-and-compact garbage collector.
#pragma once

extern bool gcMessages;

void GCEntryPoint();
