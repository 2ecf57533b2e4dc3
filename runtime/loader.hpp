// The bytecode file: header, compressed image, and loading into the program context.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/instance.hpp"

namespace velta {

struct PathContext;

// Writes the header and the compressed image (already ending with its check
// word) in one piece, creating missing directories: 0 or -1.
[[nodiscard]] int writeBytecodeFile(const uint8_t* image, size_t length, const std::string& path,
                                    const PathContext& paths);

// Reads a bytecode file (resolved against the current directory) and loads its image.
[[nodiscard]] int loadProgramFile(VmInstance* vm, const std::string& path);
// Loads an image held in memory (copied).
[[nodiscard]] int loadProgramImage(VmInstance* vm, const uint8_t* image, size_t length);

}  // namespace velta
