// The ADPCM natives: encoders (ADPe) and decoders (ADP) fed pieces of a string,
// each call handing over what the codec produced since the previous one.
#include "media/adpcm.hpp"

#include "media/adpcm_codec.hpp"
#include "media/pieces.hpp"

namespace velta {

namespace {

template <class Codec>
struct Record {
  Codec codec;
  OwnedByteVector out{vecNew()};
};
using EncoderRecord = Record<adpcm::Encoder>;
using DecoderRecord = Record<adpcm::Decoder>;

void forgetEncoder(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget adpe %d\n", ptrLow(host));
  delete static_cast<EncoderRecord*>(host);
}

void forgetDecoder(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget adp %d\n", ptrLow(host));
  delete static_cast<DecoderRecord*>(host);
}

const ForeignType ENCODER_TYPE{"adpe", forgetEncoder, nullptr};
const ForeignType DECODER_TYPE{"adp", forgetDecoder, nullptr};

int adpeCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* record = new EncoderRecord;
  adpcm::encoderStart(record->codec, arg.i(0) != 0, record->out.get());
  Value e = vmPushForeign(ctx, record, &ENCODER_TYPE);
  return arg.ret(e ? e : NIL);
}

// Output is bounded by input (a byte per frame, plus the header), so only
// the decoder can outgrow a string.
int adpeProcess(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* record = arg.foreign<EncoderRecord>(0, ENCODER_TYPE);
  if (!record || !arg.str(1)) return arg.retNil();
  Piece piece = pieceArg(arg, 1);
  adpcm::encoderFeed(record->codec, piece.bytes, piece.length, record->out.get());
  return retOutput(arg, record->out.get());
}

int adpeDestroy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* record = arg.foreign<EncoderRecord>(0, ENCODER_TYPE);
  if (!record) return arg.retNil();
  adpcm::encoderFlush(record->codec, record->out.get());
  ByteVector* out = record->out.get();
  Value rest = out->length > 0 ? arg.newString(out->length, out->data) : NIL;
  foreignKill(arg.vm(), arg[0], ENCODER_TYPE);
  return arg.ret(rest ? rest : NIL);
}

int adpCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value d = vmPushForeign(ctx, new DecoderRecord, &DECODER_TYPE);
  return arg.ret(d ? d : NIL);
}

// A piece whose stereo output could not be one string is refused whole.
int adpProcess(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* record = arg.foreign<DecoderRecord>(0, DECODER_TYPE);
  if (!record || !arg.str(1)) return arg.retNil();
  Piece piece = pieceArg(arg, 1);
  if (!outputFits(record->out.get(), 4 * int64_t(piece.length) + 4)) return arg.retNil();
  adpcm::decoderFeed(record->codec, piece.bytes, piece.length, record->out.get());
  return retOutput(arg, record->out.get());
}

// The shared destroy operation; adpProcess has delivered all output already.
int adpDestroy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  foreignKill(arg.vm(), arg[0], DECODER_TYPE);
  return arg.ret(arg.ref(0) ? arg[0] : NIL);
}

const NativeRow ADPCM_ROWS[] = {
    typeDecl("ADPe", 0, "an ADPCM encoder"),
    typeDecl("ADP", 0, "an ADPCM decoder"),
    fn("adpeCreate", "fun[I]ADPe", adpeCreate,
     "a new encoder of 16-bit PCM: stereo unless the integer is 0 or nil"),
    fn("adpeProcess", "fun[ADPe S I I]S", adpeProcess,
     "feeds PCM bytes from offset o, at most l (nil: to the end); the stream bytes made since the last call, or nil"),
    fn("adpeDestroy", "fun[ADPe]S", adpeDestroy,
     "completes a partial frame, returns the remaining stream bytes (or nil) and destroys the encoder"),
    fn("adpCreate", "fun[I]ADP", adpCreate, "a new decoder of ADPs streams; the integer is unused"),
    fn("adpProcess", "fun[ADP S I I]S", adpProcess,
     "feeds stream bytes from offset o, at most l (nil: to the end); the 16-bit stereo PCM made since the last call, or nil"),
    fn("adpDestroy", "fun[ADP]ADP", adpDestroy, "destroys the decoder at once and returns it"),
};

}  // namespace

extern const NativePackage ADPCM_PACKAGE{"ADPCM", ADPCM_ROWS};

}  // namespace velta
