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
  return arg.retInt(truncToInt32(rawFloat(arg[0])));
}

int atof(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  return arg.ret(mkFloat(readDecimalFloat(s.bytes, nullptr)));
}

int ftoa(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  char text[32];
  int n = std::snprintf(text, sizeof text, "%g", static_cast<double>(rawFloat(arg[0])));
  return arg.retString(text, n);
}

int ftobin(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  Value word = arg[0];
  return arg.retString(&word, 4);
}

int bintof(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  int64_t at = arg.i(1);
  if (!s || at < 0 || at + 4 > s.length) return arg.retNil();
  uint32_t bits;
  std::memcpy(&bits, s.bytes + at, 4);
  return arg.ret(static_cast<Value>(bits & ~1u));
}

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
double log(double x) { return std::log10(x); }
double exp(double x) { return std::exp(x); }
double sqrt(double x) { return std::sqrt(x); }
double sqr(double x) { return x * x; }
double absf(double x) { return x < 0 ? -x : x; }  // -0 and NaN pass unchanged
double floor(double x) { return std::floor(x); }
double ceil(double x) { return std::ceil(x); }
double trunc32(double x) { return truncToInt32(x); }  // beyond 32 bits the value is lost

double atan2(double y, double x) { return std::atan2(y, x); }
double pow(double x, double y) { return std::pow(x, y); }
// A false comparison keeps the first argument, so a NaN second one is ignored.
double minf(double a, double b) { return b < a ? b : a; }
double maxf(double a, double b) { return b > a ? b : a; }
}  // namespace op

template <double (*Fn)(double)>
int unary(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  return arg.ret(floatWord(Fn(rawFloat(arg[0]))));
}

template <double (*Fn)(double, double)>
int binary(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  return arg.ret(floatWord(Fn(rawFloat(arg[0]), rawFloat(arg[1]))));
}

// The n-th root as a power; n = 0 (or nil) raises to +infinity.
int sqrtn(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  int32_t n = arg.i(1);
  double power = n == 0 ? HUGE_VAL : 1.0 / n;
  return arg.ret(floatWord(std::pow(rawFloat(arg[0]), power)));
}

// ---- the package ------------------------------------------------------------------------

using namespace floats;

const NativeRow FLOAT_ROWS[] = {
    {"itof", "fun[I]F", itof, NATIVE_FUNCTION, 0, "the integer as a float"},
    {"ftoi", "fun[F]I", ftoi, NATIVE_FUNCTION, 0, "the float truncated toward zero"},
    {"atof", "fun[S]F", atof, NATIVE_FUNCTION, 0, "the float written in decimal text"},
    {"ftoa", "fun[F]S", ftoa, NATIVE_FUNCTION, 0, "the float as text by %g"},
    {"ftobin", "fun[F]S", ftobin, NATIVE_FUNCTION, 0, "the float's 4 bytes, little-endian"},
    {"bintof", "fun[S I]F", bintof, NATIVE_FUNCTION, 0, "the float in the 4 bytes at offset i"},
    {"pi", "fun[]F", pi, NATIVE_FUNCTION, 0, "pi as a float (3.1415925)"},
    {"e", "fun[]F", e, NATIVE_FUNCTION, 0, "e as a float (2.7182817)"},
    {"cos", "fun[F]F", unary<op::cos>, NATIVE_FUNCTION, 0, "cosine (radians)"},
    {"sin", "fun[F]F", unary<op::sin>, NATIVE_FUNCTION, 0, "sine (radians)"},
    {"tan", "fun[F]F", unary<op::tan>, NATIVE_FUNCTION, 0, "tangent (radians)"},
    {"acos", "fun[F]F", unary<op::acos>, NATIVE_FUNCTION, 0, "arc cosine"},
    {"asin", "fun[F]F", unary<op::asin>, NATIVE_FUNCTION, 0, "arc sine"},
    {"atan", "fun[F]F", unary<op::atan>, NATIVE_FUNCTION, 0, "arc tangent"},
    {"ln", "fun[F]F", unary<op::ln>, NATIVE_FUNCTION, 0, "natural logarithm"},
    {"log", "fun[F]F", unary<op::log>, NATIVE_FUNCTION, 0, "base-10 logarithm"},
    {"exp", "fun[F]F", unary<op::exp>, NATIVE_FUNCTION, 0, "e to the power x"},
    {"sqrt", "fun[F]F", unary<op::sqrt>, NATIVE_FUNCTION, 0, "square root", InlineNative::Sqrt},
    {"sqr", "fun[F]F", unary<op::sqr>, NATIVE_FUNCTION, 0, "x * x"},
    {"absf", "fun[F]F", unary<op::absf>, NATIVE_FUNCTION, 0, "absolute value"},
    {"floor", "fun[F]F", unary<op::floor>, NATIVE_FUNCTION, 0, "largest whole float <= x"},
    {"ceil", "fun[F]F", unary<op::ceil>, NATIVE_FUNCTION, 0, "smallest whole float >= x"},
    {"int", "fun[F]F", unary<op::trunc32>, NATIVE_FUNCTION, 0, "truncated toward zero (through a 32-bit integer)"},
    {"atan2", "fun[F F]F", binary<op::atan2>, NATIVE_FUNCTION, 0, "the angle of (x, y): arguments y then x"},
    {"pow", "fun[F F]F", binary<op::pow>, NATIVE_FUNCTION, 0, "a to the power b"},
    {"minf", "fun[F F]F", binary<op::minf>, NATIVE_FUNCTION, 0, "the smaller of two floats"},
    {"maxf", "fun[F F]F", binary<op::maxf>, NATIVE_FUNCTION, 0, "the larger of two floats"},
    {"sqrtn", "fun[F I]F", sqrtn, NATIVE_FUNCTION, 0, "the n-th root of a float"},
    // Declared before the natives whose type strings name it.
    {nullptr, "Floats", nullptr, NATIVE_TYPE, mkInt(0), "a packed array of single floats"},
    {"floatsNew", "fun[I]Floats", floatsNew, NATIVE_FUNCTION, 0, "n floats, all 0.0"},
    {"floatsLen", "fun[Floats]I", floatsLen, NATIVE_FUNCTION, 0, "the number of floats"},
    {"tabToFloats", "fun[tab F]Floats", tabToFloats, NATIVE_FUNCTION, 0, "a table of floats packed as Floats"},
    {"floatsToTab", "fun[Floats]tab F", floatsToTab, NATIVE_FUNCTION, 0, "the floats as a table"},
    {"floatscatlist", "fun[list Floats]Floats", floatscatlist, NATIVE_FUNCTION, 0, "the Floats of the list joined"},
    {"floatsSub", "fun[Floats I I]Floats", floatsSub, NATIVE_FUNCTION, 0, "at most c floats from index s (c nil: to the end)"},
    {"floatsCopy", "fun[Floats I Floats I I]Floats", floatsCopy, NATIVE_FUNCTION, 0, "copies c floats from src at s into dst at d, in place; returns dst"},
    {"floatsToS", "fun[Floats]S", floatsToS, NATIVE_FUNCTION, 0, "the same bytes seen as a string"},
    {"floatsProduct4", "fun[Floats tab F]Floats", floatsProduct4, NATIVE_FUNCTION, 0, "x, y, z triples transformed in place by a 4x4 matrix (16 floats, by column)"},
    {"fft", "fun[Floats]Floats", fft, NATIVE_FUNCTION, 0, "discrete Fourier transform of n complex numbers (n a power of two)"},
    {"fftintk", "fun[Floats I][F F]", fftintk, NATIVE_FUNCTION, 0, "coefficient k of the discrete Fourier transform, as (re, im)"},
};

int makeFftTables(VmInstance*, void** tables) {
  *tables = floats::fftTablesCreate();
  return OK;
}

}  // namespace

extern const NativePackage FLOAT_PACKAGE{"floats", FLOAT_ROWS, makeFftTables, floats::fftTablesFree};

}  // namespace velta
