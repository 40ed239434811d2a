// Element access on arrays and strings, the aref and set-aref primitives and
// the integer steps of path expressions.
#pragma once

#include "objects/ref.h"

// Element access in both forms: reading ( object index -- element ) and
// writing ( object index value -- value ). Pops its operands.
Ref Aref(bool writing);
