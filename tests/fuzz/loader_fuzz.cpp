// Fuzz target for the loader: arbitrary bytes loaded as a program image, as
// the body of a bytecode file, or written as a file and loaded back; a
// program that loads then runs for a capped number of instructions.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/paths.hpp"
#include "runtime/interpreter.hpp"
#include "runtime/loader.hpp"
#include "runtime/opcodes.hpp"
#include "runtime/program.hpp"
#include "runtime/registry.hpp"

namespace {

using namespace velta;

int pairNative(ExecContext* ctx, void*) {
  vmMakeTuple(ctx, 2);
  return 0;
}
int extraNative(ExecContext* ctx, void*) {  // one value too many
  vmPush(ctx, NIL);
  return 0;
}
int stopNative(ExecContext* ctx, void*) {
  ctx->vm->stopCode = 1;
  vmPush(ctx, NIL);
  return 0;
}

const NativeRow NATIVES[] = {
    {"pair", "fun[u0 u1][u0 u1]", pairNative},
    {"extra", "fun[u0]u0", extraNative},
    {"stop", "fun[]I", stopNative},
};

constexpr uint64_t kInstructionCap = 20000;

// Runs are bounded in instructions, not in the work of one instruction: skip
// programs whose frames are large or that can ask for an array of any size.
bool cheapToRun(const ProgramContext* p) {
  for (const FunctionRecord& f : p->functionTable)
    if (f.nlocals > 256) return false;
  for (uint32_t i = 0; i < p->codeLength; i++)
    if (p->codeBase[i] == OP_MKTAB) return false;
  return true;
}

// A file that lives in memory, reached by path.
const std::string& scratchPath() {
  static std::string path = [] {
    int fd = memfd_create("velta-loader-fuzz", 0);
    if (fd < 0) std::abort();
    return "/proc/self/fd/" + std::to_string(fd);
  }();
  return path;
}

void writeScratch(const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(scratchPath().c_str(), "wb");
  if (!f) std::abort();
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) std::abort();
  std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Logger quiet;
  quiet.enabled = 0;
  PathContext paths;
  paths.currentDir = "/";
  VmInstance* vm = vmCreate(&paths, &quiet);
  if (!vm || registerPackage(vm, NATIVES, nullptr) != 0) std::abort();
  vmPushCString("argument", vm->mainContext);
  vm->program->argCount = 1;

  int mode = data[0] % 3;
  data++;
  size--;
  int rc;
  if (mode == 0) {
    rc = loadProgramImage(vm, data, size);
  } else if (mode == 1) {  // the bytes are a compressed body
    std::vector<uint8_t> file = {'V', 'L', 'T', 0, 0, 1, 0, 0};
    file.insert(file.end(), data, data + size);
    writeScratch(file);
    rc = loadProgramFile(vm, scratchPath());
  } else {  // the bytes are an image, written as a file and read back
    std::vector<uint8_t> image(data, data + size);
    image.insert(image.end(), {'V', 'L', 'T', 0});
    if (writeBytecodeFile(image.data(), image.size(), scratchPath(), paths) != 0) std::abort();
    rc = loadProgramFile(vm, scratchPath());
  }
  if (rc != OK && rc != ERR_FILE && rc != ERR_LINK) std::abort();
  if (rc == OK && cheapToRun(vm->program)) {
    rc = runInterpreter(vm->mainContext, kInstructionCap);
    if (rc > 0 || rc < ERR_RETURN) std::abort();
  }
  vmFree(vm);
  return 0;
}
