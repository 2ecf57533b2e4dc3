// String natives over codecs: the signature, the chaining cipher, LZW (zip,
// unzip), zlib streams (deflate, inflate) and CRC-32.
#include <zlib.h>

#include <algorithm>
#include <array>

#include "runtime/lzw.hpp"
#include "lib/signature.hpp"
#include "lib/strings_internal.hpp"

namespace velta::strings {

namespace {

// Inverse modulo 256 of the odd byte 2i + 1, for each i.
constexpr std::array<uint8_t, 128> ODD_INVERSES = [] {
  std::array<uint8_t, 128> t{};
  for (unsigned i = 0; i < 128; i++) {
    unsigned d = 2 * i + 1, x = d;  // d * d = 1 mod 8; each step doubles the correct bits
    for (int k = 0; k < 3; k++) x = x * (2 - d * x);
    t[i] = uint8_t(x);
  }
  return t;
}();
static_assert(uint8_t(ODD_INVERSES[3] * 7) == 1 && uint8_t(ODD_INVERSES[127] * 255) == 1);

// (text, next chaining value). The chaining value follows the plain bytes, so
// a chain continues across calls when the returned value is passed back.
template <bool Decipher>
int cipher8(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  uint8_t d = uint8_t(arg.i(1)), k = uint8_t(arg.i(2));
  Value r;
  uint8_t* out = newBytes(arg, s.length, &r);
  if (!out) return arg.retNil();
  for (int32_t i = 0; i < s.length; i++) {
    uint8_t in = bytesOf(s)[i];
    uint8_t e = Decipher ? uint8_t((in - k) * d) : in;
    out[i] = Decipher ? e : uint8_t(k + e * ODD_INVERSES[d >> 1]);
    d = uint8_t(2 * e + 1);
  }
  arg.keep(mkInt(d));
  return arg.retTuple(2);
}

}  // namespace

// ---- signature and cipher ------------------------------------------------------------------

int strsign(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  Signature sig;
  sig.update(bytesOf(s), size_t(s.length));
  char text[16];
  sig.text(text);
  return arg.retString(text, 16);
}

// The 32-bit word loses its top bit as a 31-bit integer.
int strsigni(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  Signature sig;
  sig.update(bytesOf(s), size_t(s.length));
  return arg.retInt(sig.word());
}

int strcrypt8(ExecContext* ctx, void* data) { return cipher8<false>(ctx, data); }
int struncrypt8(ExecContext* ctx, void* data) { return cipher8<true>(ctx, data); }

// ---- LZW ----------------------------------------------------------------------------------------

int zip(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  ByteVector* packed = lzw::compress(bytesOf(s), size_t(s.length), size_t(MAX_STRING));
  if (!packed) return arg.retNil();
  logPrint(arg.vm(), LOG_DEBUG, "crunching result :%d/%d\n", packed->length, s.length);
  int r = arg.retString(packed->data, packed->length);
  vecFree(packed);
  return r;
}

int unzip(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  ByteVector* plain = nullptr;
  lzw::Status status = lzw::expand(bytesOf(s), size_t(s.length), &plain, size_t(MAX_STRING));
  if (status == lzw::Status::BadFormat) logPrint(arg.vm(), LOG_DEBUG, "decrunching result : bad format\n");
  if (status != lzw::Status::Ok) return arg.retNil();
  int r = arg.retString(plain->data, plain->length);
  vecFree(plain);
  return r;
}

// ---- zlib -------------------------------------------------------------------------------------------

bool deflateBytes(VmInstance* vm, const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>& out) {
  z_stream z{};
  int rc = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) {
    logPrint(vm, LOG_DEBUG, "error %d\n", rc);
    return false;
  }
  size_t size = std::min(n + 16384, limit);
  out.resize(size);
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(n);
  for (;;) {
    z.next_out = out.data() + z.total_out;
    z.avail_out = uInt(size - z.total_out);
    rc = ::deflate(&z, Z_FINISH);
    logPrint(vm, LOG_DEBUG, "output %d bytes\n", int(z.total_out));
    if (rc == Z_STREAM_END) break;
    bool full = rc == Z_OK || rc == Z_BUF_ERROR;  // anything else is a failure
    if (!full) logPrint(vm, LOG_DEBUG, "error %d\n", rc);
    if (!full || size >= limit) {
      deflateEnd(&z);
      return false;
    }
    size = std::min(size * 2, limit);
    out.resize(size);
  }
  out.resize(z.total_out);
  deflateEnd(&z);
  return true;
}

// Passes go on while a pass fills all the free space; before each, the buffer
// doubles while less than 16384 bytes are free. It grows to one byte past the
// limit, so that filling it shows the result is too large.
bool inflateBytes(VmInstance* vm, const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>& out) {
  z_stream z{};
  z.next_in = const_cast<Bytef*>(in);
  z.avail_in = uInt(n);
  int rc = inflateInit2(&z, 15);
  if (rc != Z_OK) {
    logPrint(vm, LOG_DEBUG, "error %d\n", rc);
    return false;
  }
  const size_t cap = limit + 1;
  size_t size = std::min<size_t>(16384, cap);
  out.resize(size);
  bool ok = false;
  for (;;) {
    while (size - z.total_out < 16384 && size < cap) {
      size = std::min(size * 2, cap);
      logPrint(vm, LOG_DEBUG, "realloc %d\n", int(size));
    }
    out.resize(size);
    if (z.total_out == size) break;  // past the limit
    z.next_out = out.data() + z.total_out;
    z.avail_out = uInt(size - z.total_out);
    rc = ::inflate(&z, Z_NO_FLUSH);
    logPrint(vm, LOG_DEBUG, "output %d bytes\n", int(z.total_out));
    if (rc == Z_STREAM_END) {
      ok = z.total_out <= limit;
      break;
    }
    // A pass that leaves room has used all the input before the stream's end:
    // the stream is truncated, which zlib reports as a buffer error.
    if (rc == Z_OK && z.avail_out > 0) rc = Z_BUF_ERROR;
    if (rc != Z_OK) {
      logPrint(vm, LOG_DEBUG, "error %d\n", rc);
      break;
    }
  }
  out.resize(ok ? z.total_out : 0);
  inflateEnd(&z);
  return ok;
}

int deflate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  std::vector<uint8_t> out;
  if (!deflateBytes(arg.vm(), bytesOf(s), size_t(s.length), size_t(MAX_STRING), out)) return arg.retNil();
  return arg.retString(out.data(), int64_t(out.size()));
}

// A damaged or truncated stream gives nil.
int inflate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  std::vector<uint8_t> out;
  if (!inflateBytes(arg.vm(), bytesOf(s), size_t(s.length), size_t(MAX_STRING), out)) return arg.retNil();
  return arg.retString(out.data(), int64_t(out.size()));
}

// The start value is the full 32-bit word of the hex text, so that a CRC whose
// top bit is set can be continued.
int crc32(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg d = arg.str(0), v = arg.str(1);
  if (!d || !v) return arg.retNil();
  uint32_t crc = uint32_t(::crc32(hexWord(bytesOf(v)), bytesOf(d), uInt(d.length)));
  Value tab = arg.newArray(4);
  if (!tab) return arg.retNil();
  for (int i = 0; i < 4; i++) arraySlots(arg.vm(), tab)[i] = mkInt(int32_t((crc >> (8 * i)) & 255));
  return arg.ret(tab);
}

}  // namespace velta::strings
