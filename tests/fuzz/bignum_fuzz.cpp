// Fuzz target for the big-integer text readers and the RSA padding checks:
// text read by bigFromDec or bigFromHex must print back in its canonical
// form, and a block that a padding check accepts must have the layout of its
// standard.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/bignum.hpp"
#include "lib/bignum_internal.hpp"
#include "runtime/paths.hpp"
#include "runtime/registry.hpp"

namespace {

using namespace velta;

// Pushes the input string, then runs the reader and the writer on the top of the stack, so the
// writer converts whatever the reader left.
std::string callText(VmInstance* vm, const char* reader, const char* writer, const std::string& input) {
  ExecContext* ctx = vm->mainContext;
  vmPushString(int64_t(input.size()), ctx, input.data());
  NativeEntry* r = nativeLookup(reader, vm->program);
  NativeEntry* w = nativeLookup(writer, vm->program);
  // A missing native or a nonzero status from either one ends the run.
  if (!r || !w || r->function(ctx, r->userData) != 0 || w->function(ctx, w->userData) != 0) std::abort();
  Value s = vmTop(ctx);
  // A result that is not a reference reads as "nil", which never equals a canonical text.
  std::string out = isRef(s) ? std::string(stringBytes(vm, s), size_t(stringLength(vm, s))) : "nil";
  // Drops the result so the stack is back to where it started.
  vmDrop(ctx, 1);
  return out;
}

// The value's canonical text: sign, digits without leading zeros, "0" for zero.
std::string canonical(const std::string& input, bool hex) {
  bool negative = !input.empty() && input[0] == '-';
  std::string digits;
  // Starting at 1 skips a leading '-'.
  for (size_t i = negative; i < input.size(); i++) {
    char c = input[i];
    // Decimal digits stop at the first non-digit.
    if (!hex && !std::isdigit(static_cast<unsigned char>(c))) break;
    // In hex, letters are lowercased and any other character reads as '0': "-0x1F" gives digits
    // "001f", canonical "-1f".
    digits += hex ? (std::isxdigit(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '0') : c;
  }
  size_t first = digits.find_first_not_of('0');
  // All-zero or empty digits give "0" with no sign, so "-000" gives "0".
  if (first == std::string::npos) return "0";
  return (negative ? "-" : "") + digits.substr(first);
}

void checkPkcs1(const std::vector<uint8_t>& em) {
  size_t at, length;
  // Only blocks the unpadder accepts are checked.
  if (!bignum::pkcs1Unpad(em, &at, &length)) return;
  // at >= 11 means the two header bytes, at least eight padding bytes and the zero separator; the
  // message must be nonempty and run to the end.
  bool ok = em[0] == 0 && (em[1] == 1 || em[1] == 2) && at >= 11 && em[at - 1] == 0 && length >= 1 &&
            at + length == em.size();
  // Padding bytes must be nonzero, and all 0xFF for block type 1.
  for (size_t i = 2; ok && i + 1 < at; i++) ok = em[i] != 0 && (em[1] == 2 || em[i] == 0xFF);
  if (!ok) std::abort();
}

void checkOaep(std::vector<uint8_t> em) {
  size_t at, length;
  // An accepted block must start with 00, have 0x01 just before the message, and the message must
  // be nonempty and run to the end.
  if (bignum::oaepUnpad(em, &at, &length) && (em[0] != 0 || length < 1 || at + length != em.size() ||
                                               em[at - 1] != 1))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs over 4096 bytes are skipped.
  if (size == 0 || size > 4096) return 0;
  // Byte 0 picks the check: 0 decimal, 1 hex, 2 PKCS#1, 3 OAEP.
  int mode = data[0] % 4;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode >= 2) {
    std::vector<uint8_t> em(data + 1, data + size);
    if (mode == 2) {
      checkPkcs1(em);
    } else {
      checkOaep(em);
    }
    return 0;
  }
  Logger quiet;
  quiet.enabled = 0;
  PathContext paths;
  paths.currentDir = "/";
  VmInstance* vm = vmCreate(&paths, &quiet);
  // Only the big-integer package is registered.
  if (!vm || registerPackages(vm, {&BIGNUM_PACKAGE}) != 0) std::abort();
  bool hex = mode == 1;
  std::string got = callText(vm, hex ? "bigFromHex" : "bigFromDec", hex ? "bigToHex" : "bigToDec", input);
  if (got != canonical(input, hex)) std::abort();
  vmFree(vm);
  return 0;
}
