// Whether a stream lost output: ktr and the tools end with an error when
// what they wrote did not all reach its file, instead of a silent success.
#pragma once

#include <cstdio>

// Flushes the stream; 0 when everything written to it was taken, else the
// system's error number for the failure (of this flush or of an earlier one).
int StreamWriteError(FILE* stream);
