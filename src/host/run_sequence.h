// The run sequence: global frames, install scripts in order, remove scripts
// in reverse order.
#pragma once

#include "objects/ref.h"

extern Ref globalFrame;      // root
extern Ref globalFunctions;  // root

void RunSequence();
void CreateGlobalFrame();
void StartInstallScript(int packageIndex);
bool StartRemoveScript(int packageIndex);
