// Decimal text to single-precision float.
#include "runtime/decimal.hpp"

#include <cfloat>
#include <cmath>

namespace velta {

namespace {

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Past this the mantissa stops taking digits (they are counted in the
// exponent instead), so that thousands of digits cannot overflow it; any
// mantissa this large takes the wide path below anyway.
constexpr long double kMantissaLimit = 1e4000L;
// Exponent digits past this cannot change a single-precision result.
constexpr long kExponentLimit = 1000000;

// 10^scale applied in two halves, so that neither factor over- or underflows
// on its own when the product is in range.
long double scaleWide(long double mantissa, long scale) {
  long half = scale / 2;
  return mantissa * powl(10.0L, static_cast<long double>(half)) *
         powl(10.0L, static_cast<long double>(scale - half));
}

}  // namespace

float readDecimalFloat(const char* text, const char** end) {
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  while (*p == '0') p++;

  long double mantissa = 0;
  long scale = 0;
  for (; isDigit(*p); p++) {
    if (mantissa < kMantissaLimit)
      mantissa = mantissa * 10 + (*p - '0');
    else
      scale++;
  }
  if (*p == '.' && isDigit(p[1])) {
    for (p++; isDigit(*p); p++) {
      if (mantissa < kMantissaLimit) {
        mantissa = mantissa * 10 + (*p - '0');
        scale--;
      }
    }
  }
  if (*p == 'e' || *p == 'E') {
    p++;
    bool negativeExponent = false;
    if (*p == '+' || *p == '-') negativeExponent = *p++ == '-';
    long exponent = 0;
    for (; isDigit(*p); p++)
      if (exponent < kExponentLimit) exponent = exponent * 10 + (*p - '0');
    scale += negativeExponent ? -exponent : exponent;
  }
  if (end) *end = p;

  if (negative) mantissa = -mantissa;
  // Zero times an infinite power of ten would give NaN.
  if (scale == 0 || mantissa == 0) return static_cast<float>(static_cast<double>(mantissa));
  double power = pow(10.0, static_cast<double>(scale));
  // The double product is the rule; it is only left for the wide one when a
  // factor is out of double range or the power has lost precision, where it
  // would give NaN, infinity or a plainly wrong value.
  if (fabsl(mantissa) <= DBL_MAX && power >= DBL_MIN && power <= DBL_MAX)
    return static_cast<float>(static_cast<double>(mantissa) * power);
  return static_cast<float>(scaleWide(mantissa, scale));
}

}  // namespace velta
