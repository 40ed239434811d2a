// Loading a big part with several threads: each reads, walks and converts a
// range of it. Used by the loader for a well-formed part of a package file;
// what it does not accept, the loader reads again and checks pass by pass.
#pragma once

#include <signal.h>

#include <cstdint>

#include "objects/arena.h"

// The processors the process may run on (at least 1).
unsigned UsableProcessors();

// Blocks every signal in the calling thread while it lives, so that the
// helper threads started meanwhile take none: the interrupt handler is the
// main thread's.
class HelperSignalMask {
 public:
  HelperSignalMask() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~HelperSignalMask() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  HelperSignalMask(const HelperSignalMask&) = delete;
  HelperSignalMask& operator=(const HelperSignalMask&) = delete;

 private:
  sigset_t old_;
};

// How many threads load a part of `size` bytes: one per range of 1 MiB, at
// most one per processor the process may run on, at most 8. 1 means the
// part is better loaded in one pass by the calling thread.
unsigned LoadingThreads(uint32_t size);

// Tests only: ranges of this many bytes (a multiple of 512) in place of
// 1 MiB, and 4 threads whatever the processors, so that small parts take the
// parallel path too; 0 for the usual ranges.
extern uint32_t loadingRangeForTests;
// Counts the parts LoadPartInParallel loaded, for tests to see the path taken.
extern uint32_t partsLoadedInParallel;

// Reads the part of `size` bytes at file offset `partOffset` of `fd` into the
// block at `base` (readable and writable), converts and relocates it with
// the checks of loader.h, with LoadingThreads(size) threads. False when a
// read falls short or anything is amiss; the block then holds no usable part.
// `readFrom`, when given, is where in `fd` the part's bytes are read from
// (a copy of them); pointers are still relocated from `partOffset`.
bool LoadPartInParallel(int fd, Offset base, uint32_t size, uint32_t partOffset, uint64_t readFrom = UINT64_MAX);
