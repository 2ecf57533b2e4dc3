// The Ogg Vorbis natives: a file held in a string decoded to 16-bit PCM, and
// 16-bit PCM encoded piece by piece into Ogg pages.
#include "media/vorbis.hpp"

#include <cstdlib>

#include "lib/filepaths.hpp"
#include "media/pieces.hpp"
#include "media/vorbis_stream.hpp"

namespace velta {

namespace {

// The encoder and the byte vector that gathers its finished pages until a native returns them.
struct EncoderRecord {
  vorbis::Encoder encoder;
  OwnedByteVector out{vecNew()};
};

// Called for the reader's foreign type: it ends the decoder, frees the copy of the file and
// deletes the reader.
void forgetReader(VmInstance* vm, void* host) {
  auto* r = static_cast<vorbis::Reader*>(host);
  logPrint(vm, LOG_DEBUG, "Forget ogg %d\n", ptrLow(r));
  vorbis::readerClose(*r);
  delete r;
}

void forgetEncoder(VmInstance* vm, void* host) {
  auto* record = static_cast<EncoderRecord*>(host);
  logPrint(vm, LOG_DEBUG, "Forget ogge %d\n", ptrLow(record));
  vorbis::encoderClose(record->encoder);
  delete record;
}

const ForeignType READER_TYPE{"ogg", forgetReader, nullptr};
const ForeignType ENCODER_TYPE{"ogge", forgetEncoder, nullptr};

// Saturates to -2^30 .. 2^30 - 1: a stream of 2^31 frames reports 1073741823, while a small
// negative code from the library passes unchanged.
int32_t clampInt(int64_t v) { return int32_t(std::clamp<int64_t>(v, -(int64_t(1) << 30), (int64_t(1) << 30) - 1)); }

int oggCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg file = arg.str(0);
  if (!file) return arg.retNil();
  auto* r = new vorbis::Reader;
  if (!vorbis::readerOpen(*r, reinterpret_cast<const uint8_t*>(file.bytes), size_t(file.length))) {
    delete r;
    logPrint(arg.vm(), LOG_DEBUG, "##Ogg : could not initiate Ogg context\n");
    return arg.retNil();
  }
  // The stream facts are read before the reader is pushed, and they become the last three of the
  // four returned values.
  int channels = r->channels, rate = r->rate;
  int64_t frames = r->frames;
  if (!vmPushForeign(ctx, r, &READER_TYPE)) return arg.retNil();
  vmPush(ctx, mkInt(channels));
  vmPush(ctx, mkInt(rate));
  vmPush(ctx, mkInt(clampInt(frames)));
  return arg.retTuple(4);
}

// A count that is not positive gives nil; a large one reads what there is, up
// to what one string holds.
int oggRead(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  auto* r = arg.foreign<vorbis::Reader>(0, READER_TYPE);
  int64_t frames = arg.i(1);
  if (!r || arg.isNil(1) || frames <= 0) return arg.retNil();
  // Each decoded frame takes 2 bytes per channel, so the count is cut to what fits in one string.
  frames = std::min<int64_t>(frames, MAX_STRING_BYTES / (2 * r->channels));
  ByteVector* out = r->scratch.get();
  // The reader's scratch vector is reused, and resetting its length makes the string hold only
  // this read.
  out->length = 0;
  vorbis::readerDecode(*r, frames, out);
  return arg.retString(out->data, out->length);
}

// The shared destroy operation.
int oggDestroy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  foreignKill(arg.vm(), arg[0], READER_TYPE);
  return arg.ret(arg.ref(0) ? arg[0] : NIL);
}

int oggeCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  auto* record = new EncoderRecord;
  int serial = std::rand();  // the runtime's generator, which srand seeds
  // Quality comes in tenths, so 4 becomes 0.4, and the header pages that encoderOpen writes stay
  // in the record's vector rather than being returned here.
  if (!vorbis::encoderOpen(record->encoder, arg.i(0) != 0, arg.i(1), float(arg.i(2)) / 10.f, serial,
                           record->out.get())) {
    delete record;
    return arg.retNil();
  }
  Value e = vmPushForeign(ctx, record, &ENCODER_TYPE);
  return arg.ret(e ? e : NIL);
}

// An empty piece feeds nothing: only oggeDestroy ends the stream.
int oggeProcess(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* record = arg.foreign<EncoderRecord>(0, ENCODER_TYPE);
  if (!record || !arg.str(1)) return arg.retNil();
  // The offset and length come from arguments 2 and 3; a partial frame at the end of the piece
  // waits in the encoder for the next call.
  Piece piece = pieceArg(arg, 1);
  vorbis::encoderFeed(record->encoder, piece.bytes, piece.length, record->out.get());
  return retOutput(arg, record->out.get());
}

int oggeDestroy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* record = arg.foreign<EncoderRecord>(0, ENCODER_TYPE);
  if (!record) return arg.retNil();
  // A held partial frame is padded with zeros, then the remaining blocks and the last page are
  // flushed into the record's vector.
  vorbis::encoderEnd(record->encoder, record->out.get());
  ByteVector* out = record->out.get();
  // The string is made before foreignKill, which is given the encoder type whose forget function
  // deletes the record together with this vector.
  Value rest = out->length > 0 ? arg.newString(out->length, out->data) : NIL;
  foreignKill(arg.vm(), arg[0], ENCODER_TYPE);
  return arg.ret(rest ? rest : NIL);
}

const NativeRow VORBIS_ROWS[] = {
    typeDecl("Ogg", 0, "an Ogg Vorbis file being decoded"),
    typeDecl("Ogge", 0, "an Ogg Vorbis encoder"),
    fn("oggCreate", "fun[S][Ogg I I I]", oggCreate,
     "opens an Ogg Vorbis file held in a string: the reader, channels, rate and total frames (-131 when unknown)"),
    fn("oggRead", "fun[Ogg I]S", oggRead,
     "decodes up to n frames as 16-bit PCM; an empty string at the end, nil when n is not positive"),
    fn("oggDestroy", "fun[Ogg]Ogg", oggDestroy, "closes the reader at once and returns it"),
    fn("oggeCreate", "fun[I I I]Ogge", oggeCreate,
     "a variable-bitrate stereo encoder: stereo input flag, sample rate, quality in tenths; nil when refused"),
    fn("oggeProcess", "fun[Ogge S I I]S", oggeProcess,
     "feeds PCM bytes from offset o, at most l (nil: to the end); the Ogg pages completed since the last call, or nil"),
    fn("oggeDestroy", "fun[Ogge]S", oggeDestroy,
     "ends the stream, returns the last pages (or nil) and destroys the encoder"),
};

}  // namespace

extern const NativePackage VORBIS_PACKAGE{"Ogg Vorbis", VORBIS_ROWS};

}  // namespace velta
