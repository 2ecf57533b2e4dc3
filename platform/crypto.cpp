/*
 * Loads libcrypto once per process and fetches the SHA-256, SHA-512, AES-128-ECB and AES-128-CBC
 * objects. The table is handed out only if the library opened and all four fetches succeeded.
 */
#include "platform/crypto.hpp"

namespace velta::platform {

namespace {

struct Loaded {
  Crypto crypto;
  std::string why;
  bool ok = false;

  Loaded() {
    Crypto& c = crypto;
    if (!VELTA_OPEN_LIBRARY(c, "libcrypto.so.3", VELTA_CRYPTO_FUNCTIONS, &why))
      return;
    c.sha256 = c.EVP_MD_fetch(nullptr, "SHA256", nullptr);
    c.sha512 = c.EVP_MD_fetch(nullptr, "SHA512", nullptr);
    c.aes128Ecb = c.EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    c.aes128Cbc = c.EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    ok = c.sha256 && c.sha512 && c.aes128Ecb && c.aes128Cbc;
    if (!ok) why = "libcrypto.so.3 lacks SHA-256, SHA-512 or AES-128";
  }
};

}  // namespace

// Null on failure, copying the load's reason into why when one is given.
const Crypto* crypto(std::string* why) {
  static const Loaded loaded;  // once per process, as the dynamic linker would
  if (!loaded.ok && why) *why = loaded.why;
  return loaded.ok ? &loaded.crypto : nullptr;
}

}  // namespace velta::platform
