// The Bignum record, conversions, predicates and plain arithmetic, and the
// package table. The integers are GMP's; what programs see (formats, signs,
// Euclidean remainders, nil rules) is fixed here.
#include "lib/bignum.hpp"


#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/bignum_internal.hpp"
#include "platform/sha256.hpp"

namespace velta::bignum {

namespace {

// GMP cannot continue after a failed allocation; the size cap keeps every
// request small, so only an exhausted machine gets here.
void* wipeAlloc(size_t n) {
  void* p = std::malloc(n);
  if (!p) {
    std::fputs("big integers: out of memory\n", stderr);
    std::abort();
  }
  return p;
}

void wipeFree(void* p, size_t n) {
  if (!p) return;
  platform::wipe(p, n);
  std::free(p);
}

// A copy rather than realloc, so that the old block is wiped before it is freed.
void* wipeRealloc(void* p, size_t old, size_t n) {
  void* q = wipeAlloc(n);
  std::memcpy(q, p, std::min(old, n));
  wipeFree(p, old);
  return q;
}

struct BigRecord {
  mpz_t z;
};

void bigForget(VmInstance* vm, void* host) {
  auto* r = static_cast<BigRecord*>(host);
  logPrint(vm, LOG_DEBUG, "Forget bignum %d\n", ptrLow(r));
  mpz_clear(r->z);
  delete r;
}

const ForeignType BIGNUM_TYPE{"bignum", bigForget, nullptr};

}  // namespace

void useWipingAllocator() { mp_set_memory_functions(wipeAlloc, wipeRealloc, wipeFree); }

mpz_srcptr bigArg(const NativeArgs& arg, int i) {
  auto* r = arg.foreign<BigRecord>(i, BIGNUM_TYPE);
  return r ? r->z : nullptr;
}

Value pushBig(NativeArgs& arg, mpz_ptr value) {
  if (bitLength(value) > MAX_BITS) {
    arg.keep(NIL);
    return 0;
  }
  auto* r = new BigRecord;
  mpz_init(r->z);
  mpz_swap(r->z, value);
  return vmPushForeign(arg.ctx(), r, &BIGNUM_TYPE);
}

int retBig(NativeArgs& arg, mpz_ptr value) {
  Value b = pushBig(arg, value);
  return arg.ret(b ? b : NIL);
}

namespace {

int startBignums(VmInstance*, void** userData) {
  useWipingAllocator();
  *userData = nullptr;
  return OK;
}

// ---- helpers --------------------------------------------------------------

// A native of one Bignum giving an integer.
template <class F>
int unaryInt(ExecContext* ctx, F f) {
  NativeArgs arg(ctx, 1);
  mpz_srcptr x = bigArg(arg, 0);
  if (!x) return arg.retNil();
  return arg.retInt(f(x));
}

// A native of one Bignum and maybe an integer giving a Bignum; f gives false
// when there is no result.
template <int N, class F>
int unaryBig(ExecContext* ctx, F f) {
  NativeArgs arg(ctx, N);
  mpz_srcptr x = bigArg(arg, 0);
  if (!x || (N == 2 && arg.isNil(1))) return arg.retNil();
  Mpz out;
  if (!f(out, x, N == 2 ? arg.i(1) : 0)) return arg.retNil();
  return retBig(arg, out);
}

template <class F>
int binaryBig(ExecContext* ctx, F f) {
  return bigNative<2>(ctx, [&](mpz_ptr out, const mpz_srcptr* x) { return f(out, x[0], x[1]); });
}

// Euclidean division: a = q * b + r with 0 <= r < |b|; b is not 0.
void euclideanDivide(mpz_ptr q, mpz_ptr r, mpz_srcptr a, mpz_srcptr b) {
  mpz_tdiv_qr(q, r, a, b);
  if (mpz_sgn(r) >= 0) return;
  if (mpz_sgn(b) > 0) {
    mpz_sub_ui(q, q, 1);
    mpz_add(r, r, b);
  } else {
    mpz_add_ui(q, q, 1);
    mpz_sub(r, r, b);
  }
}

// Pushes the integers as Bignums and makes them the result tuple; nil when
// one of them cannot be made.
int retBigTuple(NativeArgs& arg, std::initializer_list<mpz_ptr> values) {
  for (mpz_ptr v : values)
    if (!pushBig(arg, v)) return arg.retNil();
  return arg.retTuple(int(values.size()));
}

// ---- conversions ------------------------------------------------------------

int bigFromBin(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  if (uint64_t(s.length) * 8 > MAX_BITS + 8 * 1024) {
    // Only leading zero bytes could bring so long a string within the cap.
    int32_t zeros = 0;
    while (zeros < s.length && s.bytes[zeros] == 0) zeros++;
    if (uint64_t(s.length - zeros) * 8 > MAX_BITS) return arg.retNil();
  }
  Mpz out;
  mpz_import(out, size_t(s.length), 1, 1, 1, 0, s.bytes);
  return retBig(arg, out);
}

// Exactly w bytes (the w low bytes, or leading zeros) for w > 0, else the
// minimal length, zero being one byte 0.
int bigToBin(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  mpz_srcptr x = bigArg(arg, 0);
  if (!x || mpz_sgn(x) < 0) return arg.retNil();
  int64_t n = int64_t((bitLength(x) + 7) / 8);
  int64_t width = arg.i(1) > 0 ? arg.i(1) : std::max<int64_t>(n, 1);
  Value out = arg.newString(width, nullptr);
  if (!out) return arg.retNil();
  char* bytes = stringBytes(arg.vm(), out);
  std::memset(bytes, 0, size_t(width));
  if (n <= width) {
    mpz_export(bytes + width - n, nullptr, 1, 1, 1, 0, x);
  } else {
    Mpz low;
    mpz_tdiv_r_2exp(low, x, mp_bitcnt_t(8 * width));
    int64_t m = int64_t((bitLength(low) + 7) / 8);
    mpz_export(bytes + width - m, nullptr, 1, 1, 1, 0, low);
  }
  return arg.ret(out);
}

// Reads digits of the base (already mapped to digit characters) without
// their leading zeros; false when the value would pass the cap.
bool readDigits(mpz_ptr out, std::string& digits, int base, double bitsPerDigit) {
  size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    mpz_set_ui(out, 0);
    return true;
  }
  if (double(digits.size() - first) * bitsPerDigit > double(MAX_BITS) + bitsPerDigit) return false;
  return mpz_set_str(out, digits.c_str() + first, base) == 0;
}

// An optional '-', then decimal digits up to the first other byte.
int bigFromDec(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  bool negative = s.length > 0 && s.bytes[0] == '-';
  std::string digits;
  for (int32_t i = negative; i < s.length && s.bytes[i] >= '0' && s.bytes[i] <= '9'; i++) digits += s.bytes[i];
  Mpz out;
  if (!readDigits(out, digits, 10, 3.3219281)) return arg.retNil();
  if (negative) mpz_neg(out, out);
  return retBig(arg, out);
}

// An optional '-', then hexadecimal digits to the end; any other byte counts as 0.
int bigFromHex(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  bool negative = s.length > 0 && s.bytes[0] == '-';
  std::string digits(s.bytes + negative, s.bytes + s.length);
  for (char& c : digits)
    if (!std::isxdigit(static_cast<unsigned char>(c))) c = '0';
  Mpz out;
  if (!readDigits(out, digits, 16, 4)) return arg.retNil();
  if (negative) mpz_neg(out, out);
  return retBig(arg, out);
}

// Lower-case digits with a leading '-' when negative; for hexadecimal this
// is the top limb with "%x" and every lower one with "%08x".
template <int BASE>
int bigToText(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  mpz_srcptr x = bigArg(arg, 0);
  if (!x) return arg.retNil();
  std::string text(mpz_sizeinbase(x, BASE) + 2, '\0');
  mpz_get_str(text.data(), BASE, x);
  return arg.retCString(text.c_str());
}

int bigFromInt(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  Mpz out;
  mpz_set_si(out, arg.i(0));
  return retBig(arg, out);
}

// The low 32-bit limb without its top bit, negated when negative, wrapped to 31 bits.
int bigToInt(ExecContext* ctx, void*) {
  return unaryInt(ctx, [](mpz_srcptr x) {
    uint32_t low = mpz_size(x) ? uint32_t(mpz_getlimbn(x, 0)) & 0x7FFFFFFFu : 0;
    return int32_t(mpz_sgn(x) < 0 ? 0u - low : low);
  });
}

int bigPower2(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  int32_t n = arg.i(0);
  if (arg.isNil(0) || n < 0 || mp_bitcnt_t(n) >= MAX_BITS) return arg.retNil();
  Mpz out;
  mpz_setbit(out, mp_bitcnt_t(n));
  return retBig(arg, out);
}

// ---- predicates and measures --------------------------------------------------

int bigNbits(ExecContext* ctx, void*) {
  return unaryInt(ctx, [](mpz_srcptr x) { return int32_t(bitLength(x)); });
}
int bigLowestBit(ExecContext* ctx, void*) {
  // The lowest set bit of a negative number's two's complement is its magnitude's.
  return unaryInt(ctx, [](mpz_srcptr x) { return mpz_sgn(x) ? int32_t(mpz_scan1(x, 0)) : 0; });
}
int bigPositive(ExecContext* ctx, void*) {
  return unaryInt(ctx, [](mpz_srcptr x) { return int32_t(mpz_sgn(x) >= 0); });
}
int bigIsNull(ExecContext* ctx, void*) {
  return unaryInt(ctx, [](mpz_srcptr x) { return int32_t(mpz_sgn(x) == 0); });
}
int bigIsOne(ExecContext* ctx, void*) {
  return unaryInt(ctx, [](mpz_srcptr x) { return int32_t(mpz_cmp_ui(x, 1) == 0); });
}
int bigIsEven(ExecContext* ctx, void*) {
  return unaryInt(ctx, [](mpz_srcptr x) { return int32_t(mpz_even_p(x) != 0); });
}

// Bit i of the magnitude.
int bigBit(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  mpz_srcptr x = bigArg(arg, 0);
  if (!x || arg.isNil(1)) return arg.retNil();
  int32_t i = arg.i(1);
  size_t limb = size_t(i) / GMP_NUMB_BITS;
  if (i < 0 || limb >= mpz_size(x)) return arg.retInt(0);
  return arg.retInt(int32_t((mpz_getlimbn(x, mp_size_t(limb)) >> (size_t(i) % GMP_NUMB_BITS)) & 1));
}

int bigCmp(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  mpz_srcptr a = bigArg(arg, 0);
  mpz_srcptr b = bigArg(arg, 1);
  if (!a || !b) return arg.retNil();
  int c = mpz_cmp(a, b);
  return arg.retInt(c < 0 ? -1 : c > 0);
}

// ---- arithmetic ---------------------------------------------------------------

int bigAdd(ExecContext* ctx, void*) {
  return binaryBig(ctx, [](mpz_ptr out, mpz_srcptr a, mpz_srcptr b) { return mpz_add(out, a, b), true; });
}
int bigSub(ExecContext* ctx, void*) {
  return binaryBig(ctx, [](mpz_ptr out, mpz_srcptr a, mpz_srcptr b) { return mpz_sub(out, a, b), true; });
}
int bigMul(ExecContext* ctx, void*) {
  return binaryBig(ctx, [](mpz_ptr out, mpz_srcptr a, mpz_srcptr b) {
    if (bitLength(a) + bitLength(b) > MAX_BITS + 1) return false;
    mpz_mul(out, a, b);
    return true;
  });
}

int bigDiv(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  mpz_srcptr a = bigArg(arg, 0);
  mpz_srcptr b = bigArg(arg, 1);
  if (!a || !b || mpz_sgn(b) == 0) return arg.retNil();
  Mpz q, r;
  euclideanDivide(q, r, a, b);
  return retBigTuple(arg, {q, r});
}

int bigMod(ExecContext* ctx, void*) {
  return binaryBig(ctx, [](mpz_ptr out, mpz_srcptr a, mpz_srcptr m) {
    if (mpz_sgn(m) <= 0) return false;
    mpz_mod(out, a, m);
    return true;
  });
}

// The inverse of a modulo m; nil when there is none (gcd not 1).
int bigInv(ExecContext* ctx, void*) {
  return binaryBig(ctx, [](mpz_ptr out, mpz_srcptr a, mpz_srcptr m) {
    if (mpz_sgn(m) <= 0 || mpz_sgn(a) == 0) return false;
    if (mpz_cmp_ui(m, 1) == 0) return mpz_set_ui(out, 0), true;
    return mpz_invert(out, a, m) != 0;
  });
}

int bigPgcd(ExecContext* ctx, void*) {
  return binaryBig(ctx, [](mpz_ptr out, mpz_srcptr a, mpz_srcptr b) { return mpz_gcd(out, a, b), true; });
}

// The extended Euclidean algorithm step by step with Euclidean quotients,
// whose coefficients programs see. Its steps grow with the operands' size
// squared, so operands beyond this many bits give nil.
constexpr mp_bitcnt_t EUCLIDE_MAX_BITS = mp_bitcnt_t(1) << 18;

int bigEuclide(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  mpz_srcptr a = bigArg(arg, 0);
  mpz_srcptr b = bigArg(arg, 1);
  if (!a || !b || mpz_sgn(a) == 0 || mpz_sgn(b) == 0 || bitLength(a) > EUCLIDE_MAX_BITS ||
      bitLength(b) > EUCLIDE_MAX_BITS)
    return arg.retNil();
  Mpz r0, r1, u0, u1, v0, v1, q, r;
  mpz_set(r0, a);
  mpz_set(r1, b);
  mpz_set_ui(u0, 1);
  mpz_set_ui(v1, 1);
  while (mpz_sgn(r1) != 0) {
    euclideanDivide(q, r, r0, r1);
    mpz_swap(r0, r1);
    mpz_swap(r1, r);
    mpz_submul(u0, q, u1);  // (u0, u1) = (u1, u0 - q * u1)
    mpz_swap(u0, u1);
    mpz_submul(v0, q, v1);
    mpz_swap(v0, v1);
  }
  return retBigTuple(arg, {u0, v0, r0});
}

int bigAbs(ExecContext* ctx, void*) {
  return unaryBig<1>(ctx, [](mpz_ptr out, mpz_srcptr x, int32_t) { return mpz_abs(out, x), true; });
}
int bigNeg(ExecContext* ctx, void*) {
  return unaryBig<1>(ctx, [](mpz_ptr out, mpz_srcptr x, int32_t) { return mpz_neg(out, x), true; });
}
// The magnitude shifted by one bit, the sign kept: -5 gives -2 and -10.
int bigShr(ExecContext* ctx, void*) {
  return unaryBig<1>(ctx, [](mpz_ptr out, mpz_srcptr x, int32_t) { return mpz_tdiv_q_2exp(out, x, 1), true; });
}
int bigShl(ExecContext* ctx, void*) {
  return unaryBig<1>(ctx, [](mpz_ptr out, mpz_srcptr x, int32_t) { return mpz_mul_2exp(out, x, 1), true; });
}
// The magnitude's n low bits with the sign kept; a negative n gives nil.
int bigModPower2(ExecContext* ctx, void*) {
  return unaryBig<2>(ctx, [](mpz_ptr out, mpz_srcptr x, int32_t n) {
    if (n < 0) return false;
    mpz_tdiv_r_2exp(out, x, mp_bitcnt_t(n));
    return true;
  });
}
// The magnitude shifted right by n bits; a negative n gives nil.
int bigDivPower2(ExecContext* ctx, void*) {
  return unaryBig<2>(ctx, [](mpz_ptr out, mpz_srcptr x, int32_t n) {
    if (n < 0) return false;
    mpz_abs(out, x);
    mpz_fdiv_q_2exp(out, out, mp_bitcnt_t(n));
    return true;
  });
}

constexpr const char* B1 = "fun[Bignum]Bignum";
constexpr const char* B2 = "fun[Bignum Bignum]Bignum";
constexpr const char* BI = "fun[Bignum]I";
constexpr const char* RSA3 = "fun[S Bignum Bignum]S";
constexpr const char* RSA5 = "fun[S Bignum Bignum Bignum Bignum]S";

constexpr NativeRow ROWS[] = {
    typeDecl("Bignum", 0, "an arbitrary-precision signed integer"),
    fn("bigFromBin", "fun[S]Bignum", bigFromBin, "unsigned big-endian bytes to an integer"),
    fn("bigToBin", "fun[Bignum I]S", bigToBin,
     "unsigned big-endian bytes, exactly w of them when w > 0; nil when negative"),
    fn("bigFromDec", "fun[S]Bignum", bigFromDec, "an optional '-' and decimal digits"),
    fn("bigToDec", "fun[Bignum]S", bigToText<10>, "decimal text"),
    fn("bigFromHex", "fun[S]Bignum", bigFromHex,
     "an optional '-' and hexadecimal digits (other bytes count as 0)"),
    fn("bigToHex", "fun[Bignum]S", bigToText<16>, "lower-case hexadecimal text"),
    fn("bigFromInt", "fun[I]Bignum", bigFromInt, "an integer's value"),
    fn("bigToInt", BI, bigToInt, "the low 31 bits of the magnitude, with the sign"),
    fn("bigPower2", "fun[I]Bignum", bigPower2, "2 to the power n"),
    fn("bigRand", "fun[I I]Bignum", bigRand,
     "a random integer of at most n bits, bit n-1 set when the second argument is not 0"),
    fn("bigPrimal", "fun[I I]Bignum", bigPrimal,
     "a probable prime of exactly n bits, Miller-Rabin with the given certainty"),
    fn("bigNbits", BI, bigNbits, "the bit length of the magnitude"),
    fn("bigLowestBit", BI, bigLowestBit, "the index of the lowest set bit; 0 for zero"),
    fn("bigBit", "fun[Bignum I]I", bigBit, "bit i of the magnitude"),
    fn("bigPositive", BI, bigPositive, "1 when not negative"),
    fn("bigIsNull", BI, bigIsNull, "1 for zero"),
    fn("bigIsOne", BI, bigIsOne, "1 for +1"),
    fn("bigIsEven", BI, bigIsEven, "1 when even"),
    fn("bigCmp", "fun[Bignum Bignum]I", bigCmp, "-1, 0 or 1 as the sign of a - b"),
    fn("bigAdd", B2, bigAdd, "a + b"),
    fn("bigSub", B2, bigSub, "a - b"),
    fn("bigMul", B2, bigMul, "a * b"),
    fn("bigDiv", "fun[Bignum Bignum][Bignum Bignum]", bigDiv,
     "quotient and remainder of the Euclidean division (0 <= r < |b|)"),
    fn("bigMod", B2, bigMod, "a mod m in 0 .. m-1, m positive"),
    fn("bigInv", B2, bigInv, "the inverse of a modulo m; nil when there is none"),
    fn("bigPgcd", B2, bigPgcd, "the greatest common divisor of the magnitudes"),
    fn("bigEuclide", "fun[Bignum Bignum][Bignum Bignum Bignum]", bigEuclide,
     "(u, v, g) of the extended Euclidean algorithm: u*a + v*b = g"),
    fn("bigAbs", B1, bigAbs, "the magnitude"),
    fn("bigNeg", B1, bigNeg, "the negation"),
    fn("bigShr", B1, bigShr, "the magnitude shifted right one bit, sign kept"),
    fn("bigShl", B1, bigShl, "the magnitude shifted left one bit, sign kept"),
    fn("bigModPower2", "fun[Bignum I]Bignum", bigModPower2,
     "the magnitude's n low bits, sign kept"),
    fn("bigDivPower2", "fun[Bignum I]Bignum", bigDivPower2,
     "the magnitude shifted right by n bits"),
    fn("bigMuln", "fun[Bignum Bignum Bignum]Bignum", bigMuln, "(a * b) mod m"),
    fn("bigExpn", "fun[Bignum Bignum Bignum]Bignum", bigExpn,
     "a^e mod m; a negative e gives the inverse of a^|e|"),
    fn("bigBarrett", B1, bigBarrett, "the Barrett constant of m: 2^(2 bits(m)) / m"),
    fn("bigModOpti", "fun[Bignum Bignum Bignum]Bignum", bigModOpti,
     "a mod m, given m's Barrett constant"),
    fn("bigMulnOpti", "fun[Bignum Bignum Bignum Bignum]Bignum", bigMulnOpti,
     "(a * b) mod m, given m's Barrett constant"),
    fn("bigExpnOpti", "fun[Bignum Bignum Bignum Bignum]Bignum", bigExpnOpti,
     "a^e mod m, given m's Barrett constant"),
    fn("bigExpChinese", "fun[Bignum Bignum Bignum Bignum]Bignum", bigExpChinese,
     "a^e mod pq by the Chinese remainder theorem"),
    fn("bigExpChineseOpti", "fun[Bignum Bignum Bignum Bignum Bignum Bignum Bignum Bignum]Bignum", bigExpChineseOpti, "a^e mod pq given (unused), q^-1 mod p and the Barrett constants of p and q"),
    fn("pkcs1CryptPub", RSA3, pkcs1CryptPub,
     "RSA encryption with PKCS #1 v1.5 type 2 (random) padding: data, e, n"),
    fn("pkcs1CryptPriv", RSA3, pkcs1CryptPriv,
     "RSA with PKCS #1 v1.5 type 1 (0xFF) padding: data, d, n"),
    fn("pkcs1UncryptPub", RSA3, pkcs1Uncrypt,
     "RSA decryption of PKCS #1 v1.5 blocks of type 1 or 2: data, exponent, n"),
    fn("pkcs1UncryptPriv", RSA3, pkcs1Uncrypt,
     "RSA decryption of PKCS #1 v1.5 blocks of type 1 or 2: data, exponent, n"),
    fn("pkcs1CryptPrivChinese", RSA5, pkcs1CryptPrivChinese,
     "pkcs1CryptPriv by the Chinese remainder theorem: data, d, n, p, q"),
    fn("pkcs1UncryptPrivChinese", RSA5, pkcs1UncryptPrivChinese,
     "pkcs1UncryptPriv by the Chinese remainder theorem: data, d, n, p, q"),
    fn("oaepCryptPub", RSA3, oaepCrypt, "RSA encryption with OAEP (SHA-256): data, exponent, n"),
    fn("oaepCryptPriv", RSA3, oaepCrypt, "RSA encryption with OAEP (SHA-256): data, exponent, n"),
    fn("oaepUncryptPub", RSA3, oaepUncrypt,
     "RSA decryption of OAEP (SHA-256) blocks: data, exponent, n"),
    fn("oaepUncryptPriv", RSA3, oaepUncrypt,
     "RSA decryption of OAEP (SHA-256) blocks: data, exponent, n"),
    fn("oaepCryptPrivChinese", RSA5, oaepCryptPrivChinese,
     "OAEP encryption by the Chinese remainder theorem: data, d, n, p, q"),
    fn("oaepUncryptPrivChinese", RSA5, oaepUncryptPrivChinese,
     "OAEP decryption by the Chinese remainder theorem: data, d, n, p, q"),
};

}  // namespace

}  // namespace velta::bignum

namespace velta {

const NativePackage BIGNUM_PACKAGE{"big integers", bignum::ROWS, bignum::startBignums, nullptr};

}  // namespace velta
