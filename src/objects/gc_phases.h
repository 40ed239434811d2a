// The collector's phases, each in two forms: the linear one the collector
// runs and the reference one selected by referenceAlgorithms. Marking leaves
// the mark bit on every reachable heap object; compaction slides the marked
// objects down in order, rewrites every reference to them, clears both
// collector bits and leaves the function view to the caller.
#pragma once

void MarkWithStack();
void MarkByRepeatedPasses();
void CompactInOnePass();
void CompactPerDeadRun();
