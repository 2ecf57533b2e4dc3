// Decimal text to single-precision float, shared by float literals and the float and JSON natives.
#pragma once

namespace velta {

// Optional sign, digits, a '.' only when a digit follows, optional exponent.
// Text without digits gives 0. `end`, when given, receives the position after
// the last byte used.
float readDecimalFloat(const char* text, const char** end);

}  // namespace velta
