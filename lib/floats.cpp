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
    {"itof", "fun[I]F", itof},
    {"ftoi", "fun[F]I", ftoi},
    {"atof", "fun[S]F", atof},
    {"ftoa", "fun[F]S", ftoa},
    {"ftobin", "fun[F]S", ftobin},
    {"bintof", "fun[S I]F", bintof},
    {"pi", "fun[]F", pi},
    {"e", "fun[]F", e},
    {"cos", "fun[F]F", unary<op::cos>},
    {"sin", "fun[F]F", unary<op::sin>},
    {"tan", "fun[F]F", unary<op::tan>},
    {"acos", "fun[F]F", unary<op::acos>},
    {"asin", "fun[F]F", unary<op::asin>},
    {"atan", "fun[F]F", unary<op::atan>},
    {"ln", "fun[F]F", unary<op::ln>},
    {"log", "fun[F]F", unary<op::log>},
    {"exp", "fun[F]F", unary<op::exp>},
    {"sqrt", "fun[F]F", unary<op::sqrt>, NATIVE_FUNCTION, 0, nullptr, InlineNative::Sqrt},
    {"sqr", "fun[F]F", unary<op::sqr>},
    {"absf", "fun[F]F", unary<op::absf>},
    {"floor", "fun[F]F", unary<op::floor>},
    {"ceil", "fun[F]F", unary<op::ceil>},
    {"int", "fun[F]F", unary<op::trunc32>},
    {"atan2", "fun[F F]F", binary<op::atan2>},
    {"pow", "fun[F F]F", binary<op::pow>},
    {"minf", "fun[F F]F", binary<op::minf>},
    {"maxf", "fun[F F]F", binary<op::maxf>},
    {"sqrtn", "fun[F I]F", sqrtn},
    // Declared before the natives whose type strings name it.
    {nullptr, "Floats", nullptr, NATIVE_TYPE, mkInt(0)},
    {"floatsNew", "fun[I]Floats", floatsNew},
    {"floatsLen", "fun[Floats]I", floatsLen},
    {"tabToFloats", "fun[tab F]Floats", tabToFloats},
    {"floatsToTab", "fun[Floats]tab F", floatsToTab},
    {"floatscatlist", "fun[list Floats]Floats", floatscatlist},
    {"floatsSub", "fun[Floats I I]Floats", floatsSub},
    {"floatsCopy", "fun[Floats I Floats I I]Floats", floatsCopy},
    {"floatsToS", "fun[Floats]S", floatsToS},
    {"floatsProduct4", "fun[Floats tab F]Floats", floatsProduct4},
    {"fft", "fun[Floats]Floats", fft},
    {"fftintk", "fun[Floats I][F F]", fftintk},
};

int makeFftTables(VmInstance*, void** tables) {
  *tables = floats::fftTablesCreate();
  return OK;
}

}  // namespace

extern const NativePackage FLOAT_PACKAGE{"floats", FLOAT_ROWS, makeFftTables, floats::fftTablesFree};

}  // namespace velta
