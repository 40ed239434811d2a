// The mathematical kernels: the C library's functions on doubles, behind the
// library functions' checks and messages.
#include <cmath>

#include "builtins/kernel_table.h"
#include "objects/reals.h"

namespace {

double NumberValue(Ref x) { return IsInteger(x) ? RefToInteger(x) : RealValue(x); }

// The one argument as a double, refused unless it is a number.
double NumberArgument(const char* notNumber) {
  Ref x = KernelArg(0);
  if (!IsNumber(x)) KernelRefusal(notNumber);
  return NumberValue(x);
}

// The range the library's Sin and Cos accept (NaN passes, as there).
double AngleArgument(const char* notNumber, const char* outOfRange) {
  double x = NumberArgument(notNumber);
  if (x > 1.0e9 || x < -1.0e9) KernelRefusal(outOfRange);
  return x;
}

}  // namespace

Ref KernelSqrt() {
  double x = NumberArgument("Sqrt: expected a number");
  if (x < 0) KernelRefusal("Sqrt: the number is negative");
  return MakeReal(std::sqrt(x));
}

Ref KernelExp() { return MakeReal(std::exp(NumberArgument("Exp: expected a number"))); }

Ref KernelLog() {
  double x = NumberArgument("Log: expected a number");
  if (!(x > 0)) KernelRefusal("Log: the number must be above 0");
  return MakeReal(std::log(x));
}

Ref KernelSin() {
  return MakeReal(std::sin(AngleArgument("Sin: expected a number", "Sin: the number must be from -1e9 to 1e9")));
}

Ref KernelCos() {
  return MakeReal(std::cos(AngleArgument("Cos: expected a number", "Cos: the number must be from -1e9 to 1e9")));
}

// A power that is not an integer (as the library tells them: an integer, or a
// real of integral value within the 30-bit range) needs x of 0 or more.
Ref KernelPow() {
  Ref xr = KernelArg(0), yr = KernelArg(1);
  if (!IsNumber(xr) || !IsNumber(yr)) KernelRefusal("Pow: expected two numbers");
  double x = NumberValue(xr), y = NumberValue(yr);
  bool integral = IsInteger(yr) || (y >= -536870911 && y <= 536870911 && std::floor(y) == y);
  if (!integral && x < 0) KernelRefusal("Pow: a negative number to a power that is not an integer");
  return MakeReal(std::pow(x, y));
}
