// The run sequence: global frames, install scripts in order, remove scripts
// in reverse order.
#pragma once

#include "objects/ref.h"

void RunSequence();
void CreateGlobalFrame();
void StartInstallScript(int packageIndex);
bool StartRemoveScript(int packageIndex);
