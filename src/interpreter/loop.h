// The bytecode instruction loop.
#pragma once

// Runs until the function stack is empty. Calls never recurse in the host.
void InstructionLoop();
