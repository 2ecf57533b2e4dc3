// What the big-integer natives share: the Bignum record over a GMP integer,
// argument and result helpers, the size cap, and the modular operations the
// RSA natives reuse. GMP's allocation goes through functions that wipe every
// block it frees, so no private integer outlives its use in freed memory.
#pragma once
#include <gmp.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "runtime/native.hpp"

namespace velta::bignum {

// Results beyond this many bits give nil: 8 MiB of magnitude, far beyond any
// key, and small enough that no operation on it takes long or fails to fit a block.
constexpr mp_bitcnt_t MAX_BITS = mp_bitcnt_t(1) << 26;
// bigPrimal above this size gives nil: each doubling costs about sixteen
// times the time, and 8192 bits already take seconds.
constexpr int MAX_PRIME_BITS = 8192;

// An integer that clears (and so wipes) itself.
struct Mpz {
  mpz_t v;
  Mpz() { mpz_init(v); }
  ~Mpz() { mpz_clear(v); }
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  operator mpz_ptr() { return v; }
  operator mpz_srcptr() const { return v; }
  // GMP's macros (mpz_sgn, mpz_cmp_ui, ...) reach the fields through ->.
  __mpz_struct* operator->() { return v; }
  const __mpz_struct* operator->() const { return v; }
};

// Installs the wiping allocation functions; GMP takes them once, before any
// integer exists.
void useWipingAllocator();

// The integer of a Bignum argument, or none for nil or a value of another kind.
mpz_srcptr bigArg(const NativeArgs& arg, int i);
// Moves `value` into a new Bignum kept on the stack; none (nil pushed) when
// it exceeds MAX_BITS or cannot be allocated.
Value pushBig(NativeArgs& arg, mpz_ptr value);
// pushBig as the native's result.
int retBig(NativeArgs& arg, mpz_ptr value);

// A native of N Bignum arguments, none of them nil, giving a Bignum: f(out,
// args) computes it, or gives false when there is no result.
template <int N, class F>
int bigNative(ExecContext* ctx, F f) {
  NativeArgs arg(ctx, N);
  mpz_srcptr x[N];
  for (int i = 0; i < N; i++)
    if (!(x[i] = bigArg(arg, i))) return arg.retNil();
  Mpz out;
  if (!f(out.v, x)) return arg.retNil();
  return retBig(arg, out);
}

// bits(x): the bit length of the magnitude, 0 for zero.
inline mp_bitcnt_t bitLength(mpz_srcptr x) { return mpz_sgn(x) == 0 ? 0 : mpz_sizeinbase(x, 2); }

// Random bytes from the system's source only: false when it fails, for key
// and padding material must never come from a predictable generator.
bool secureRandom(void* buffer, size_t length);
// A non-negative integer of at most `bits` bits, bit bits-1 set when `top`;
// false when the system's source fails.
bool randomBits(mpz_ptr out, mp_bitcnt_t bits, bool top);

// a^e mod m for m > 0: exponent 0 gives 1 (0 when m is 1), a negative
// exponent the inverse of a^|e|. False when that inverse does not exist.
// Constant time in the exponent when m is odd.
bool expMod(mpz_ptr out, mpz_srcptr a, mpz_srcptr e, mpz_srcptr m);
// The exponent used modulo the prime r in place of e >= r: congruent to e
// modulo r - 1 and never 0, so that a multiple of r still gives 0.
void reducedExponent(mpz_ptr out, mpz_srcptr e, mpz_srcptr r);
// a^e mod pq by the Chinese remainder theorem with qInv = q^-1 mod p;
// e >= 0 and p, q > 0.
void expChinese(mpz_ptr out, mpz_srcptr a, mpz_srcptr e, mpz_srcptr p, mpz_srcptr q, mpz_srcptr qInv);

// Padding checks of the RSA blocks, in constant time over the k-byte block
// em (its leading zero byte included). Each gives the message's offset and
// length, or false when the block is malformed (then both are 0).
bool pkcs1Unpad(std::span<const uint8_t> em, size_t* at, size_t* length);
// OAEP unmasks em in place before checking it.
bool oaepUnpad(std::span<uint8_t> em, size_t* at, size_t* length);

// The natives of bignum_modular.cpp and bignum_rsa.cpp, in bignum.cpp's table.
int bigRand(ExecContext* ctx, void*);
int bigPrimal(ExecContext* ctx, void*);
int bigMuln(ExecContext* ctx, void*);
int bigExpn(ExecContext* ctx, void*);
int bigBarrett(ExecContext* ctx, void*);
int bigModOpti(ExecContext* ctx, void*);
int bigMulnOpti(ExecContext* ctx, void*);
int bigExpnOpti(ExecContext* ctx, void*);
int bigExpChinese(ExecContext* ctx, void*);
int bigExpChineseOpti(ExecContext* ctx, void*);
int pkcs1CryptPub(ExecContext* ctx, void*);
int pkcs1CryptPriv(ExecContext* ctx, void*);
int pkcs1Uncrypt(ExecContext* ctx, void*);
int pkcs1CryptPrivChinese(ExecContext* ctx, void*);
int pkcs1UncryptPrivChinese(ExecContext* ctx, void*);
int oaepCrypt(ExecContext* ctx, void*);
int oaepUncrypt(ExecContext* ctx, void*);
int oaepCryptPrivChinese(ExecContext* ctx, void*);
int oaepUncryptPrivChinese(ExecContext* ctx, void*);

}  // namespace velta::bignum
