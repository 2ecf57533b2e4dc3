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

const NativeDef FLOAT_DEFS[] = {
    {"itof", itof, 0, 1, "fun[I]F"},
    {"ftoi", ftoi, 0, 1, "fun[F]I"},
    {"atof", atof, 0, 1, "fun[S]F"},
    {"ftoa", ftoa, 0, 1, "fun[F]S"},
    {"ftobin", ftobin, 0, 1, "fun[F]S"},
    {"bintof", bintof, 0, 2, "fun[S I]F"},
    {"pi", pi, 0, 0, "fun[]F"},
    {"e", e, 0, 0, "fun[]F"},
    {"cos", unary<op::cos>, 0, 1, "fun[F]F"},
    {"sin", unary<op::sin>, 0, 1, "fun[F]F"},
    {"tan", unary<op::tan>, 0, 1, "fun[F]F"},
    {"acos", unary<op::acos>, 0, 1, "fun[F]F"},
    {"asin", unary<op::asin>, 0, 1, "fun[F]F"},
    {"atan", unary<op::atan>, 0, 1, "fun[F]F"},
    {"ln", unary<op::ln>, 0, 1, "fun[F]F"},
    {"log", unary<op::log>, 0, 1, "fun[F]F"},
    {"exp", unary<op::exp>, 0, 1, "fun[F]F"},
    {"sqrt", nativeSqrt, 0, 1, "fun[F]F"},
    {"sqr", unary<op::sqr>, 0, 1, "fun[F]F"},
    {"absf", unary<op::absf>, 0, 1, "fun[F]F"},
    {"floor", unary<op::floor>, 0, 1, "fun[F]F"},
    {"ceil", unary<op::ceil>, 0, 1, "fun[F]F"},
    {"int", unary<op::trunc32>, 0, 1, "fun[F]F"},
    {"atan2", binary<op::atan2>, 0, 2, "fun[F F]F"},
    {"pow", binary<op::pow>, 0, 2, "fun[F F]F"},
    {"minf", binary<op::minf>, 0, 2, "fun[F F]F"},
    {"maxf", binary<op::maxf>, 0, 2, "fun[F F]F"},
    {"sqrtn", sqrtn, 0, 2, "fun[F I]F"},
    // Declared before the natives whose type strings name it.
    {nullptr, nullptr, mkInt(0), NATIVE_TYPE, "Floats"},
    {"floatsNew", floatsNew, 0, 1, "fun[I]Floats"},
    {"floatsLen", floatsLen, 0, 1, "fun[Floats]I"},
    {"tabToFloats", tabToFloats, 0, 1, "fun[tab F]Floats"},
    {"floatsToTab", floatsToTab, 0, 1, "fun[Floats]tab F"},
    {"floatscatlist", floatscatlist, 0, 1, "fun[list Floats]Floats"},
    {"floatsSub", floatsSub, 0, 3, "fun[Floats I I]Floats"},
    {"floatsCopy", floatsCopy, 0, 5, "fun[Floats I Floats I I]Floats"},
    {"floatsToS", floatsToS, 0, 1, "fun[Floats]S"},
    {"floatsProduct4", floatsProduct4, 0, 2, "fun[Floats tab F]Floats"},
    {"fft", fft, 0, 1, "fun[Floats]Floats"},
    {"fftintk", fftintk, 0, 2, "fun[Floats I][F F]"},
};

}  // namespace

int nativeSqrt(ExecContext* ctx, void* userData) { return unary<op::sqrt>(ctx, userData); }

std::span<const NativeDef> floatNatives() { return FLOAT_DEFS; }

int registerFloatPackage(VmInstance* vm) {
  floats::FftTables* tables = floats::fftTablesCreate();
  addCleanupHook(vm, floats::fftTablesFree, tables);
  return registerPackage(vm, FLOAT_DEFS, static_cast<int>(std::size(FLOAT_DEFS)), tables);
}

}  // namespace velta
