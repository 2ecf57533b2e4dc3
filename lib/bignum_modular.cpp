// Modular arithmetic, the Chinese remainder theorem, random integers and
// probable primes. Exponentiation modulo an odd number is constant time in
// the exponent (mpz_powm_sec), since exponents here are often private keys.
// The Barrett constants that programs pass are accepted but not needed: GMP's
// reduction is exact for every input, where the radix-2 Barrett steps are
// correct only below 2^(2 bits(m)) and with the right constant.

#include <algorithm>
#include <vector>

#include "lib/bignum_internal.hpp"
#include "platform/crypto.hpp"
#include "platform/sha256.hpp"
#include "platform/system.hpp"

namespace velta::bignum {

bool secureRandom(void* buffer, size_t length) { return platform::systemRandom(buffer, length); }

bool randomBits(mpz_ptr out, mp_bitcnt_t bits, bool top) {
  size_t bytes = (bits + 31) / 32 * 4;
  std::vector<uint8_t> buffer(bytes);
  bool ok = secureRandom(buffer.data(), bytes);
  if (ok) {
    mpz_import(out, bytes, 1, 1, 1, 0, buffer.data());
    mpz_tdiv_r_2exp(out, out, bits);
    if (top && bits > 0) mpz_setbit(out, bits - 1);
  }
  platform::wipe(buffer.data(), bytes);
  return ok;
}

bool expMod(mpz_ptr out, mpz_srcptr a, mpz_srcptr e, mpz_srcptr m) {
  if (mpz_cmp_ui(m, 1) == 0) {
    mpz_set_ui(out, 0);
    return true;
  }
  if (mpz_sgn(e) == 0) {
    mpz_set_ui(out, 1);
    return true;
  }
  Mpz base, magnitude;
  mpz_mod(base, a, m);
  mpz_abs(magnitude, e);
  if (mpz_odd_p(m))
    mpz_powm_sec(out, base, magnitude, m);
  else
    mpz_powm(out, base, magnitude, m);
  return mpz_sgn(e) > 0 || mpz_invert(out, out, m) != 0;
}

void reducedExponent(mpz_ptr out, mpz_srcptr e, mpz_srcptr r) {
  if (mpz_cmp(e, r) < 0 || mpz_cmp_ui(r, 2) < 0) {
    mpz_set(out, e);
    return;
  }
  Mpz rMinus1;
  mpz_sub_ui(rMinus1, r, 1);
  mpz_sub_ui(out, e, 1);
  mpz_mod(out, out, rMinus1);
  mpz_add_ui(out, out, 1);
}

namespace {

// libcrypto holds the key's numbers only for one exponentiation pair; the
// byte copies of secret values are wiped.
struct SecretBytes {
  std::vector<uint8_t> bytes;
  ~SecretBytes() { platform::wipe(bytes.data(), bytes.size()); }
};

bool toBignum(const platform::Crypto* c, BIGNUM* out, mpz_srcptr x, SecretBytes& scratch) {
  scratch.bytes.resize((mpz_sizeinbase(x, 2) + 7) / 8);
  size_t length = 0;
  mpz_export(scratch.bytes.data(), &length, 1, 1, 1, 0, x);
  return c->BN_bin2bn(scratch.bytes.data(), int(length), out) != nullptr;
}

void fromBignum(const platform::Crypto* c, mpz_ptr out, const BIGNUM* x, SecretBytes& scratch) {
  scratch.bytes.resize(size_t((c->BN_num_bits(x) + 7) / 8));
  int length = c->BN_bn2bin(x, scratch.bytes.data());
  mpz_import(out, size_t(length), 1, 1, 1, 0, scratch.bytes.data());
}

// Both halves of a private-key operation at once: libcrypto interleaves the
// two constant-time exponentiations (with wide vector units where the
// processor has them), several times faster than two GMP calls. Odd moduli
// above 1 only; false leaves the work to GMP.
bool expPairOdd(mpz_ptr mp, mpz_ptr mq, mpz_srcptr a, mpz_srcptr ep, mpz_srcptr eq, mpz_srcptr p, mpz_srcptr q) {
  if (!mpz_odd_p(p) || !mpz_odd_p(q) || mpz_cmp_ui(p, 1) <= 0 || mpz_cmp_ui(q, 1) <= 0) return false;
  const platform::Crypto* c = platform::crypto();
  if (!c) return false;
  BN_CTX* ctx = c->BN_CTX_secure_new();
  if (!ctx) return false;
  c->BN_CTX_start(ctx);
  BIGNUM* n[8];
  bool ok = true;
  for (BIGNUM*& x : n) ok = ok && (x = c->BN_CTX_get(ctx)) != nullptr;
  BN_MONT_CTX* montP = ok ? c->BN_MONT_CTX_new() : nullptr;
  BN_MONT_CTX* montQ = ok ? c->BN_MONT_CTX_new() : nullptr;
  if (ok && montP && montQ) {
    SecretBytes scratch;
    Mpz reduced;
    mpz_mod(reduced, a, p);
    ok = toBignum(c, n[0], reduced, scratch) && toBignum(c, n[1], ep, scratch) && toBignum(c, n[2], p, scratch);
    mpz_mod(reduced, a, q);
    ok = ok && toBignum(c, n[3], reduced, scratch) && toBignum(c, n[4], eq, scratch) && toBignum(c, n[5], q, scratch);
    if (ok) {
      c->BN_set_flags(n[1], BN_FLG_CONSTTIME);
      c->BN_set_flags(n[4], BN_FLG_CONSTTIME);
      ok = c->BN_MONT_CTX_set(montP, n[2], ctx) && c->BN_MONT_CTX_set(montQ, n[5], ctx) &&
           c->BN_mod_exp_mont_consttime_x2(n[6], n[0], n[1], n[2], montP, n[7], n[3], n[4], n[5], montQ, ctx);
    }
    if (ok) {
      fromBignum(c, mp, n[6], scratch);
      fromBignum(c, mq, n[7], scratch);
    }
  } else {
    ok = false;
  }
  c->BN_MONT_CTX_free(montP);
  c->BN_MONT_CTX_free(montQ);
  c->BN_CTX_end(ctx);
  c->BN_CTX_free(ctx);
  return ok;
}

}  // namespace

void expChinese(mpz_ptr out, mpz_srcptr a, mpz_srcptr e, mpz_srcptr p, mpz_srcptr q, mpz_srcptr qInv) {
  Mpz ep, eq, mp, mq, h;
  reducedExponent(ep, e, p);
  reducedExponent(eq, e, q);
  if (mpz_sgn(ep) == 0 || mpz_sgn(eq) == 0 || !expPairOdd(mp, mq, a, ep, eq, p, q)) {
    (void)expMod(mp, a, ep, p);  // a non-negative exponent always has a result
    (void)expMod(mq, a, eq, q);
  }
  mpz_sub(h, mp, mq);
  mpz_mul(h, h, qInv);
  mpz_mod(h, h, p);
  mpz_mul(out, q, h);
  mpz_add(out, out, mq);
}

namespace {

bool positive(mpz_srcptr m) { return mpz_sgn(m) > 0; }

// q^-1 mod p, or false when q has none.
bool inverseModulo(mpz_ptr out, mpz_srcptr q, mpz_srcptr p) {
  if (mpz_cmp_ui(p, 1) == 0) return mpz_set_ui(out, 0), true;
  return mpz_invert(out, q, p) != 0;
}

bool mulMod(mpz_ptr out, mpz_srcptr a, mpz_srcptr b, mpz_srcptr m) {
  if (!positive(m)) return false;
  Mpz x, y;
  mpz_mod(x, a, m);
  mpz_mod(y, b, m);
  mpz_mul(out, x, y);
  mpz_mod(out, out, m);
  return true;
}

bool chinese(mpz_ptr out, mpz_srcptr a, mpz_srcptr e, mpz_srcptr p, mpz_srcptr q, mpz_srcptr givenInverse) {
  if (!positive(p) || !positive(q) || mpz_sgn(e) < 0) return false;
  // A wrong inverse would give a wrong result: checking it costs one product.
  Mpz qInv;
  bool given = false;
  if (givenInverse) {
    mpz_mul(qInv, q, givenInverse);
    mpz_mod(qInv, qInv, p);
    given = mpz_cmp_ui(qInv, mpz_cmp_ui(p, 1) == 0 ? 0 : 1) == 0;
  }
  if (given)
    mpz_mod(qInv, givenInverse, p);
  else if (!inverseModulo(qInv, q, p))
    return false;
  expChinese(out, a, e, p, q, qInv);
  return true;
}

// Small odd primes: most random candidates fall to one of them before any
// exponentiation.
constexpr uint16_t SMALL_PRIMES[] = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,  73,  79,
    83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179, 181, 191,
    193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281, 283, 293, 307, 311,
    313, 317, 331, 337, 347, 349, 353, 359, 367, 373, 379, 383, 389, 397, 401, 409, 419, 421, 431, 433, 439,
    443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503, 509, 521, 523, 541, 547, 557, 563, 569, 571, 577,
    587, 593, 599, 601, 607, 613, 617, 619, 631, 641, 643, 647, 653, 659, 661, 673, 677, 683, 691, 701, 709,
    719, 727, 733, 739, 743, 751, 757, 761, 769, 773, 787, 797, 809, 811, 821, 823, 827, 829, 839, 853, 857,
    859, 863, 877, 881, 883, 887, 907, 911, 919, 929, 937, 941, 947, 953, 967, 971, 977, 983, 991, 997};

// False when the odd n has a small prime factor other than itself.
bool noSmallFactor(mpz_srcptr n) {
  for (uint16_t p : SMALL_PRIMES) {
    if (mpz_cmp_ui(n, p) == 0) return true;
    if (mpz_fdiv_ui(n, p) == 0) return false;
  }
  return true;
}

// More bases than this add nothing: 64 passing bases leave a chance of 4^-64.
constexpr int MAX_BASES = 64;

enum class Primality { Composite, Probable, NoRandom };

// Miller-Rabin on the odd n >= 3: random bases of bits(n) bits in 1 .. n-1;
// each passing base lowers the certainty by 2 until it is below 1.
Primality millerRabin(mpz_srcptr n, int64_t certainty) {
  Mpz nMinus1, t, base, x;
  mpz_sub_ui(nMinus1, n, 1);
  mp_bitcnt_t s = mpz_scan1(nMinus1, 0);
  mpz_tdiv_q_2exp(t, nMinus1, s);
  mp_bitcnt_t bits = bitLength(n);
  for (int bases = 0; bases < MAX_BASES; bases++) {
    do {
      if (!randomBits(base, bits, false)) return Primality::NoRandom;
    } while (mpz_sgn(base) == 0 || mpz_cmp(base, nMinus1) > 0);
    mpz_powm_sec(x, base, t, n);
    bool pass = mpz_cmp_ui(x, 1) == 0 || mpz_cmp(x, nMinus1) == 0;
    for (mp_bitcnt_t j = 1; j < s && !pass; j++) {
      mpz_mul(x, x, x);
      mpz_mod(x, x, n);
      if (mpz_cmp_ui(x, 1) == 0) break;
      pass = mpz_cmp(x, nMinus1) == 0;
    }
    if (!pass) return Primality::Composite;
    certainty -= 2;
    if (certainty < 1) break;
  }
  return Primality::Probable;
}

}  // namespace

// A random non-negative integer of at most n bits; nil when the system's
// random source fails.
int bigRand(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  int32_t n = arg.i(0);
  if (arg.isNil(0) || arg.isNil(1) || mp_bitcnt_t(std::max(n, 0)) > MAX_BITS) return arg.retNil();
  Mpz out;
  if (n >= 1 && !randomBits(out, mp_bitcnt_t(n), arg.i(1) != 0)) return arg.retNil();
  return retBig(arg, out);
}

// A probable prime of exactly n bits: fresh random odd candidates with the
// top bit set until one passes.
int bigPrimal(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (arg.isNil(0) || arg.isNil(1) || arg.i(0) > MAX_PRIME_BITS) return arg.retNil();
  mp_bitcnt_t bits = mp_bitcnt_t(std::max(arg.i(0), 2));
  Mpz candidate;
  for (;;) {
    if (!randomBits(candidate, bits, true)) return arg.retNil();
    mpz_setbit(candidate, 0);
    if (!noSmallFactor(candidate)) continue;
    Primality p = millerRabin(candidate, arg.i(1));
    if (p == Primality::NoRandom) return arg.retNil();
    if (p == Primality::Probable) return retBig(arg, candidate);
  }
}

int bigMuln(ExecContext* ctx, void*) {
  return bigNative<3>(ctx, [](mpz_ptr out, const mpz_srcptr* x) { return mulMod(out, x[0], x[1], x[2]); });
}

int bigExpn(ExecContext* ctx, void*) {
  return bigNative<3>(
      ctx, [](mpz_ptr out, const mpz_srcptr* x) { return positive(x[2]) && expMod(out, x[0], x[1], x[2]); });
}

int bigBarrett(ExecContext* ctx, void*) {
  return bigNative<1>(ctx, [](mpz_ptr out, const mpz_srcptr* x) {
    if (!positive(x[0])) return false;
    mpz_setbit(out, 2 * bitLength(x[0]));
    mpz_fdiv_q(out, out, x[0]);
    return true;
  });
}

int bigModOpti(ExecContext* ctx, void*) {
  return bigNative<3>(ctx, [](mpz_ptr out, const mpz_srcptr* x) {
    if (!positive(x[1])) return false;
    mpz_mod(out, x[0], x[1]);
    return true;
  });
}

int bigMulnOpti(ExecContext* ctx, void*) {
  return bigNative<4>(ctx, [](mpz_ptr out, const mpz_srcptr* x) { return mulMod(out, x[0], x[1], x[2]); });
}

int bigExpnOpti(ExecContext* ctx, void*) {
  return bigNative<4>(
      ctx, [](mpz_ptr out, const mpz_srcptr* x) { return positive(x[2]) && expMod(out, x[0], x[1], x[2]); });
}

int bigExpChinese(ExecContext* ctx, void*) {
  return bigNative<4>(
      ctx, [](mpz_ptr out, const mpz_srcptr* x) { return chinese(out, x[0], x[1], x[2], x[3], nullptr); });
}

// Arguments a, e, p, q, an unused value, q^-1 mod p, and the Barrett
// constants of p and q.
int bigExpChineseOpti(ExecContext* ctx, void*) {
  return bigNative<8>(
      ctx, [](mpz_ptr out, const mpz_srcptr* x) { return chinese(out, x[0], x[1], x[2], x[3], x[5]); });
}

}  // namespace velta::bignum
