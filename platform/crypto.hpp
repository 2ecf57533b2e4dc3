// libcrypto, opened when a program first hashes, ciphers or runs an RSA key
// with the Chinese remainder theorem: linked in, its tables cost every start
// of the machine thousands of relocations. The library and the algorithms
// fetched from it stay for the life of the process, as a linked library would.
#pragma once
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <string>

#include "platform/library.hpp"

namespace velta::platform {

#define VELTA_CRYPTO_FUNCTIONS(X)                                                                              \
  X(EVP_MD_fetch) X(EVP_MD_free) X(EVP_Digest) X(EVP_MD_CTX_new) X(EVP_MD_CTX_free) X(EVP_DigestInit_ex2)       \
  X(EVP_DigestUpdate) X(EVP_DigestFinal_ex) X(EVP_CIPHER_fetch) X(EVP_CIPHER_free) X(EVP_CIPHER_CTX_new)        \
  X(EVP_CIPHER_CTX_free) X(EVP_CipherInit_ex2) X(EVP_CipherUpdate) X(EVP_CIPHER_CTX_set_padding)                \
  X(BN_CTX_secure_new) X(BN_CTX_start) X(BN_CTX_get) X(BN_CTX_end) X(BN_CTX_free) X(BN_MONT_CTX_new)            \
  X(BN_MONT_CTX_set) X(BN_MONT_CTX_free) X(BN_set_flags) X(BN_bin2bn) X(BN_bn2bin) X(BN_num_bits)               \
  X(BN_mod_exp_mont_consttime_x2)

struct Crypto {
  VELTA_LIBRARY_MEMBERS(VELTA_CRYPTO_FUNCTIONS)
  EVP_MD* sha256 = nullptr;
  EVP_MD* sha512 = nullptr;
  EVP_CIPHER* aes128Ecb = nullptr;
  EVP_CIPHER* aes128Cbc = nullptr;
};

// The library, opened and its algorithms fetched on the first call; nullptr
// when it cannot be, with the reason in *why.
const Crypto* crypto(std::string* why = nullptr);

}  // namespace velta::platform
