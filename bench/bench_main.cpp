/*
 * Runs the registered benchmarks with fatal errors raised as exceptions, and exits with 1 on an
 * unrecognized argument.
 */
#include <benchmark/benchmark.h>

#include "bench_support.h"

int main(int argc, char** argv) {
  InstallBenchFatalHook();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
