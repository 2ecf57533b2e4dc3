// SHA-2 and AES natives against oracles written elsewhere: the FIPS 180-4
// examples, Python's hashlib and the openssl command.
#include "lib/sha_aes.hpp"

#include <algorithm>
#include <random>
#include <sstream>

#include "native_fixture.hpp"
#include "platform/sha256.hpp"
#include "tool_oracle.hpp"

namespace velta::testing {
namespace {

class ShaAesTest : public NativeTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&SHA_AES_PACKAGE}), OK);
  }
  std::string hexOf(Value v) { return isRef(v) ? toHex(text(v)) : "<nil>"; }
  // The digest of `message` fed through an incremental context in pieces of
  // the given sizes, each selected by offset and length from the whole string.
  std::string incremental(const char* prefix, const std::string& message, int piece) {
    std::string create = std::string(prefix) + "Create", process = std::string(prefix) + "Process";
    Value h = call(create.c_str(), {});
    Value m = str(message);
    for (size_t at = 0; at < message.size(); at += size_t(piece))
      call(process.c_str(), {h, m, mkInt(int32_t(at)), mkInt(piece)});
    return hexOf(call((std::string(prefix) + "Result").c_str(), {h}));
  }
};

std::string noise(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = char(gen());
  return s;
}

TEST_F(ShaAesTest, FipsExamples) {
  struct Case {
    std::string message;
    const char* sha256;
    const char* sha512;
  } cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643c"
       "e80e2a9ac94fa54ca49f"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopq"
       "rstu",
       nullptr,
       "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd2"
       "6545e96e55b874be909"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49a"
       "a2e4eadb217ad8cc09b"},
  };
  for (const Case& c : cases) {
    if (c.sha256) {
      EXPECT_EQ(hexOf(call("sha256", {str(c.message)})), c.sha256);
      EXPECT_EQ(incremental("sha256", c.message, 1000), c.sha256);
    }
    if (c.sha512) {
      EXPECT_EQ(hexOf(call("sha512", {str(c.message)})), c.sha512);
      EXPECT_EQ(incremental("sha512", c.message, 1000), c.sha512);
    }
  }
}

// Every length from 0 to 200 crosses both block sizes and the padding
// boundaries; the incremental digests use pieces of 1 to 7 and 64 bytes.
TEST_F(ShaAesTest, HashlibOverLengthsAndSplits) {
  std::string input;
  std::vector<std::string> messages;
  for (int n = 0; n <= 200; n++) {
    messages.push_back(noise(size_t(n), unsigned(n)));
    input += toHex(messages.back()) + "\n";
  }
  std::istringstream want(pipeThrough(
      "python3 -c \"import hashlib,sys\n"
      "for l in sys.stdin: b=bytes.fromhex(l.strip()); print(hashlib.sha256(b).hexdigest(), "
      "hashlib.sha512(b).hexdigest())\"",
      input));
  for (const std::string& m : messages) {
    std::string w256, w512;
    want >> w256 >> w512;
    ASSERT_EQ(hexOf(call("sha256", {str(m)})), w256) << m.size();
    ASSERT_EQ(hexOf(call("sha512", {str(m)})), w512) << m.size();
    for (int piece : {1 + int(m.size() % 7), 64}) {
      ASSERT_EQ(incremental("sha256", m, piece), w256) << m.size() << " by " << piece;
      ASSERT_EQ(incremental("sha512", m, piece), w512) << m.size() << " by " << piece;
      // The machine's own SHA-256 (machine identifier, RSA padding), fed the same pieces.
      platform::Sha256 own;
      for (size_t at = 0; at < m.size(); at += size_t(piece)) own.update(m.data() + at, std::min(m.size() - at, size_t(piece)));
      uint8_t digest[32];
      own.final(digest);
      ASSERT_EQ(toHex(std::string(reinterpret_cast<char*>(digest), 32)), w256) << "own, " << m.size() << " by " << piece;
    }
  }
}

TEST_F(ShaAesTest, ResultFinishesTheContextOnce) {
  Value h = call("sha512Create", {});
  call("sha512Process", {h, str("abc"), mkInt(0), NIL});
  EXPECT_EQ(text(call("sha512Result", {h})).size(), 64u);
  EXPECT_EQ(call("sha512Result", {h}), NIL);
  EXPECT_EQ(call("sha512Process", {h, str("abc"), mkInt(0), NIL}), h);
  EXPECT_NE(errors.text().find("Forget sha512 "), std::string::npos);
  // A context of the other kind is not a context.
  EXPECT_EQ(call("sha256Result", {call("sha512Create", {})}), NIL);
}

// openssl enc without padding, over data of several sizes.
TEST_F(ShaAesTest, AesAgainstOpenssl) {
  for (size_t blocks : {1, 2, 5, 64, 1000}) {
    std::string key = noise(16, unsigned(blocks)), iv = noise(16, unsigned(blocks) + 1);
    std::string plain = noise(16 * blocks, unsigned(blocks) + 2);
    std::string opts = " -nopad -K " + toHex(key);
    std::string ecb = pipeThrough("openssl enc -aes-128-ecb" + opts, plain);
    std::string cbc = pipeThrough("openssl enc -aes-128-cbc" + opts + " -iv " + toHex(iv), plain);
    EXPECT_EQ(text(call("aes128EcbCrypt", {str(key), str(plain)})), ecb);
    EXPECT_EQ(text(call("aes128EcbUncrypt", {str(key), str(ecb)})), plain);
    // One CBC stream over two calls: the first block, then the rest.
    Value enc = call("aes128CbcCreate", {str(key), str(iv)});
    Value p = str(plain);
    std::string got = text(call("aes128CbcCrypt", {enc, p, mkInt(0), mkInt(16)}));
    got += text(call("aes128CbcCrypt", {enc, p, mkInt(16), NIL}));
    EXPECT_EQ(got, cbc);
    Value dec = call("aes128CbcCreate", {str(key), str(iv)});
    Value c = str(cbc);
    std::string back = text(call("aes128CbcUncrypt", {dec, c, mkInt(0), mkInt(int32_t(cbc.size() - 16))}));
    back += text(call("aes128CbcUncrypt", {dec, c, mkInt(int32_t(cbc.size() - 16)), NIL}));
    EXPECT_EQ(back, plain);
  }
}

}  // namespace
}  // namespace velta::testing
