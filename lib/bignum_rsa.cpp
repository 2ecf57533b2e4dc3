// RSA over byte strings, block by block: PKCS #1 v1.5 blocks of type 1
// (0xFF padding) and 2 (random padding), and OAEP with SHA-256 and MGF1.
// Blocks are checked as the standards say, in constant time over each block:
// a malformed block makes the whole result nil, and how it was malformed
// shows neither in the result nor in the time taken.

#include <string>
#include <vector>

#include "lib/bignum_internal.hpp"
#include "platform/sha256.hpp"

namespace velta::bignum {

namespace {

constexpr size_t HASH = 32;  // SHA-256
constexpr size_t PKCS1_MIN_PADDING = 8;

// ---- constant-time masks: all ones or all zeros -------------------------------

uint32_t eqMask(uint32_t a, uint32_t b) {
  uint32_t x = a ^ b;
  return ((x | (0u - x)) >> 31) - 1u;
}
// a < b for a, b below 2^31.
uint32_t ltMask(uint32_t a, uint32_t b) { return 0u - ((a - b) >> 31); }
uint32_t select(uint32_t mask, uint32_t a, uint32_t b) { return (mask & a) | (~mask & b); }

// out ^= MGF1(seed, outLength) with SHA-256.
bool mgf1Xor(const uint8_t* seed, size_t seedLength, uint8_t* out, size_t outLength) {
  std::vector<uint8_t> input(seed, seed + seedLength);
  input.resize(seedLength + 4);
  uint8_t digest[HASH];
  bool ok = true;
  for (uint32_t counter = 0; ok && size_t(counter) * HASH < outLength; counter++) {
    for (int i = 0; i < 4; i++) input[seedLength + size_t(i)] = uint8_t(counter >> (24 - 8 * i));
    platform::sha256(input.data(), input.size(), digest);
    for (size_t i = 0; ok && i < HASH && counter * HASH + i < outLength; i++) out[counter * HASH + i] ^= digest[i];
  }
  platform::wipe(input.data(), input.size());
  platform::wipe(digest, sizeof digest);
  return ok;
}

const uint8_t* emptyLabelHash() {
  // SHA-256 of the empty string.
  static constexpr uint8_t HASH_OF_EMPTY[HASH] = {
      0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14, 0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
      0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c, 0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  return HASH_OF_EMPTY;
}

}  // namespace

// 0x00, type 1 or 2, at least 8 padding bytes (all 0xFF for type 1, none 0
// for type 2), 0x00, a message of at least one byte.
bool pkcs1Unpad(std::span<const uint8_t> em, size_t* at, size_t* length) {
  *at = *length = 0;
  uint32_t k = uint32_t(em.size());
  if (k < 3 + PKCS1_MIN_PADDING + 1) return false;
  uint32_t type1 = eqMask(em[1], 1);
  uint32_t good = eqMask(em[0], 0) & (type1 | eqMask(em[1], 2));
  uint32_t found = 0, zeroAt = 0, bad = 0;
  for (uint32_t i = 2; i < k; i++) {
    uint32_t zero = eqMask(em[i], 0);
    zeroAt = select(~found & zero, i, zeroAt);
    bad |= ~found & ~zero & type1 & ~eqMask(em[i], 0xFF);
    found |= zero;
  }
  good &= found & ~bad & ~ltMask(zeroAt, 2 + PKCS1_MIN_PADDING) & ltMask(zeroAt + 1, k);
  if (!good) return false;
  *at = zeroAt + 1;
  *length = k - zeroAt - 1;
  return true;
}

// 0x00, masked seed, masked DB; DB = SHA-256 of the empty label, zero bytes,
// 0x01, a message of at least one byte.
bool oaepUnpad(std::span<uint8_t> em, size_t* at, size_t* length) {
  *at = *length = 0;
  uint32_t k = uint32_t(em.size());
  if (k < 2 * HASH + 3) return false;
  uint8_t* seed = em.data() + 1;
  uint8_t* db = seed + HASH;
  uint32_t dbLength = k - 1 - HASH;
  if (!mgf1Xor(db, dbLength, seed, HASH) || !mgf1Xor(seed, HASH, db, dbLength)) return false;
  uint32_t good = eqMask(em[0], 0) & eqMask(uint32_t(platform::compareConstantTime(db, emptyLabelHash(), HASH)), 0);
  uint32_t found = 0, oneAt = 0, bad = 0;
  for (uint32_t i = HASH; i < dbLength; i++) {
    uint32_t one = eqMask(db[i], 1);
    oneAt = select(~found & one, i, oneAt);
    bad |= ~found & ~one & ~eqMask(db[i], 0);
    found |= one;
  }
  good &= found & ~bad & ltMask(oneAt + 1, dbLength);
  if (!good) return false;
  *at = 1 + HASH + oneAt + 1;
  *length = dbLength - oneAt - 1;
  return true;
}

namespace {

enum class Block { Type1, Type2, Oaep };

// The key of an RSA native's arguments (data, exponent, n, and p, q for the
// Chinese remainder variants).
struct RsaKey {
  mpz_srcptr exponent = nullptr;
  mpz_srcptr n = nullptr;
  mpz_srcptr p = nullptr;
  mpz_srcptr q = nullptr;
  Mpz qInv;
  size_t k = 0;  // bytes of n

  // Reads the key; false when an argument is nil or the key cannot work: n
  // not positive, or for the Chinese remainder variants a negative exponent,
  // p * q other than n, or q without an inverse modulo p.
  bool read(const NativeArgs& arg, bool chinese) {
    exponent = bigArg(arg, 1);
    n = bigArg(arg, 2);
    if (!exponent || !n || mpz_sgn(n) <= 0) return false;
    k = (bitLength(n) + 7) / 8;
    if (!chinese) return true;
    p = bigArg(arg, 3);
    q = bigArg(arg, 4);
    if (!p || !q || mpz_sgn(exponent) < 0 || mpz_sgn(p) <= 0 || mpz_sgn(q) <= 0) return false;
    Mpz product;
    mpz_mul(product, p, q);
    return mpz_cmp(product, n) == 0 && (mpz_cmp_ui(p, 1) == 0 ? (mpz_set_ui(qInv, 0), true)
                                                                 : mpz_invert(qInv, q, p) != 0);
  }

  // out = in^exponent mod n; false when a negative exponent has no inverse.
  bool apply(mpz_ptr out, mpz_srcptr in) const {
    if (!p) return expMod(out, in, exponent, n);
    expChinese(out, in, exponent, p, q, qInv);
    return true;
  }
};

// x < 2^(8k) as exactly k big-endian bytes.
void toBytes(mpz_srcptr x, uint8_t* out, size_t k) {
  size_t n = (bitLength(x) + 7) / 8;
  std::memset(out, 0, k - n);
  mpz_export(out + k - n, nullptr, 1, 1, 1, 0, x);
}

// The k-byte block of a message piece; false when random bytes are wanted
// and the system's source fails.
bool pad(Block block, const uint8_t* message, size_t length, uint8_t* em, size_t k) {
  em[0] = 0;
  if (block == Block::Oaep) {
    uint8_t* seed = em + 1;
    uint8_t* db = seed + HASH;
    size_t dbLength = k - 1 - HASH;
    std::memcpy(db, emptyLabelHash(), HASH);
    std::memset(db + HASH, 0, dbLength - HASH - length - 1);
    db[dbLength - length - 1] = 1;
    std::memcpy(db + dbLength - length, message, length);
    return secureRandom(seed, HASH) && mgf1Xor(seed, HASH, db, dbLength) && mgf1Xor(db, dbLength, seed, HASH);
  }
  em[1] = block == Block::Type1 ? 1 : 2;
  uint8_t* padding = em + 2;
  size_t paddingLength = k - 3 - length;
  if (block == Block::Type1) {
    std::memset(padding, 0xFF, paddingLength);
  } else {
    if (!secureRandom(padding, paddingLength)) return false;
    for (size_t i = 0; i < paddingLength; i++) padding[i] |= uint8_t(padding[i] == 0);
  }
  em[k - length - 1] = 0;
  std::memcpy(em + k - length, message, length);
  return true;
}

int rsaEncrypt(ExecContext* ctx, int argc, bool chinese, Block block) {
  NativeArgs arg(ctx, argc);
  StrArg data = arg.str(0);
  RsaKey key;
  if (!data || data.length == 0 || !key.read(arg, chinese)) return arg.retNil();
  size_t k = key.k;
  size_t overhead = block == Block::Oaep ? 2 * HASH + 2 : 3 + PKCS1_MIN_PADDING;
  if (k <= overhead) return arg.retNil();
  size_t piece = k - overhead;
  size_t blocks = (size_t(data.length) + piece - 1) / piece;
  Value out = arg.newString(int64_t(blocks * k), nullptr);
  if (!out) return arg.retNil();
  auto* bytes = reinterpret_cast<uint8_t*>(stringBytes(arg.vm(), out));
  const auto* from = reinterpret_cast<const uint8_t*>(data.bytes);
  std::vector<uint8_t> em(k);
  Mpz m, c;
  bool ok = true;
  for (size_t b = 0; ok && b < blocks; b++) {
    size_t length = std::min(piece, size_t(data.length) - b * piece);
    ok = pad(block, from + b * piece, length, em.data(), k);
    if (ok) {
      mpz_import(m, k, 1, 1, 1, 0, em.data());
      ok = key.apply(c, m);
    }
    if (ok) toBytes(c, bytes + b * k, k);
  }
  platform::wipe(em.data(), k);
  return arg.ret(ok ? out : NIL);
}

int rsaDecrypt(ExecContext* ctx, int argc, bool chinese, Block block) {
  NativeArgs arg(ctx, argc);
  StrArg data = arg.str(0);
  RsaKey key;
  if (!data || data.length == 0 || !key.read(arg, chinese) || size_t(data.length) % key.k != 0)
    return arg.retNil();
  size_t k = key.k;
  std::string message;
  message.reserve(size_t(data.length));  // never reallocated: no copy is left behind
  std::vector<uint8_t> em(k);
  Mpz c, m;
  bool ok = true;
  for (size_t b = 0; ok && b < size_t(data.length) / k; b++) {
    mpz_import(c, k, 1, 1, 1, 0, data.bytes + b * k);
    ok = mpz_cmp(c, key.n) < 0 && key.apply(m, c);
    size_t at = 0, length = 0;
    if (ok) {
      toBytes(m, em.data(), k);
      ok = block == Block::Oaep ? oaepUnpad(em, &at, &length) : pkcs1Unpad(em, &at, &length);
    }
    if (ok) message.append(reinterpret_cast<const char*>(em.data() + at), length);
  }
  int result = ok ? arg.retString(message.data(), int64_t(message.size())) : arg.retNil();
  platform::wipe(message.data(), message.size());
  platform::wipe(em.data(), k);
  return result;
}

}  // namespace

int pkcs1CryptPub(ExecContext* ctx, void*) { return rsaEncrypt(ctx, 3, false, Block::Type2); }
int pkcs1CryptPriv(ExecContext* ctx, void*) { return rsaEncrypt(ctx, 3, false, Block::Type1); }
int pkcs1Uncrypt(ExecContext* ctx, void*) { return rsaDecrypt(ctx, 3, false, Block::Type1); }
int pkcs1CryptPrivChinese(ExecContext* ctx, void*) { return rsaEncrypt(ctx, 5, true, Block::Type1); }
int pkcs1UncryptPrivChinese(ExecContext* ctx, void*) { return rsaDecrypt(ctx, 5, true, Block::Type1); }
int oaepCrypt(ExecContext* ctx, void*) { return rsaEncrypt(ctx, 3, false, Block::Oaep); }
int oaepUncrypt(ExecContext* ctx, void*) { return rsaDecrypt(ctx, 3, false, Block::Oaep); }
int oaepCryptPrivChinese(ExecContext* ctx, void*) { return rsaEncrypt(ctx, 5, true, Block::Oaep); }
int oaepUncryptPrivChinese(ExecContext* ctx, void*) { return rsaDecrypt(ctx, 5, true, Block::Oaep); }

}  // namespace velta::bignum
