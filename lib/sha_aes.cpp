// The SHA-2 and AES package over libcrypto: its hardware code paths are fast
// and constant time, where a table-driven AES leaks its key through timing.
// Contexts and key schedules are wiped by libcrypto when they are freed. The
// library is opened when a program first calls on the package.
#include "lib/sha_aes.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/crypto.hpp"
#include "platform/sha256.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

using platform::Crypto;

constexpr int AES_BLOCK = 16;
constexpr int AES_KEY = 16;

// The library for a native; none (and why, at level 2) when it cannot be opened.
const Crypto* cryptoFor(const NativeArgs& arg) {
  std::string why;
  const Crypto* c = platform::crypto(&why);
  if (!c) logPrint(arg.vm(), LOG_RESOURCE, "crypto: %s\n", why.c_str());
  return c;
}

// A foreign object exists only once the library is open.
const Crypto& opened() { return *platform::crypto(); }

// The bytes a (string, offset, length) triple selects: the offset (nil as 0)
// and length (nil up to the end) clipped to the string. False when either is
// negative: nothing is selected.
bool selectRange(const NativeArgs& arg, int i, StrArg s, const char** from, int64_t* count) {
  int64_t o = arg.i(i);
  int64_t l = arg.isNil(i + 1) ? int64_t(s.length) : int64_t(arg.i(i + 1));
  if (o < 0 || l < 0) return false;
  o = std::min<int64_t>(o, s.length);
  *from = s.bytes + o;
  *count = std::min<int64_t>(l, s.length - o);
  return true;
}

// ---- SHA-2 ----------------------------------------------------------------

enum class Sha { S256, S512 };

template <Sha H>
constexpr int digestBytes() { return H == Sha::S256 ? 32 : 64; }

template <Sha H>
const EVP_MD* shaMd(const Crypto* c) { return H == Sha::S256 ? c->sha256 : c->sha512; }

template <Sha H>
void shaForget(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, H == Sha::S256 ? "Forget sha256 %d\n" : "Forget sha512 %d\n", ptrLow(host));
  opened().EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(host));
}

const ForeignType SHA256_TYPE{"sha256", shaForget<Sha::S256>, nullptr};
const ForeignType SHA512_TYPE{"sha512", shaForget<Sha::S512>, nullptr};

template <Sha H>
const ForeignType& shaType() { return H == Sha::S256 ? SHA256_TYPE : SHA512_TYPE; }

template <Sha H>
int shaOnce(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  const Crypto* c = s ? cryptoFor(arg) : nullptr;
  if (!c) return arg.retNil();
  uint8_t digest[64];
  if (c->EVP_Digest(s.bytes, size_t(s.length), digest, nullptr, shaMd<H>(c), nullptr) != 1)
    return arg.retNil();
  return arg.retString(digest, digestBytes<H>());
}

template <Sha H>
int shaCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  const Crypto* c = cryptoFor(arg);
  EVP_MD_CTX* md = c ? c->EVP_MD_CTX_new() : nullptr;
  if (!md) return arg.retNil();
  if (c->EVP_DigestInit_ex2(md, shaMd<H>(c), nullptr) != 1) {
    c->EVP_MD_CTX_free(md);
    return arg.retNil();
  }
  Value object = vmPushForeign(ctx, md, &shaType<H>());
  return arg.ret(object ? object : NIL);
}

template <Sha H>
int shaProcess(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* md = arg.foreign<EVP_MD_CTX>(0, shaType<H>());
  StrArg s = arg.str(1);
  const char* from;
  int64_t count;
  if (md && s && selectRange(arg, 2, s, &from, &count) && count > 0) opened().EVP_DigestUpdate(md, from, size_t(count));
  return arg.ret(arg[0]);
}

// Finishing destroys the context at once: a second result sees a dead object.
template <Sha H>
int shaResult(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* md = arg.foreign<EVP_MD_CTX>(0, shaType<H>());
  if (!md) return arg.retNil();
  uint8_t digest[64];
  bool ok = opened().EVP_DigestFinal_ex(md, digest, nullptr) == 1;
  foreignKill(arg.vm(), arg[0], shaType<H>());
  if (!ok) return arg.retNil();
  return arg.retString(digest, digestBytes<H>());
}

// ---- AES-128 --------------------------------------------------------------

// Runs `count` bytes (whole blocks) through a keyed context into a new string
// kept on the stack; none when the string cannot be made or libcrypto fails.
Value cipherRun(NativeArgs& arg, EVP_CIPHER_CTX* c, const char* from, int64_t count) {
  Value out = arg.newString(count, nullptr);
  if (!out) return 0;
  int n = 0;
  if (count > 0 && (opened().EVP_CipherUpdate(c, reinterpret_cast<unsigned char*>(stringBytes(arg.vm(), out)), &n,
                                     reinterpret_cast<const unsigned char*>(from), int(count)) != 1 ||
                    n != count))
    return 0;
  return out;
}

template <int ENCRYPT>
int aesEcb(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg key = arg.str(0);
  StrArg in = arg.str(1);
  if (!key || !in || key.length != AES_KEY || in.length % AES_BLOCK != 0) return arg.retNil();
  const Crypto* lib = cryptoFor(arg);
  EVP_CIPHER_CTX* c = lib ? lib->EVP_CIPHER_CTX_new() : nullptr;
  if (!c) return arg.retNil();
  Value out = 0;
  if (lib->EVP_CipherInit_ex2(c, lib->aes128Ecb, reinterpret_cast<const unsigned char*>(key.bytes), nullptr,
                              ENCRYPT, nullptr) == 1 &&
      lib->EVP_CIPHER_CTX_set_padding(c, 0) == 1)
    out = cipherRun(arg, c, in.bytes, in.length);
  lib->EVP_CIPHER_CTX_free(c);
  return arg.ret(out ? out : NIL);
}

// An AesCBC object: both key schedules and the chaining value they share.
// One made from a key or chaining value of the wrong length holds no schedule.
struct AesCbcRecord {
  EVP_CIPHER_CTX* encrypt = nullptr;
  EVP_CIPHER_CTX* decrypt = nullptr;
  uint8_t chain[AES_BLOCK] = {};
};

void aesCbcForget(VmInstance* vm, void* host) {
  auto* r = static_cast<AesCbcRecord*>(host);
  logPrint(vm, LOG_DEBUG, "Forget aes128cbc %d\n", ptrLow(r));
  if (r->encrypt || r->decrypt) {
    opened().EVP_CIPHER_CTX_free(r->encrypt);
    opened().EVP_CIPHER_CTX_free(r->decrypt);
  }
  platform::wipe(r->chain, sizeof r->chain);
  delete r;
}

const ForeignType AESCBC_TYPE{"aes128cbc", aesCbcForget, nullptr};

EVP_CIPHER_CTX* keyedContext(const Crypto* lib, const char* key, int encrypt) {
  EVP_CIPHER_CTX* c = lib->EVP_CIPHER_CTX_new();
  if (c && lib->EVP_CipherInit_ex2(c, lib->aes128Cbc, reinterpret_cast<const unsigned char*>(key), nullptr,
                                   encrypt, nullptr) == 1 &&
      lib->EVP_CIPHER_CTX_set_padding(c, 0) == 1)
    return c;
  lib->EVP_CIPHER_CTX_free(c);
  return nullptr;
}

int aesCbcCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg key = arg.str(0);
  StrArg chain = arg.str(1);
  if (!key) return arg.retNil();
  auto* r = new AesCbcRecord;
  if (key.length == AES_KEY && chain && chain.length == AES_BLOCK) {
    const Crypto* lib = cryptoFor(arg);
    r->encrypt = lib ? keyedContext(lib, key.bytes, 1) : nullptr;
    r->decrypt = lib ? keyedContext(lib, key.bytes, 0) : nullptr;
    if (!r->encrypt || !r->decrypt) {
      aesCbcForget(arg.vm(), r);
      return arg.retNil();
    }
    std::memcpy(r->chain, chain.bytes, AES_BLOCK);
  }
  Value object = vmPushForeign(ctx, r, &AESCBC_TYPE);
  return arg.ret(object ? object : NIL);
}

// Continues the object's CBC stream over the selected whole blocks; the last
// ciphertext block (output when encrypting, input when decrypting) chains on.
template <int ENCRYPT>
int aesCbc(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* r = arg.foreign<AesCbcRecord>(0, AESCBC_TYPE);
  StrArg in = arg.str(1);
  const char* from;
  int64_t count;
  if (!r || !r->encrypt || !in || !selectRange(arg, 2, in, &from, &count) || count % AES_BLOCK != 0)
    return arg.retNil();
  EVP_CIPHER_CTX* c = ENCRYPT ? r->encrypt : r->decrypt;
  if (opened().EVP_CipherInit_ex2(c, nullptr, nullptr, r->chain, -1, nullptr) != 1) return arg.retNil();
  Value out = cipherRun(arg, c, from, count);
  if (!out) return arg.retNil();
  if (count > 0) {
    const char* last = (ENCRYPT ? stringBytes(arg.vm(), out) : from) + count - AES_BLOCK;
    std::memcpy(r->chain, last, AES_BLOCK);
  }
  return arg.ret(out);
}

constexpr NativeRow ROWS[] = {
    typeDecl("Sha256", 0, "an incremental SHA-256 context"),
    typeDecl("Sha512", 0, "an incremental SHA-512 context"),
    typeDecl("AesCBC", 0, "an AES-128 key with a CBC chaining value"),
    fn("sha256", "fun[S]S", shaOnce<Sha::S256>, "the 32-byte SHA-256 digest of a string"),
    fn("sha512", "fun[S]S", shaOnce<Sha::S512>, "the 64-byte SHA-512 digest of a string"),
    fn("sha256Create", "fun[]Sha256", shaCreate<Sha::S256>, "a fresh SHA-256 context"),
    fn("sha256Process", "fun[Sha256 S I I]Sha256", shaProcess<Sha::S256>,
     "feeds a string's bytes from an offset, at most a length (nil: to the end)"),
    fn("sha256Result", "fun[Sha256]S", shaResult<Sha::S256>,
     "the 32-byte digest; the context is destroyed"),
    fn("sha512Create", "fun[]Sha512", shaCreate<Sha::S512>, "a fresh SHA-512 context"),
    fn("sha512Process", "fun[Sha512 S I I]Sha512", shaProcess<Sha::S512>,
     "feeds a string's bytes from an offset, at most a length (nil: to the end)"),
    fn("sha512Result", "fun[Sha512]S", shaResult<Sha::S512>,
     "the 64-byte digest; the context is destroyed"),
    fn("aes128EcbCrypt", "fun[S S]S", aesEcb<1>,
     "AES-128 ECB encryption: a 16-byte key, whole 16-byte blocks"),
    fn("aes128EcbUncrypt", "fun[S S]S", aesEcb<0>,
     "AES-128 ECB decryption: a 16-byte key, whole 16-byte blocks"),
    fn("aes128CbcCreate", "fun[S S]AesCBC", aesCbcCreate,
     "an AES-128 CBC stream from a 16-byte key and a 16-byte chaining value"),
    fn("aes128CbcCrypt", "fun[AesCBC S I I]S", aesCbc<1>,
     "encrypts whole blocks from an offset, continuing the stream"),
    fn("aes128CbcUncrypt", "fun[AesCBC S I I]S", aesCbc<0>,
     "decrypts whole blocks from an offset, continuing the stream"),
};

}  // namespace

const NativePackage SHA_AES_PACKAGE{"sha2 aes", ROWS};

}  // namespace velta
