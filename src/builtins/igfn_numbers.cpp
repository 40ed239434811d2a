// Built-in global functions on integers and numbers. Integer results wrap to
// 30 bits; none of them reports an overflow.
#include <cmath>
#include <cstdint>

#include "builtins/fqfn_table.h"
#include "builtins/igfn_table.h"
#include "objects/fatal.h"
#include "objects/reals.h"
#include "objects/stacks.h"

namespace {

// An integer sits above two zero tag bits, so the shift drops the top two bits of value: 536870912
// (2^29) comes back as -536870912.
inline Ref WrapInteger(uint32_t value) { return value << 2; }

}  // namespace

Ref IgfnShl() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1];
  if (!IsInteger(a) || !IsInteger(b)) FatalError("IgfnShl: << only takes integers");
  // The count is taken modulo 32: 33 shifts by 1, -1 by 31. The shift is done unsigned, and counts
  // of 30 and 31 leave 0.
  uint32_t count = static_cast<uint32_t>(RefToInteger(b)) & 31u;
  return WrapInteger(static_cast<uint32_t>(RefToInteger(a)) << count);
}

Ref IgfnShr() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1];
  if (!IsInteger(a) || !IsInteger(b)) FatalError("IgfnShr: >> only takes integers");
  uint32_t count = static_cast<uint32_t>(RefToInteger(b)) & 31u;
  return IntegerToRef(RefToInteger(a) >> count);  // arithmetic shift
}

Ref IgfnBNot() {
  // FqfnBitNot finds its operand on the ref stack, not in IgfnArgs.
  PushRef(machine.IgfnArgs[0]);
  return FqfnBitNot();
}

Ref IgfnMod() {
  Ref a = machine.IgfnArgs[0], b = machine.IgfnArgs[1];
  if (!IsInteger(a) || !IsInteger(b)) FatalError("IgfnMod: mod only takes integers");
  int32_t divisor = RefToInteger(b);
  if (divisor == 0) FatalError("IgfnMod: division by zero");
  // The remainder takes the dividend's sign: -7 mod 3 is -1.
  return IntegerToRef(RefToInteger(a) % divisor);  // 30-bit operands: no overflow
}

Ref IgfnNegate() {
  Ref a = machine.IgfnArgs[0];
  // Negating the tagged word negates the integer, since its tag bits are 0; -536870912 has no
  // positive counterpart and stays itself.
  if (IsInteger(a)) return 0u - a;
  if (IsReal(a)) return MakeReal(-RealValue(a));
  FatalError("IgfnNegate: expected real or integer");
}

Ref IgfnFloor() {
  Ref a = machine.IgfnArgs[0];
  if (IsInteger(a)) return a;
  if (!IsReal(a)) FatalError("IgfnFloor: parameter must be real or integer");
  double f = std::floor(RealValue(a));
  // Outside the 32-bit range, infinities and NaN (every comparison false) give 0.
  if (!(f >= -2147483648.0 && f <= 2147483647.0)) return IntegerToRef(0);
  // A floor that fits 32 bits but not 30 wraps: 536870912.0 gives -536870912.
  return WrapInteger(static_cast<uint32_t>(static_cast<int32_t>(f)));
}

Ref IgfnReal() {
  Ref a = machine.IgfnArgs[0];
  if (!IsInteger(a)) FatalError("IgfnReal: parameter must be integer");
  return MakeReal(RefToInteger(a));
}

Ref IgfnChr() {
  Ref a = machine.IgfnArgs[0];
  if (!IsInteger(a)) FatalError("IgfnChr: expected an integer");
  // The code is the low 16 bits of the integer: 65601 gives character 65, -1 gives 65535.
  return MakeCharacter(static_cast<uint32_t>(RefToInteger(a)) & 0xFFFFu);
}

Ref IgfnOrd() {
  Ref a = machine.IgfnArgs[0];
  if (!IsCharacter(a)) FatalError("IgfnOrd: expected a character");
  return IntegerToRef(static_cast<int32_t>(CharacterCode(a)));
}
