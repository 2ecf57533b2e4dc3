// The float package: conversions, the elementary functions, and the package
// table with its registration.
#include "lib/floats.hpp"

#include <cmath>
#include <cstdio>

#include "lib/floats_natives.hpp"
#include "runtime/decimal.hpp"

namespace velta {

namespace {

// ---- conversions and constants -----------------------------------------------------

int itof(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  return arg.ret(floatWord(arg.i(0)));
}

int ftoi(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  // truncToInt32 truncates toward zero, so -2.7 gives -2, while NaN or anything outside the 32-bit
  // range, such as 3e9, gives INT32_MIN rather than undefined behaviour.
  return arg.retInt(truncToInt32(rawFloat(arg[0])));
}

int atof(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  // The end pointer is not asked for, so any text after the number is not reported back to the
  // program.
  return arg.ret(mkFloat(readDecimalFloat(s.bytes, nullptr)));
}

int ftoa(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  char text[32];
  // %g keeps six significant digits and switches to exponent form for large or small magnitudes,
  // so the result always fits the 32-byte buffer; n is the length written.
  int n = std::snprintf(text, sizeof text, "%g", static_cast<double>(rawFloat(arg[0])));
  return arg.retString(text, n);
}

int ftobin(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  Value word = arg[0];
  // The value word's bytes are copied little-endian, as the header's static_assert requires; a
  // float that became a value word has already lost its low bit.
  return arg.retString(&word, 4);
}

int bintof(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  int64_t at = arg.i(1);
  // A nil offset reads as 0. The four bytes must lie inside the string: for a string of 8 bytes,
  // offset 4 is accepted and offset 5 gives nil, since 5 + 4 > 8.
  if (!s || at < 0 || at + 4 > s.length) return arg.retNil();
  uint32_t bits;
  std::memcpy(&bits, s.bytes + at, 4);
  // Clearing the low bit makes the raw bits an even float word, so arbitrary bytes can never read
  // as a reference or an integer.
  return arg.ret(static_cast<Value>(bits & ~1u));
}

// The constants are returned as ready-made float words, not converted through floatWord; the
// FLOAT_ROWS descriptions give their values.
int pi(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).ret(0x40490FDA); }
int e(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).ret(0x402DF854); }

// ---- functions of floats -------------------------------------------------------------

// Each computes in double from the float as stored; the native rounds the result.
namespace op {
double cos(double x) { return std::cos(x); }
double sin(double x) { return std::sin(x); }
double tan(double x) { return std::tan(x); }
double acos(double x) { return std::acos(x); }
double asin(double x) { return std::asin(x); }
double atan(double x) { return std::atan(x); }
double ln(double x) { return std::log(x); }
// Here log is base 10 and ln is the natural logarithm.
double log(double x) { return std::log10(x); }
double exp(double x) { return std::exp(x); }
double sqrt(double x) { return std::sqrt(x); }
double sqr(double x) { return x * x; }
double absf(double x) { return x < 0 ? -x : x; }  // -0 and NaN pass unchanged
double floor(double x) { return std::floor(x); }
double ceil(double x) { return std::ceil(x); }
// For example, 3e9 lies outside the 32-bit range and comes back as -2147483648.0.
double trunc32(double x) { return truncToInt32(x); }  // beyond 32 bits the value is lost

double atan2(double y, double x) { return std::atan2(y, x); }
double pow(double x, double y) { return std::pow(x, y); }
// A false comparison keeps the first argument, so a NaN second one is ignored.
double minf(double a, double b) { return b < a ? b : a; }
// A NaN first argument is returned as it is, because no comparison with it is true.
double maxf(double a, double b) { return b > a ? b : a; }
}  // namespace op

template <double (*Fn)(double)>
int unary(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  // The float is widened to double without loss, so only the final floatWord rounds.
  return arg.ret(floatWord(Fn(rawFloat(arg[0]))));
}

template <double (*Fn)(double, double)>
int binary(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  // Arguments are passed in their order, so atan2 receives y first, as its table row states.
  return arg.ret(floatWord(Fn(rawFloat(arg[0]), rawFloat(arg[1]))));
}

// The n-th root as a power; n = 0 (or nil) raises to +infinity.
int sqrtn(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  int32_t n = arg.i(1);
  // With n = 3 the power is 1/3; std::pow of a negative base with a non-integer power is NaN, so
  // the cube root of -8 comes out NaN, not -2. With n = 0, a base above 1 gives infinity, one
  // below 1 gives 0, and 1 stays 1.
  double power = n == 0 ? HUGE_VAL : 1.0 / n;
  return arg.ret(floatWord(std::pow(rawFloat(arg[0]), power)));
}

// ---- the package ------------------------------------------------------------------------

using namespace floats;

// sqrt is the only row written as a full initializer, so that it can name InlineNative::Sqrt; the
// Floats natives after the typeDecl come from floats_natives.hpp through the using directive.
const NativeRow FLOAT_ROWS[] = {
    fn("itof", "fun[I]F", itof, "the integer as a float"),
    fn("ftoi", "fun[F]I", ftoi, "the float truncated toward zero"),
    fn("atof", "fun[S]F", atof, "the float written in decimal text"),
    fn("ftoa", "fun[F]S", ftoa, "the float as text by %g"),
    fn("ftobin", "fun[F]S", ftobin, "the float's 4 bytes, little-endian"),
    fn("bintof", "fun[S I]F", bintof, "the float in the 4 bytes at offset i"),
    fn("pi", "fun[]F", pi, "pi as a float (3.1415925)"),
    fn("e", "fun[]F", e, "e as a float (2.7182817)"),
    fn("cos", "fun[F]F", unary<op::cos>, "cosine (radians)"),
    fn("sin", "fun[F]F", unary<op::sin>, "sine (radians)"),
    fn("tan", "fun[F]F", unary<op::tan>, "tangent (radians)"),
    fn("acos", "fun[F]F", unary<op::acos>, "arc cosine"),
    fn("asin", "fun[F]F", unary<op::asin>, "arc sine"),
    fn("atan", "fun[F]F", unary<op::atan>, "arc tangent"),
    fn("ln", "fun[F]F", unary<op::ln>, "natural logarithm"),
    fn("log", "fun[F]F", unary<op::log>, "base-10 logarithm"),
    fn("exp", "fun[F]F", unary<op::exp>, "e to the power x"),
    {"sqrt", "fun[F]F", unary<op::sqrt>, NATIVE_FUNCTION, 0, "square root", InlineNative::Sqrt},
    fn("sqr", "fun[F]F", unary<op::sqr>, "x * x"),
    fn("absf", "fun[F]F", unary<op::absf>, "absolute value"),
    fn("floor", "fun[F]F", unary<op::floor>, "largest whole float <= x"),
    fn("ceil", "fun[F]F", unary<op::ceil>, "smallest whole float >= x"),
    fn("int", "fun[F]F", unary<op::trunc32>, "truncated toward zero (through a 32-bit integer)"),
    fn("atan2", "fun[F F]F", binary<op::atan2>, "the angle of (x, y): arguments y then x"),
    fn("pow", "fun[F F]F", binary<op::pow>, "a to the power b"),
    fn("minf", "fun[F F]F", binary<op::minf>, "the smaller of two floats"),
    fn("maxf", "fun[F F]F", binary<op::maxf>, "the larger of two floats"),
    fn("sqrtn", "fun[F I]F", sqrtn, "the n-th root of a float"),
    // Declared before the natives whose type strings name it.
    typeDecl("Floats", 0, "a packed array of single floats"),
    fn("floatsNew", "fun[I]Floats", floatsNew, "n floats, all 0.0"),
    fn("floatsLen", "fun[Floats]I", floatsLen, "the number of floats"),
    fn("tabToFloats", "fun[tab F]Floats", tabToFloats, "a table of floats packed as Floats"),
    fn("floatsToTab", "fun[Floats]tab F", floatsToTab, "the floats as a table"),
    fn("floatscatlist", "fun[list Floats]Floats", floatscatlist, "the Floats of the list joined"),
    fn("floatsSub", "fun[Floats I I]Floats", floatsSub, "at most c floats from index s (c nil: to the end)"),
    fn("floatsCopy", "fun[Floats I Floats I I]Floats", floatsCopy, "copies c floats from src at s into dst at d, in place; returns dst"),
    fn("floatsToS", "fun[Floats]S", floatsToS, "the same bytes seen as a string"),
    fn("floatsProduct4", "fun[Floats tab F]Floats", floatsProduct4, "x, y, z triples transformed in place by a 4x4 matrix (16 floats, by column)"),
    fn("fft", "fun[Floats]Floats", fft, "discrete Fourier transform of n complex numbers (n a power of two)"),
    fn("fftintk", "fun[Floats I][F F]", fftintk, "coefficient k of the discrete Fourier transform, as (re, im)"),
};

// This is the package's setup hook: it stores the FFT angle tables in the package's user data,
// where the Fourier natives find them.
int makeFftTables(VmInstance*, void** tables) {
  *tables = floats::fftTablesCreate();
  return OK;
}

}  // namespace

// The package pairs makeFftTables with floats::fftTablesFree, which releases the same tables that
// makeFftTables stored.
extern const NativePackage FLOAT_PACKAGE{"floats", FLOAT_ROWS, makeFftTables, floats::fftTablesFree};

}  // namespace velta
