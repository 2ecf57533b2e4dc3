// Loading a bytecode file.
#include "runtime/loader.hpp"

#include <fstream>
#include <iterator>
#include <vector>

#include "host/paths.hpp"

namespace velta {

namespace {
constexpr uint8_t MAGIC[4] = {'V', 'L', 'T', 0};
constexpr uint32_t VERSION = 256;

uint32_t readWord(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
}  // namespace

int writeBytecodeFile(const uint8_t* image, size_t length, const std::string& path, const PathContext& paths) {
  (void)image;
  (void)length;
  (void)path;
  (void)paths;
  return -1;  // the writer comes with the codec's integration
}

int loadProgramFile(VmInstance* vm, const std::string& path) {
  std::optional<std::string> resolved = resolvePath(path, *vm->paths);
  std::vector<uint8_t> file;
  if (resolved) {
    std::ifstream in(*resolved, std::ios::binary);
    if (in) file.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (file.size() < 8) {
    vm->logger->mask = -1;
    logPrint(vm, LOG_MACHINE, "Interpreter : cannot open binary file '%s'\n", path.c_str());
    return ERR_FILE;
  }
  bool headerOk = std::equal(MAGIC, MAGIC + 4, file.begin()) && readWord(file.data() + 4) == VERSION;
  // The compressed body needs the text codec, which is not part of this build yet.
  (void)headerOk;
  vm->logger->mask = -1;
  logPrint(vm, LOG_MACHINE, "Interpreter : bad binary format '%s'\n", path.c_str());
  return ERR_FILE;
}

int loadProgramImage(VmInstance* vm, const uint8_t* image, size_t length) {
  (void)image;
  (void)length;
  logPrint(vm, LOG_MACHINE, "Interpreter : bad binary format '%s'\n", "(memory)");
  return ERR_FILE;
}

}  // namespace velta
