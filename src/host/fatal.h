// The end of the process. Fatal errors themselves are raised through
// objects/fatal.h; the host makes them end here (InstallProgramExit).
#pragma once

// Flushes the streams and ends the process.
[[noreturn]] void ExitProgram(int code);

// Makes every fatal error end the process through ExitProgram.
void InstallProgramExit();
