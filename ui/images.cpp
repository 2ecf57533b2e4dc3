// The image-file natives of the bitmap package: files and strings through
// the decoder chain, GIF animations, and the three encoders.
#include "ui/images.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "lib/filepaths.hpp"

namespace velta {

namespace {

// The whole file named by a string argument, or none.
std::optional<std::string> readFileArg(const NativeArgs& arg, int i) {
  StrArg text = arg.str(i);
  if (!text) return std::nullopt;
  std::optional<std::string> path = openablePath(*arg.vm()->paths, text.bytes, PathForm::File);
  if (!path) return std::nullopt;
  OwnedFd fd(openRegular(arg.vm(), *path));
  struct stat st;
  // Gives none when the path cannot be opened or checked, or when the file is larger than
  // MAX_STRING_BYTES, so no buffer is sized from an oversized file.
  if (!fd || fstat(fd.get(), &st) != 0 || st.st_size > MAX_STRING_BYTES) return std::nullopt;
  std::string bytes(size_t(st.st_size), '\0');
  int64_t got = readAll(fd.get(), bytes.data(), bytes.size());
  if (got < 0) return std::nullopt;
  // The string is cut to the count readAll returned, so a file that shrank after fstat yields only
  // the bytes actually read.
  bytes.resize(size_t(got));
  return bytes;
}

// An empty pointer returns nil; otherwise ownership of the bitmap passes to pushBitmap, and a
// failed push also returns nil.
int retBitmap(NativeArgs& arg, BitmapPtr b) {
  if (!b) return arg.retNil();
  Value v = pushBitmap(arg.ctx(), b.release());
  return arg.ret(v ? v : NIL);
}

const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

int bitmapFromFile(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> bytes = readFileArg(arg, 0);
  // An unreadable file and data that no decoder accepts both end in nil.
  if (!bytes) return arg.retNil();
  return retBitmap(arg, decodeImage(arg.vm(), bytesOf(*bytes), bytes->size()));
}

int bitmapFromData(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg data = arg.str(0);
  if (!data) return arg.retNil();
  return retBitmap(arg, decodeImage(arg.vm(), reinterpret_cast<const uint8_t*>(data.bytes), size_t(data.length)));
}

// [screen width, screen height, background, frames], each frame
// [bitmap, left, top, key, disposal, delay].
int bitmapFromGif(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  std::optional<std::string> bytes = readFileArg(arg, 0);
  GifAnimation gif;
  if (!bytes || !decodeGifAnimation(arg.vm(), bytesOf(*bytes), bytes->size(), gif)) return arg.retNil();
  // The file bytes are freed once decoded, before the frame list is built.
  bytes.reset();
  ListBuilder frames(ctx);
  for (GifFrame& f : gif.frames) {
    // Each frame's bitmap moves to the VM in turn; a failure partway returns nil for the whole
    // animation.
    Value b = pushBitmap(ctx, f.bitmap.release());
    if (!b) return arg.retNil();
    // The bitmap pushed above and these five integers fill the six slots that makeTuple(6) takes.
    for (int v : {f.left, f.top, int(f.key), f.disposal, f.delay}) arg.keep(mkInt(v));
    Value frame = arg.makeTuple(6);
    if (!frame || !frames.append(frame)) return arg.retNil();
    // Drops one stack entry once the frame sits in the list.
    vmDrop(ctx, 1);
  }
  Value list = frames.list();
  // Pushed in the order width, height, background, frames, matching the four-slot result.
  for (int v : {gif.width, gif.height, int(gif.background)}) arg.keep(mkInt(v));
  arg.keep(list);
  return arg.retTuple(4);
}

// bitmap, palette ([r g b] list or nil), bits per pixel, interlace.
int bitmapToGif(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.retNil();
  // Nil or a non-positive count gives 1 bit; larger counts are capped at 8, so 12 becomes 8.
  int bits = arg.isNil(2) || arg.i(2) <= 0 ? 1 : std::min(arg.i(2), 8);
  std::vector<Rgb> palette;
  bool given = !arg.isNil(1);
  VmInstance* vm = arg.vm();
  // At most 1 << bits entries are read (16 for 4 bits), stopping at the first value that is not a
  // cell; an entry that is not an array of three or more becomes black.
  for (Value cell = arg.array(1); cell && palette.size() < (size_t(1) << bits); cell = nextCell(vm, cell)) {
    if (!isCell(vm, cell)) break;
    Value entry = cellHead(vm, cell);
    Rgb c{0, 0, 0};
    if (isBlockOf(vm, entry, KIND_ARRAY) && blockLength(vm, entry) >= 3) {
      const Value* s = arraySlots(vm, entry);
      c = Rgb{uint8_t(intOf(s[0])), uint8_t(intOf(s[1])), uint8_t(intOf(s[2]))};
    }
    palette.push_back(c);
  }
  std::string out;
  // A nil palette passes none, so the encoder picks the colours itself.
  if (!encodeGif(*b, given ? &palette : nullptr, bits, arg.i(3) != 0, out)) return arg.retNil();
  return arg.retString(out.data(), int64_t(out.size()));
}

int bitmapToJpg(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.retNil();
  // Nil means 75; other values are clamped, so 150 becomes 100.
  int quality = arg.isNil(1) ? 75 : std::clamp(arg.i(1), 0, 100);
  std::string out;
  if (!encodeJpeg(*b, quality, out)) return arg.retNil();
  return arg.retString(out.data(), int64_t(out.size()));
}

int bitmapToPng(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  std::string out;
  // A nonzero second argument asks for an alpha channel.
  if (!b || !encodePng(*b, arg.i(1) != 0, out)) return arg.retNil();
  return arg.retString(out.data(), int64_t(out.size()));
}

}  // namespace velta
