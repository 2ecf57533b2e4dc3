// The Fourier transforms of Floats read as complex numbers (fft, fftintk), and
// the tables of angles that fft keeps between calls.
#include <bit>
#include <cmath>
#include <memory>
#include <new>

#include "lib/floats.hpp"
#include "lib/floats_natives.hpp"

namespace velta::floats {

namespace {

// The transforms' full turn, used exactly as written rather than 2 pi.
constexpr double TURN = 6.283185307;
// fft keeps its tables between calls up to this many angles (8 MiB each).
constexpr int64_t KEPT_ANGLES = int64_t(1) << 20;

struct Complex {
  float re, im;
};
static_assert(sizeof(Complex) == 8);

struct Twiddle {
  float c, s;
};

// w[t] = (cos a, sin a) rounded to floats, a = float(float(TURN / size) * t).
// Scaling by a power of two is exact in both roundings, so the angle of index i
// for a transform of size L, where size / L is a power of two, is the entry
// (size / L) * i: one table serves every level of the transform.
struct AngleTable {
  int64_t size = 0;
  std::unique_ptr<Twiddle[]> w;

  bool build(int64_t n) {
    size = 0;
    w.reset(new (std::nothrow) Twiddle[size_t(n)]);
    if (!w) return false;
    double step = static_cast<float>(TURN / double(n));
    for (int64_t t = 0; t < n; t++) {
      double a = static_cast<float>(step * double(t));  // exact product, one rounding
      w[t] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    size = n;
    return true;
  }
};

// Where a transform of n points finds its angles: the entry for size-n index t
// is w[t * stride].
struct Angles {
  const Twiddle* w;
  int64_t stride;
};

}  // namespace

// The tables kept: the largest power-of-two size seen (smaller powers of two
// read it with a stride) and the last other size.
struct FftTables {
  AngleTable pow2, other;
};

FftTables* fftTablesCreate() { return new FftTables; }
void fftTablesFree(VmInstance*, void* tables) { delete static_cast<FftTables*>(tables); }

namespace {

// The angles for n > 0 points, from the kept tables or built into `scratch`;
// none when memory is short.
bool anglesFor(FftTables& kept, int64_t n, AngleTable& scratch, Angles& out) {
  bool pow2 = std::has_single_bit(uint64_t(n));
  AngleTable& table = n > KEPT_ANGLES ? scratch : pow2 ? kept.pow2 : kept.other;
  if (pow2 && table.size >= n) {
    out = {table.w.get(), table.size / n};
    return true;
  }
  if (!pow2 && table.size == n) {
    out = {table.w.get(), 1};
    return true;
  }
  if (!table.build(n)) return false;
  out = {table.w.get(), 1};
  return true;
}

// y = the transform of x, n > 0 points, with the sign +: y_k = sum_j x_j e^(+i TURN jk/n).
// Radix-2 decimation in time done bottom-up in place in y, level by level; each
// output is P[h] + w * Q[h] with its own angle, as the recursive form computes it.
// When n = 2^k * m with m odd, the halving stops at size m, whose transforms are
// computed directly.
void transform(const Complex* x, Complex* y, int64_t n, Angles a) {
  int k = std::countr_zero(uint64_t(n));
  int64_t leaves = int64_t(1) << k, m = n >> k;

  // Leaf r of the recursion holds x[rev(r) + leaves * j], rev reversing k bits.
  int64_t rev = 0;
  for (int64_t r = 0; r < leaves; r++) {
    if (m == 1) {
      y[r] = x[rev];
    } else {
      int64_t step = a.stride * leaves;  // angle index of size m
      for (int64_t q = 0; q < m; q++) {
        double re = 0, im = 0;
        for (int64_t j = 0, t = 0; j < m; j++, t = (t + q) % m) {
          Twiddle w = a.w[t * step];
          Complex v = x[rev + leaves * j];
          re += double(w.c) * v.re - double(w.s) * v.im;
          im += double(w.c) * v.im + double(w.s) * v.re;
        }
        y[r * m + q] = {static_cast<float>(re), static_cast<float>(im)};
      }
    }
    int64_t bit = leaves >> 1;  // count rev up in reversed bit order
    while (rev & bit) {
      rev ^= bit;
      bit >>= 1;
    }
    rev |= bit;
  }

  for (int64_t size = 2 * m; size <= n; size *= 2) {
    int64_t half = size / 2, step = a.stride * (n / size);
    const Twiddle* low = a.w;                 // angles of outputs 0 .. half-1
    const Twiddle* high = a.w + half * step;  // angles of outputs half .. size-1
    for (int64_t b = 0; b < n; b += size) {
      Complex* p = y + b;
      Complex* q = y + b + half;
      for (int64_t h = 0; h < half; h++) {
        Twiddle w1 = low[h * step], w2 = high[h * step];
        double pr = p[h].re, pi = p[h].im, qr = q[h].re, qi = q[h].im;
        double r1 = double(w1.c) * qr - double(w1.s) * qi, i1 = double(w1.c) * qi + double(w1.s) * qr;
        double r2 = double(w2.c) * qr - double(w2.s) * qi, i2 = double(w2.c) * qi + double(w2.s) * qr;
        p[h] = {static_cast<float>(pr + r1), static_cast<float>(pi + i1)};
        q[h] = {static_cast<float>(pr + r2), static_cast<float>(pi + i2)};
      }
    }
  }
}

}  // namespace

int fft(ExecContext* ctx, void* tables) {
  NativeArgs arg(ctx, 1);
  FloatsRef in = floatsArg(arg, 0);
  if (!in) return arg.retNil();
  int64_t n = in.count / 2;
  AngleTable scratch;
  Angles angles{};
  if (n > 0 && !anglesFor(*static_cast<FftTables*>(tables), n, scratch, angles)) return arg.retNil();
  Value out = newFloats(arg, 2 * n, false);
  if (!out) return arg.retNil();
  if (n > 0)
    transform(reinterpret_cast<const Complex*>(in.data), reinterpret_cast<Complex*>(floatsRef(arg.vm(), out).data), n,
              angles);
  return arg.ret(out);
}

// One coefficient with the sign -: sum_j x_j e^(-i TURN kj/n), angles rounded
// to floats as fft rounds them, summed in double.
int fftintk(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  FloatsRef in = floatsArg(arg, 0);
  if (!in) return arg.retNil();
  int64_t n = in.count / 2;
  const Complex* x = reinterpret_cast<const Complex*>(in.data);
  double re = 0, im = 0;
  if (n > 0) {
    double step = static_cast<float>(arg.i(1) * -TURN / double(n));
    for (int64_t j = 0; j < n; j++) {
      double a = static_cast<float>(step * double(j));
      double c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
      re += c * x[j].re - s * x[j].im;
      im += c * x[j].im + s * x[j].re;
    }
  }
  arg.keep(floatWord(re));
  arg.keep(floatWord(im));
  return arg.retTuple(2);
}

}  // namespace velta::floats
