// The LZW text codec: dictionary, code widths, bit packing, compress and expand.
#include "runtime/lzw.hpp"

#include <algorithm>
#include <cassert>
#include <vector>

namespace velta::lzw {

namespace {

constexpr uint32_t kClearCode = 256;
constexpr uint32_t kEndCode = 257;
constexpr uint32_t kFirstFree = 258;  // entries of a fresh dictionary
constexpr uint32_t kMaxEntries = 4096;
constexpr uint16_t kNone = 0xFFFF;

// The decoder adds each entry one code later than the encoder, so it reads
// with the width the encoder used when it held one entry more.
constexpr int encoderWidth(uint32_t entries) {
  return entries < 512 ? 9 : entries < 1024 ? 10 : entries < 2048 ? 11 : 12;
}
constexpr int decoderWidth(uint32_t entries) { return encoderWidth(entries + 1); }

// Packs codes most significant bit first into a small chunk that is appended
// to the output when full, so that the output grows without a call per byte.
class BitWriter {
 public:
  BitWriter(ByteVector* out, size_t limit) : out_(out), limit_(limit) {}

  [[nodiscard]] bool put(uint32_t code, int width) {
    acc_ = (acc_ << width) | code;  // at most 7 + 12 bits pending: no loss
    pending_ += width;
    while (pending_ >= 8) {
      pending_ -= 8;
      if (!putByte(uint8_t(acc_ >> pending_))) return false;
    }
    return true;
  }

  // Writes the pending bits left aligned in one last byte.
  [[nodiscard]] bool finish() {
    if (pending_ > 0 && !putByte(uint8_t(acc_ << (8 - pending_)))) return false;
    pending_ = 0;
    return flush();
  }

 private:
  bool putByte(uint8_t byte) {
    if (fill_ == sizeof chunk_ && !flush()) return false;
    chunk_[fill_++] = byte;
    return true;
  }

  bool flush() {
    if (fill_ == 0) return true;
    if (size_t(out_->length) + fill_ > limit_) return false;
    vecAppend(out_, chunk_, int(fill_));
    fill_ = 0;
    return true;
  }

  ByteVector* out_;
  size_t limit_;
  uint32_t acc_ = 0;
  int pending_ = 0;
  size_t fill_ = 0;
  uint8_t chunk_[4096];
};

// Reads codes most significant bit first. Bytes past the end of the input
// read as 0xFF without touching memory.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t length) : data_(data), length_(length) {}

  // True when every real bit has been consumed: the next code would consist
  // of padding only. pos_ runs at most two bytes past the end.
  bool exhausted() const {
    return pos_ >= length_ && size_t(bits_) <= (pos_ - length_) * 8;
  }

  uint32_t get(int width) {
    while (bits_ < width) {
      acc_ = (acc_ << 8) | (pos_ < length_ ? data_[pos_] : 0xFFu);
      ++pos_;
      bits_ += 8;
    }
    bits_ -= width;
    return (acc_ >> bits_) & ((1u << width) - 1);
  }

 private:
  const uint8_t* data_;
  size_t length_;
  size_t pos_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
};

Status expandInto(const uint8_t* data, size_t length, ByteVector* out, size_t limit) {
  // Every entry's prefix has a lower number, so chains end and an entry is at
  // most 1 + (4096 - 258) bytes long: the stack always has room.
  uint16_t prefix[kMaxEntries];
  uint8_t last[kMaxEntries];
  uint8_t stack[4096];

  // Appends the bytes of entry `code` (below the entry count) and returns its
  // first byte, or -1 when the output would pass the limit.
  auto emit = [&](uint32_t code) -> int {
    uint8_t* top = stack + sizeof stack;
    while (code >= kFirstFree) {
      assert(top > stack + 1);
      *--top = last[code];
      code = prefix[code];
    }
    *--top = uint8_t(code);
    size_t n = size_t(stack + sizeof stack - top);
    if (size_t(out->length) + n > limit) return -1;
    vecAppend(out, top, int(n));
    return int(code);
  };

  BitReader in(data, length);
  uint32_t entries = kFirstFree;
  uint32_t previous = kNone;
  int previousFirst = 0;  // first byte of the previous code's entry
  for (;;) {
    // A code made only of padding would be all 1s: bad format, or, once the
    // dictionary is full, a code that repeats forever. Either way, stop here.
    if (in.exhausted()) return Status::BadFormat;
    uint32_t code = in.get(decoderWidth(entries));
    if (code == kEndCode) return Status::Ok;
    if (code == kClearCode) {
      entries = kFirstFree;
      previous = kNone;
      continue;
    }
    int first;
    if (previous == kNone) {
      if (code >= entries) return Status::BadFormat;
      first = emit(code);
    } else if (code < entries) {
      first = emit(code);
      if (first >= 0 && entries < kMaxEntries) {
        prefix[entries] = uint16_t(previous);
        last[entries] = uint8_t(first);
        ++entries;
      }
    } else if (code == entries) {
      // The encoder added this entry while writing the previous code: it is
      // the previous entry followed by its own first byte. At most 4095, so
      // the dictionary has room.
      prefix[entries] = uint16_t(previous);
      last[entries] = uint8_t(previousFirst);
      ++entries;
      first = emit(code);
    } else {
      return Status::BadFormat;
    }
    if (first < 0) return Status::TooLarge;
    previous = code;
    previousFirst = first;
  }
}

}  // namespace

ByteVector* compress(const uint8_t* data, size_t length, size_t maxOutput) {
  ByteVector* out = vecNew();
  BitWriter writer(out, std::min(maxOutput, kMaxOutput));
  // The dictionary as a hash table from (entry, next byte) to the longer
  // entry. A slot's tag is the key (entry << 8 | byte, 20 bits) under the
  // generation of the dictionary that filled it (12 bits, 0: never used), so
  // one comparison finds a match and a reset costs one increment.
  constexpr uint32_t kSlots = 16384;  // four times the entries: short probes
  constexpr uint32_t kGenerations = 4096;
  std::vector<uint32_t> tags(kSlots, 0);
  std::vector<uint16_t> codes(kSlots, 0);
  uint32_t generation = 1;

  bool ok = true;
  uint32_t entries = kFirstFree;
  if (length > 0) {
    uint32_t current = data[0];
    for (size_t i = 1; i < length && ok; ++i) {
      uint8_t byte = data[i];
      uint32_t key = current << 8 | byte;
      uint32_t tag = generation << 20 | key;
      uint32_t h = (key * 2654435761u) >> 18;  // 14 bits
      uint32_t found;
      while ((found = tags[h]) != tag && found >> 20 == generation) h = (h + 1) & (kSlots - 1);
      if (found == tag) {
        current = codes[h];
        continue;
      }
      ok = writer.put(current, encoderWidth(entries));
      if (entries == kMaxEntries) {
        ok = ok && writer.put(kClearCode, 12);
        if (++generation == kGenerations) {  // wrapped: forget every slot for real
          std::fill(tags.begin(), tags.end(), 0);
          generation = 1;
        }
        entries = kFirstFree;
      } else {
        tags[h] = tag;
        codes[h] = uint16_t(entries);
        ++entries;
      }
      current = byte;
    }
    ok = ok && writer.put(current, encoderWidth(entries));
    ++entries;  // counted, not stored: the decoder adds one for this code
  }
  ok = ok && writer.put(kEndCode, encoderWidth(entries)) && writer.finish();
  if (!ok) {
    vecFree(out);
    return nullptr;
  }
  return out;
}

Status expand(const uint8_t* data, size_t length, ByteVector** out, size_t maxOutput) {
  *out = nullptr;
  ByteVector* vec = vecNew();
  Status status = expandInto(data, length, vec, std::min(maxOutput, kMaxOutput));
  if (status != Status::Ok) {
    vecFree(vec);
    return status;
  }
  *out = vec;
  return Status::Ok;
}

}  // namespace velta::lzw
