// The compressor natives: creating a Compressor (optionally continuing from
// another one) and running it over a 32-bit stereo accumulator into a 16-bit
// stereo buffer.
#include "media/compressor.hpp"

#include <algorithm>

#include "media/compressor_dsp.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

void forgetCompressor(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget Compressor %d\n", ptrLow(host));
  delete static_cast<compressor::State*>(host);
}

const ForeignType COMPRESSOR_TYPE{"Compressor", forgetCompressor, nullptr};

int compressorNew(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 10);
  compressor::Settings in{arg.f(0), arg.f(1), arg.f(2), arg.f(3), arg.i(4), arg.f(5), arg.f(6), arg.i(7), arg.i(9)};
  auto* s = new compressor::State;
  compressor::setup(*s, in);
  // Carrying the running values over keeps the gain continuous across a change of settings.
  if (auto* previous = arg.foreign<compressor::State>(8, COMPRESSOR_TYPE)) {
    s->gain = previous->gain;
    s->envelope = previous->envelope;
    s->excess = previous->excess;
  }
  Value c = vmPushForeign(ctx, s, &COMPRESSOR_TYPE);
  return arg.ret(c ? c : NIL);
}

// Arguments: 16-bit stereo destination, its offset, 32-bit stereo source, its
// offset, count, compressor; offsets and count in frames, clipped to both.
int bufStereoCompressor32to16(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  VmInstance* vm = arg.vm();
  Value dst = arg[0];
  StrArg src = arg.str(2);
  auto* s = arg.foreign<compressor::State>(5, COMPRESSOR_TYPE);
  if (!isBlockOf(vm, dst, KIND_STRING) || !src || !s || arg.isNil(1) || arg.isNil(3) || arg.isNil(4))
    return arg.retNil();
  int64_t dstOffset = arg.i(1), srcOffset = arg.i(3), count = arg.i(4);
  if (count <= 0 || dstOffset < 0 || srcOffset < 0) return arg.retNil();
  count = std::min({count, int64_t(stringLength(vm, dst)) / 4 - dstOffset, int64_t(src.length) / 8 - srcOffset});
  int64_t blocks = count > 0 ? count >> s->shift : 0;
  if (blocks <= 0) return arg.retNil();
  auto* out = reinterpret_cast<uint8_t*>(stringBytes(vm, dst)) + 4 * dstOffset;
  auto* in = reinterpret_cast<const uint8_t*>(src.bytes) + 8 * srcOffset;
  return arg.retInt(compressor::process(*s, out, in, size_t(blocks)));
}

const NativeRow COMPRESSOR_ROWS[] = {
    typeDecl("Compressor", 0, "a dynamics compressor for the software mixer"),
    fn("compressorNew", "fun[F F F F I F F I Compressor I]Compressor", compressorNew,
     "threshold dB, slope, attack s, release s, rate, makeup dB, limit, block shift, previous or nil, flags"),
    fn("bufStereoCompressor32to16", "fun[B I S I I Compressor]I", bufStereoCompressor32to16,
     "compresses whole blocks of 32-bit stereo frames into 16-bit stereo; the gain after the last block (32767 unity)"),
    intConst("COMPRESSOR_PREPROC", compressor::PREPROC, "flag: preprocessing"),
    intConst("COMPRESSOR_PEAK", compressor::PEAK, "flag: level from the block's peak"),
    intConst("COMPRESSOR_AVERAGE", compressor::AVERAGE,
     "flag: level from the block's mean (the default)"),
    intConst("COMPRESSOR_RMS", compressor::RMS,
     "flag: level from the block's mean square, before the peak flag"),
};

}  // namespace

extern const NativePackage COMPRESSOR_PACKAGE{"compressor", COMPRESSOR_ROWS};

}  // namespace velta
