// Big-integer natives against oracles written elsewhere: Python's integers
// for the arithmetic (tests/unit/bignum_oracle.py), GMP's own primality test,
// and the openssl command for RSA blocks byte for byte.
#include "lib/bignum.hpp"

#include <gmp.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "lib/sha_aes.hpp"
#include "native_fixture.hpp"
#include "runtime/collector.hpp"
#include "tool_oracle.hpp"

namespace velta::testing {
namespace {

// Fixture for the bignum natives: big numbers cross the native boundary as references, and these
// helpers turn decimal, binary and hex text into them and back, so each check can compare plain
// strings.
class BignumTest : public NativeTest {
 protected:
  // Both packages are registered before any test runs; ASSERT_EQ ends the test at once if
  // registration fails, so no call below reaches an unregistered native.
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&BIGNUM_PACKAGE, &SHA_AES_PACKAGE}), OK);
  }
  Value big(const std::string& decimal) { return call("bigFromDec", {str(decimal)}); }
  Value bytes(const std::string& s) { return call("bigFromBin", {str(s)}); }
  // A non-reference value prints as "nil", so a native that gives nil where a bignum was expected
  // still yields a comparable line instead of failing inside bigToDec.
  std::string dec(Value b) { return isRef(b) ? text(call("bigToDec", {b})) : "nil"; }
  // A result as the oracle prints it.
  std::string show(Value r, bool isText, bool isBin) {
    // Nil prints as "nil" and a small integer as its decimal digits. A text result gets a "t:"
    // prefix, with binary text shown in hex so it fits on one line. An array prints as the
    // decimals of its elements joined by single spaces. Anything else is read as a single bignum.
    if (r == NIL) return "nil";
    if (!isRef(r)) return std::to_string(intOf(r));
    if (isText) return "t:" + (isBin ? toHex(text(r)) : text(r));
    if (blockKind(vm, r) == KIND_ARRAY) {
      std::string out;
      for (Value v : slots(r)) out += (out.empty() ? "" : " ") + dec(v);
      return out;
    }
    return dec(r);
  }
};

// Gives the same bytes for the same seed, so every run feeds identical data; char(gen()) keeps
// only the low eight bits of each 32-bit draw.
std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

// 2^n + add in decimal.
std::string pow2(int n, long add = 0) {
  // mpz_setbit on a fresh zero gives 2^n. A negative add is subtracted, so pow2(32, -1) is
  // 4294967295. The buffer has two extra chars, for a sign and the terminator, because
  // mpz_sizeinbase may count one digit too many. Returning out.c_str() builds a new string that
  // stops at the first NUL, which drops the unused tail.
  mpz_t x;
  mpz_init(x);
  mpz_setbit(x, mp_bitcnt_t(n));
  if (add >= 0)
    mpz_add_ui(x, x, (unsigned long)add);
  else
    mpz_sub_ui(x, x, (unsigned long)-add);
  std::string out(mpz_sizeinbase(x, 10) + 2, '\0');
  mpz_get_str(out.data(), 10, x);
  mpz_clear(x);
  return out.c_str();
}

// Every native of integers and small counts over operands that cross limb
// boundaries and signs, against Python.
TEST_F(BignumTest, ArithmeticAgainstPython) {
  // Operands sit just below, on and above the 32- and 64-bit limb sizes, in both signs, plus
  // multi-limb values. values[12] is 2^127 - 1, which bigMuln uses below as a fixed second factor.
  std::vector<std::string> values = {"0", "1", "-1", "2", "7", "-7", "65537", pow2(32, -1), pow2(32), "-" + pow2(32),
                                     pow2(64, 1), "-" + pow2(100, 12345), pow2(127, -1), "1" + std::string(40, '0') + "7",
                                     "-98765432109876543210987654321098765432109876543210"};
  std::vector<std::string> moduli = {"1", "2", "497", pow2(61, -1), pow2(64), pow2(127, -1), pow2(200, 1)};
  std::vector<std::string> exponents = {"0", "1", "2", "65537", "-1", "-3", pow2(90, 3)};
  // Bit counts include -1 and 0 to reach the edge handling of the shift-by-count natives.
  std::vector<int> counts = {-1, 0, 1, 31, 32, 33, 64, 100, 200};
  // One native call. The ints flags mark which decimal arguments are passed as small integers
  // rather than as bignums.
  struct Call {
    std::string op;
    std::vector<std::string> args;  // decimal; those of `ints` are integer arguments
    std::vector<bool> ints;
  };
  std::vector<Call> calls;
  // The full cross product. For each of the 15 operands it makes 9 unary calls, 27 count calls,
  // 135 binary calls, 56 modular calls and 7 Chinese-remainder calls, so 234 per operand and 3510
  // in all.
  for (const std::string& a : values) {
    for (const char* op : {"bigShr", "bigShl", "bigNbits", "bigLowestBit", "bigToInt", "bigToHex", "bigToDec",
                           "bigToBin", "bigBarrett"})
      calls.push_back({op, {a}, {false}});
    for (int n : counts)
      for (const char* op : {"bigModPower2", "bigDivPower2", "bigBit"})
        calls.push_back({op, {a, std::to_string(n)}, {false, true}});
    for (const std::string& b : values)
      for (const char* op : {"bigAdd", "bigSub", "bigMul", "bigDiv", "bigMod", "bigInv", "bigPgcd", "bigEuclide",
                             "bigCmp"})
        calls.push_back({op, {a, b}, {false, false}});
    for (const std::string& m : moduli) {
      calls.push_back({"bigMuln", {a, values[12], m}, {false, false, false}});
      for (const std::string& e : exponents) calls.push_back({"bigExpn", {a, e, m}, {false, false, false}});
    }
    for (const std::string& e : exponents)
      calls.push_back({"bigExpChinese", {a, e, "1000000007", pow2(61, -1)}, {false, false, false, false}});
  }
  // One text line per call, the op then its decimal arguments. The oracle answers with one line
  // per call in the same order, and the reading loop below pairs them up by position.
  std::string input;
  for (const Call& c : calls) {
    input += c.op;
    for (const std::string& a : c.args) input += " " + a;
    input += "\n";
  }
  std::filesystem::path script = std::filesystem::path(VELTA_UNIT_TEST_DIR) / "bignum_oracle.py";
  // The whole batch goes through one Python process, not one process per call.
  std::istringstream want(pipeThrough("python3 " + script.string(), input));
  int failures = 0;
  for (const Call& c : calls) {
    std::string expected;
    std::getline(want, expected);
    // Each call gets its own StackGuard, so the values pushed for one call are released before the
    // next.
    StackGuard guard(ctx);
    std::vector<Value> args;
    for (size_t i = 0; i < c.args.size(); i++)
      args.push_back(c.ints[i] ? mkInt(std::stoi(c.args[i])) : big(c.args[i]));
    bool isText = c.op == "bigToHex" || c.op == "bigToDec" || c.op == "bigToBin";
    // bigToBin takes an extra length argument, 0 here, which is not on the oracle's line. The
    // oracle sees only the value.
    if (c.op == "bigToBin") args.push_back(mkInt(0));
    std::string got = show(call(c.op.c_str(), args), isText, c.op == "bigToBin");
    // Every mismatch counts, but only the first twenty are printed, so one broken native does not
    // flood the log.
    if (got != expected && ++failures <= 20) {
      std::string line = c.op;
      for (const std::string& a : c.args) line += " " + a;
      ADD_FAILURE() << line << ": got " << got << ", want " << expected;
    }
  }
  EXPECT_EQ(failures, 0);
}

// The decimal reader stops at the first non-digit and rejects a leading '+', reading it as 0.
// Empty text or a lone '-' gives 0. In hex, "1x1" reads as 257, which is 0x101. bigFromBin reads
// bytes big-endian, so 00 01 00 is 256.
TEST_F(BignumTest, TextReaders) {
  struct Case {
    const char* native;
    std::string input;
    const char* want;
  } cases[] = {
      {"bigFromDec", "-000123", "-123"}, {"bigFromDec", "12ab34", "12"},       {"bigFromDec", "", "0"},
      {"bigFromDec", "-", "0"},          {"bigFromDec", "-0", "0"},            {"bigFromDec", "+5", "0"},
      {"bigFromHex", "-abc", "-2748"},   {"bigFromHex", "ABC", "2748"},        {"bigFromHex", "1x1", "257"},
      {"bigFromHex", "", "0"},           {"bigFromHex", "-", "0"},             {"bigFromHex", "fffffffff", "68719476735"},
      {"bigFromBin", std::string("\0\1\0", 3), "256"},
  };
  for (const Case& c : cases) EXPECT_EQ(dec(call(c.native, {str(c.input)})), c.want) << c.native << " " << c.input;
  // With length 1, 256 (bytes 01 00) comes back as its single low byte, 00. Length 4 pads with
  // leading zeros. A nil length on 0 still gives one zero byte, and a negative value gives nil.
  EXPECT_EQ(text(call("bigToBin", {big("256"), mkInt(1)})), std::string(1, '\0'));
  EXPECT_EQ(toHex(text(call("bigToBin", {big("256"), mkInt(4)}))), "00000100");
  EXPECT_EQ(text(call("bigToBin", {big("0"), NIL})), std::string(1, '\0'));
  EXPECT_EQ(call("bigToBin", {big("-1"), mkInt(0)}), NIL);
}

// Results past the cap give nil at once, not after minutes of work.
TEST_F(BignumTest, SizeCap) {
  // 2^(2^26 - 2) is still accepted, but its square, about twice as many bits, must be refused by
  // the cap check rather than by running out of time.
  Value huge = call("bigPower2", {mkInt((1 << 26) - 2)});
  ASSERT_NE(huge, NIL);
  EXPECT_EQ(call("bigMul", {huge, huge}), NIL);
  EXPECT_EQ(call("bigPower2", {mkInt(1 << 30)}), NIL);
  EXPECT_EQ(call("bigRand", {mkInt(1 << 29), mkInt(1)}), NIL);
  EXPECT_EQ(call("bigPrimal", {mkInt(100000), mkInt(1)}), NIL);
  // 9 << 20 bytes of 0x01 is over the cap. The same length of zero bytes followed by a 1 reads as
  // 1, so the cap applies to the value's size, not to the length of the input.
  EXPECT_EQ(call("bigFromBin", {str(std::string(9 << 20, '\1'))}), NIL);
  EXPECT_EQ(dec(call("bigFromBin", {str(std::string(9 << 20, '\0') + "\1")})), "1");
}

TEST_F(BignumTest, PrimesAndRandomNumbers) {
  for (int bits : {1, 2, 3, 8, 17, 64, 256, 512}) {
    StackGuard guard(ctx);
    Value p = call("bigPrimal", {mkInt(bits), mkInt(20)});
    // Asking for 1 bit still gives a 2-bit prime, hence std::max(bits, 2). GMP's own test, with 40
    // rounds, then checks that each result is prime.
    EXPECT_EQ(intOf(call("bigNbits", {p})), std::max(bits, 2));
    mpz_t x;
    mpz_init_set_str(x, dec(p).c_str(), 10);
    EXPECT_NE(mpz_probab_prime_p(x, 40), 0) << dec(p);
    mpz_clear(x);
  }
  std::set<std::string> seen;
  for (int i = 0; i < 20; i++) {
    // An odd i asks for exactly 77 bits and an even i for at most 77. Twenty distinct results show
    // the draws are not repeating; 0 bits gives 0.
    Value r = call("bigRand", {mkInt(77), mkInt(i % 2)});
    int bits = intOf(call("bigNbits", {r}));
    EXPECT_LE(bits, 77);
    if (i % 2) {
      EXPECT_EQ(bits, 77);
    }
    seen.insert(dec(r));
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(dec(call("bigRand", {mkInt(0), mkInt(1)})), "0");
}

TEST_F(BignumTest, FinaliserLogsTheForgetLine) {
  // The only reference is dropped from the stack. Two collection cycles run before the check so
  // the finaliser has run and written its "Forget bignum " line.
  StackGuard guard(ctx);
  call("bigFromInt", {mkInt(5)});
  vmDrop(ctx, 1);
  finishCycle();
  finishCycle();
  EXPECT_NE(errors.text().find("Forget bignum "), std::string::npos);
}

// ---- RSA against openssl --------------------------------------------------------

struct RsaKeyFiles {
  std::string pem;
  std::map<std::string, std::string> hex;  // modulus, publicExponent, privateExponent, prime1, prime2
};

// A 2048-bit key from openssl, its numbers read from `openssl pkey -text`.
const RsaKeyFiles& key() {
  // A 2048-bit key is generated once per process. The file name carries the pid so that runs in
  // parallel do not share a key file. Text lines such as "publicExponent: 65537 (...)" match the
  // regex with an inline decimal, which is converted to hex through GMP. A line "modulus:" with no
  // number instead starts a run of indented hex lines, and their hex digits, including any leading
  // 00 byte, accumulate under that name until the next name.
  static RsaKeyFiles k = [] {
    RsaKeyFiles f;
    f.pem = std::filesystem::temp_directory_path() / ("velta_rsa_" + std::to_string(getpid()) + ".pem");
    pipeThrough("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + f.pem, "");
    std::string textForm = pipeThrough("openssl pkey -in " + f.pem + " -noout -text", "");
    std::string name;
    std::istringstream in(textForm);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_match(line, m, std::regex("^(\\w+):\\s*(\\d+)? ?.*"))) {
        name = m[1];
        if (m[2].matched) {
          mpz_t x;
          mpz_init_set_str(x, m[2].str().c_str(), 10);
          char buf[64];
          gmp_snprintf(buf, sizeof buf, "%Zx", x);
          f.hex[name] = buf;
          mpz_clear(x);
          name.clear();
        }
      } else if (!name.empty()) {
        for (char c : line)
          if (std::isxdigit(static_cast<unsigned char>(c))) f.hex[name] += c;
      }
    }
    return f;
  }();
  return k;
}

// Deletes the key file when statics are destroyed at exit.
struct KeyRemover {
  ~KeyRemover() { std::filesystem::remove(key().pem); }
};

class RsaTest : public BignumTest {
 protected:
  void SetUp() override {
    BignumTest::SetUp();
    // The key first: statics die in reverse order, so the remover goes before it.
    key();
    static KeyRemover remover;
    // Each test converts the five key parts to bignums afresh; a missing part stops the test
    // before bigFromHex is called.
    for (const char* part : {"modulus", "publicExponent", "privateExponent", "prime1", "prime2"}) {
      ASSERT_TRUE(key().hex.count(part)) << part;
      nums[part] = call("bigFromHex", {str(key().hex.at(part))});
    }
    n = nums["modulus"], e = nums["publicExponent"], d = nums["privateExponent"];
    p = nums["prime1"], q = nums["prime2"];
  }
  std::string openssl(const std::string& args, const std::string& input) {
    return pipeThrough("openssl pkeyutl -inkey " + key().pem + " " + args, input);
  }
  // Arguments are the data, the exponent and the modulus, plus the two primes for the Chinese
  // variants. A nil result becomes "<nil>" so it can be compared as text.
  std::string crypt(const char* native, const std::string& data, Value exponent, bool chinese = false) {
    std::vector<Value> args = {str(data), exponent, n};
    if (chinese) args.insert(args.end(), {p, q});
    Value r = call(native, args);
    return r == NIL ? "<nil>" : text(r);
  }
  // The raw RSA operation with the public key on a k-byte block.
  std::string rawPublic(const std::string& block) {
    // Raises a 256-byte block to e mod n and pads the result to 256 bytes, the modulus length.
    // Decrypting that result with d therefore gives back exactly the hand-made block.
    return text(call("bigToBin", {call("bigExpn", {bytes(block), e, n}), mkInt(256)}));
  }
  std::map<std::string, Value> nums;
  Value n, e, d, p, q;
};

constexpr const char* OAEP = "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256";

TEST_F(RsaTest, RawAndTypeOneBlocksMatchOpensslByteForByte) {
  // A leading 0x01 keeps the block below n, because the modulus is 2048 bits and so at least
  // 2^2047. The raw private operation must then match openssl's unpadded decrypt.
  std::string block = "\x01" + noise(255, 1);
  EXPECT_EQ(text(call("bigToBin", {call("bigExpn", {bytes(block), d, n}), mkInt(256)})),
            openssl("-decrypt -pkeyopt rsa_padding_mode:none", block));
  // Type 1 padding takes 11 bytes of a 256-byte block, which leaves 245 data bytes per block; 300
  // bytes therefore split into 245 and 55.
  std::string data = noise(300, 2);  // two blocks: 245 and 55 bytes
  // pkeyutl takes a digest to sign; rsautl pads the data itself.
  auto sign = [&](const std::string& piece) {
    return pipeThrough("openssl rsautl -sign -inkey " + key().pem + " 2>/dev/null", piece);
  };
  // Type 1 padding has no random part, so the two signatures can be compared byte for byte with
  // what the natives produce.
  std::string want = sign(data.substr(0, 245)) + sign(data.substr(245));
  EXPECT_EQ(crypt("pkcs1CryptPriv", data, d), want);
  EXPECT_EQ(crypt("pkcs1CryptPrivChinese", data, d, true), want);
  EXPECT_EQ(crypt("pkcs1UncryptPub", want, e), data);
  // The Chinese-remainder exponentiation must give the same number as the plain one.
  EXPECT_EQ(dec(call("bigExpChinese", {bytes(block), d, p, q})), dec(call("bigExpn", {bytes(block), d, n})));
}

TEST_F(RsaTest, TypeTwoAndOaepBothWays) {
  // Type 2 and OAEP padding are random, so these checks go through a round trip with openssl
  // instead of comparing bytes.
  std::string data = noise(150, 3);  // one block of either kind (OAEP takes at most 190 bytes)
  EXPECT_EQ(openssl("-decrypt", crypt("pkcs1CryptPub", data, e)), data);
  EXPECT_EQ(openssl(std::string("-decrypt ") + OAEP, crypt("oaepCryptPub", data, e)), data);
  std::string theirs = openssl("-encrypt", data);
  EXPECT_EQ(crypt("pkcs1UncryptPriv", theirs, d), data);
  EXPECT_EQ(crypt("pkcs1UncryptPrivChinese", theirs, d, true), data);
  theirs = openssl(std::string("-encrypt ") + OAEP, data);
  EXPECT_EQ(crypt("oaepUncryptPriv", theirs, d), data);
  EXPECT_EQ(crypt("oaepUncryptPrivChinese", theirs, d, true), data);
  // Several blocks, every variant: 1000 bytes are 5 type-2 blocks or 6 OAEP blocks.
  std::string longer = noise(1000, 4);
  std::string c = crypt("pkcs1CryptPub", longer, e);
  // 1000 / 245 rounds up to 5 type-2 blocks. OAEP with SHA-256 holds 256 - 2*32 - 2 = 190 bytes
  // per block, and 1000 / 190 rounds up to 6.
  EXPECT_EQ(c.size(), 5u * 256);
  EXPECT_EQ(crypt("pkcs1UncryptPrivChinese", c, d, true), longer);
  c = crypt("oaepCryptPriv", longer, e);
  EXPECT_EQ(c.size(), 6u * 256);
  EXPECT_EQ(crypt("oaepUncryptPub", c, d), longer);
  EXPECT_EQ(crypt("oaepUncryptPriv", crypt("oaepCryptPrivChinese", longer, d, true), e), longer);
  // Fresh random padding each time.
  EXPECT_NE(crypt("oaepCryptPub", data, e), crypt("oaepCryptPub", data, e));
  // Empty input gives nil. A ciphertext one byte short of a whole block gives nil. A block equal
  // to n gives nil.
  EXPECT_EQ(crypt("pkcs1CryptPub", "", e), "<nil>");
  EXPECT_EQ(crypt("pkcs1UncryptPriv", theirs.substr(1), d), "<nil>");
  EXPECT_EQ(crypt("pkcs1UncryptPriv", text(call("bigToBin", {n, mkInt(256)})), d), "<nil>");  // not below n
}

// MGF1 with SHA-256, written here from the standard.
std::string mgf1(const std::string& seed, size_t length) {
  // The counter is appended as four big-endian bytes, and the SHA-256 digests are concatenated and
  // then cut to length. For example, 223 bytes take seven digests, 224 bytes, trimmed by one.
  std::string out;
  for (uint32_t counter = 0; out.size() < length; counter++) {
    std::string input = seed + std::string{char(counter >> 24), char(counter >> 16), char(counter >> 8), char(counter)};
    unsigned char digest[32];
    EVP_Digest(input.data(), input.size(), digest, nullptr, EVP_sha256(), nullptr);
    out.append(reinterpret_cast<char*>(digest), 32);
  }
  return out.substr(0, length);
}

std::string xorWith(std::string a, const std::string& b) {
  // b must be at least as long as a, since b is indexed over all of a's length.
  for (size_t i = 0; i < a.size(); i++) a[i] = char(a[i] ^ b[i]);
  return a;
}

// Blocks that a correct encoder never makes are refused, each as nil; the
// well-formed block beside them passes.
TEST_F(RsaTest, MalformedBlocksGiveNil) {
  std::string message = "attack at dawn";
  // Builds lead, type, padding, a zero separator and the message, then fills with 'x' up to 256
  // bytes. With 239 bytes of padding the block is exactly full: 1 + 1 + 239 + 1 + 14.
  auto pkcs1 = [&](char lead, char type, size_t padding, char fill, const std::string& m) {
    std::string em = std::string(1, lead) + type + std::string(padding, fill) + '\0' + m;
    return em + std::string(256 - em.size(), 'x');
  };
  struct Case {
    const char* what;
    std::string block;
    bool good;
  } pkcs1Cases[] = {
      {"type 1", pkcs1(0, 1, 256 - 3 - 14, '\xff', message), true},
      {"type 2", pkcs1(0, 2, 256 - 3 - 14, '\x17', message), true},
      {"7 padding bytes", pkcs1(0, 2, 7, '\x17', message), false},
      {"type 1 padding not 0xFF", pkcs1(0, 1, 256 - 3 - 14, '\xfe', message), false},
      {"type 3", pkcs1(0, 3, 256 - 3 - 14, '\x17', message), false},
      {"leading byte 1", pkcs1(1, 2, 256 - 3 - 14, '\x17', message), false},
      {"no separator", std::string(1, '\0') + '\2' + std::string(254, '\x17'), false},
      {"empty message", std::string(1, '\0') + '\2' + std::string(253, '\x17') + '\0', false},
  };
  for (const Case& c : pkcs1Cases) {
    ASSERT_EQ(c.block.size(), 256u) << c.what;
    // Each block is encrypted with the public key here, so the private decoder sees exactly this
    // block. Good cases are checked by their tail, and bad cases must come back as "<nil>".
    std::string got = crypt("pkcs1UncryptPriv", rawPublic(c.block), d);
    EXPECT_EQ(c.good ? got.substr(got.size() - message.size()) : got, c.good ? message : "<nil>") << c.what;
  }
  const std::string lHash = fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // OAEP layout with a fixed seed: maskedDB is DB xor MGF1(seed), maskedSeed is seed xor
  // MGF1(maskedDB, 32), and the block is lead, maskedSeed, maskedDB.
  auto oaep = [&](char lead, const std::string& db) {
    std::string seed = noise(32, 9);
    std::string maskedDb = xorWith(db, mgf1(seed, db.size()));
    return std::string(1, lead) + xorWith(seed, mgf1(maskedDb, 32)) + maskedDb;
  };
  // 256 - 1 - 32 - 32 - 1 - 14 = 176 zero bytes. This makes DB 32 + 176 + 1 + 14 = 223 bytes, the
  // 256 - 1 - 32 that follow the lead byte and the seed.
  size_t zeros = 256 - 1 - 32 - 32 - 1 - message.size();
  Case oaepCases[] = {
      {"well formed", oaep(0, lHash + std::string(zeros, '\0') + '\1' + message), true},
      {"leading byte 1", oaep(1, lHash + std::string(zeros, '\0') + '\1' + message), false},
      {"wrong label hash", oaep(0, "X" + lHash.substr(1) + std::string(zeros, '\0') + '\1' + message), false},
      {"non-zero before 0x01", oaep(0, lHash + std::string(zeros - 1, '\0') + "\2\1" + message), false},
      {"no 0x01", oaep(0, lHash + std::string(zeros + 1, '\0') + message), false},
      {"empty message", oaep(0, lHash + std::string(zeros + message.size(), '\0') + '\1'), false},
  };
  for (const Case& c : oaepCases) {
    ASSERT_EQ(c.block.size(), 256u) << c.what;
    std::string got = crypt("oaepUncryptPriv", rawPublic(c.block), d);
    // No filler follows the message here, so a good case must match exactly.
    EXPECT_EQ(got, c.good ? message : "<nil>") << c.what;
  }
}

}  // namespace
}  // namespace velta::testing
