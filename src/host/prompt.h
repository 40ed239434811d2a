// `ktr -i`: the interactive prompt. The command line's packages (the
// library first) are installed, then each input is compiled, installed and
// run in the same machine, whose globals and functions stay from one input
// to the next; the value of an expression is shown. A fatal error shows its
// message and dump and puts the machine back as it was before the input;
// Ctrl-C ends the input that runs, Ctrl-D (the end of standard input) the
// session, after the packages' remove scripts.
#pragma once

// Never returns. `explainOutOfHeap`: the heap has its default size, so a
// report that it ran out says how to get a bigger one.
[[noreturn]] void RunPrompt(const char* program, bool explainOutOfHeap);
