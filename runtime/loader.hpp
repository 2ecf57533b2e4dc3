// The bytecode file (header and compressed image), the checks that an image is
// well formed, and loading an image into the program context.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/bytevector.hpp"
#include "runtime/heap.hpp"

namespace velta {

struct PathContext;

// Bytecode file:
//
//   +0  magic    'V' 'L' 'T' 0
//   +4  version  256 (32-bit little-endian)
//   +8  body     the image followed by a copy of the magic, compressed with the LZW codec
//
// Image, all integers 32-bit little-endian, sections without padding:
//
//   globals    G, the number of global slots
//   links      native names, each NUL-terminated, then one empty name
//   strings    for each string constant its byte count n >= 0 and n bytes; then -1
//   functions  for each function the offset of its record in the code area; then -1
//              (the last function is the boot function)
//   code       function records: nargs, nlocals, instructions
inline constexpr uint8_t BYTECODE_MAGIC[4] = {'V', 'L', 'T', 0};
inline constexpr uint32_t BYTECODE_VERSION = 256;

// Bounds of a loadable image; beyond them it is a bad format. The compiler
// refuses a program beyond them, so that what it writes always loads.
inline constexpr int32_t MAX_GLOBALS = 1 << 22;
inline constexpr int32_t MAX_LOCALS = 1 << 16;
// The largest image, check word included: fifty times the image of a
// generated 100 000-line program (5 MB). A bytecode file can expand about
// 2500 times, so its expansion stops at this size, long before a hostile
// file of a few hundred kilobytes could take a gigabyte.
inline constexpr int32_t MAX_IMAGE_BYTES = 1 << 28;

// Writes the header and the compressed image (already ending with its check
// word) in one piece, creating missing directories: 0 or -1. The path is
// resolved against the current directory.
[[nodiscard]] int writeBytecodeFile(const uint8_t* image, size_t length, const std::string& path,
                                    const PathContext& paths);

// Reads a bytecode file (resolved against the current directory) and loads its
// image: 0, -7 when the file cannot be read or is not a well-formed bytecode
// file, -8 when a native cannot be linked, -1 when memory runs out.
[[nodiscard]] int loadProgramFile(VmInstance* vm, const std::string& path);

// Loads an image held in memory (copied), with the same checks and codes.
//
// On success the program context holds the image and its tables, the globals
// array exists and is a root, and the main context's stack holds, in place of
// the argCount program arguments, their list and then the boot function's
// number: the interpreter's first `exec` calls the boot function with the list.
// A failed load may leave the globals array and the link lines behind.
[[nodiscard]] int loadProgramImage(VmInstance* vm, const uint8_t* image, size_t length);
// The same for an image the caller gives up (no copy of it is made).
[[nodiscard]] int loadProgramImage(VmInstance* vm, OwnedByteVector image);

}  // namespace velta
