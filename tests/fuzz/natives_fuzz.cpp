// Fuzz target for natives handed values of the wrong kind, as by a bytecode
// file edited by hand: the test programs are compiled once with every native
// package; each input picks one, changes bytes of its code and renames its
// links to other natives, and a program that still loads runs for a capped
// number of instructions. The loader checks the code, not the types, so a
// native may get a string for a File, an array for a string, a short array
// for a Floats: it must treat a mismatch as nil and never reach outside a block.
//
// Input: byte 0 picks the program; then records of five bytes:
//   kind % 4 < 3: code byte at offset (b1 b2 b3) modulo the code length := b4
//   kind % 4 == 3: link (b1 b2) modulo the link count := native (b3 b4) modulo
//                  the natives
#include <dirent.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "host/machine.hpp"
#include "runtime/interpreter.hpp"
#include "runtime/loader.hpp"
#include "runtime/lzw.hpp"
#include "runtime/paths.hpp"
#include "runtime/program.hpp"
#include "runtime/registry.hpp"

namespace {

using namespace velta;

constexpr uint64_t kInstructionCap = 20000;

// Natives whose effect reaches beyond the scratch directory or the process,
// or that wait on the outside world (a child's output, a device): a program
// naming one is not run.
constexpr std::string_view kOutside[] = {"exit",      "exitandkill", "execOpen", "execStart",       "execRead",
                                         "execSend",  "rsOpen",      "setcurrentdir", "filedelete", "dirdelete",
                                         "fileset_timewrite"};

bool reachesOutside(std::string_view name) {
  return std::find(std::begin(kOutside), std::end(kOutside), name) != std::end(kOutside);
}

uint32_t word(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// A compiled program cut at its sections: the link names apart, everything
// before and after them as bytes, and where the code starts in the rest.
struct Program {
  std::vector<uint8_t> globals;  // the first word
  std::vector<std::string> links;
  std::vector<uint8_t> rest;  // strings, functions, code, check word
  size_t codeStart = 0;       // in rest
};

bool split(const std::vector<uint8_t>& image, Program& p) {
  if (image.size() < 8) return false;
  p.globals.assign(image.begin(), image.begin() + 4);
  size_t pos = 4;
  for (;;) {
    const void* nul = pos < image.size() ? std::memchr(image.data() + pos, 0, image.size() - pos) : nullptr;
    if (!nul) return false;
    size_t end = size_t(static_cast<const uint8_t*>(nul) - image.data());
    if (end == pos) break;
    p.links.emplace_back(reinterpret_cast<const char*>(image.data() + pos), end - pos);
    pos = end + 1;
  }
  p.rest.assign(image.begin() + long(pos) + 1, image.end());
  size_t at = 0;
  for (;;) {  // strings
    if (at + 4 > p.rest.size()) return false;
    int32_t count = int32_t(word(p.rest, at));
    at += 4;
    if (count < 0) break;
    at += size_t(count);
  }
  for (;;) {  // function offsets
    if (at + 4 > p.rest.size()) return false;
    int32_t offset = int32_t(word(p.rest, at));
    at += 4;
    if (offset < 0) break;
  }
  p.codeStart = at;
  return p.codeStart + 4 < p.rest.size();
}

struct Corpus {
  std::string scratch;  // the programs' current directory, a few levels deep
  std::vector<Program> programs;
  std::vector<std::string> natives;
};

std::vector<uint8_t> readFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return bytes;
  uint8_t buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

// Compiles one source as vlt does, writing the bytecode file to `binary`,
// and gives back the image.
std::vector<uint8_t> compileImage(const std::string& source, const std::string& binary, const std::string& dir) {
  Logger quiet;
  quiet.enabled = 0;
  PathContext paths;
  paths.currentDir = dir;
  VmInstance* vm = vmCreate(&paths, &quiet);
  if (!vm) std::abort();
  vm->compiler = compiler::compilerCreate(vm);
  vm->freeCompiler = compiler::compilerFree;
  vm->compiler->initMachine = initMachineOnce;
  int err = compiler::compileSourceFile(vm->compiler, source);
  vm->compiler->binaryName = binary;  // named after the sources, as on the command line
  if (!err) err = compiler::finishOrLoad(vm->compiler);
  vmFree(vm);
  std::vector<uint8_t> image;
  std::vector<uint8_t> file = readFile(binary);
  if (err || file.size() < 8) {
    std::fprintf(stderr, "natives_fuzz: %s does not compile (%d)\n", source.c_str(), err);
    return image;
  }
  ByteVector* expanded = nullptr;
  if (lzw::expand(file.data() + 8, file.size() - 8, &expanded) != lzw::Status::Ok) return image;
  image.assign(expanded->data, expanded->data + expanded->length);
  vecFree(expanded);
  return image;
}

const Corpus& corpus() {
  static Corpus c = [] {
    Corpus c;
    char pattern[] = "/tmp/velta-natives-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    c.scratch = std::string(pattern) + "/a/b/c/d/";
    for (const char* sub : {"/a", "/a/b", "/a/b/c", "/a/b/c/d"}) mkdir((std::string(pattern) + sub).c_str(), 0700);
    std::vector<std::string> sources;
    if (DIR* d = opendir(VELTA_PROGRAMS_DIR)) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vlt") == 0)
          sources.push_back(std::string(VELTA_PROGRAMS_DIR) + "/" + name);
      }
      closedir(d);
    }
    std::sort(sources.begin(), sources.end());
    for (const std::string& source : sources) {
      Program p;
      if (split(compileImage(source, c.scratch + "fuzz.bvl", c.scratch), p)) c.programs.push_back(std::move(p));
    }
    if (c.programs.empty()) std::abort();
    for (const NativePackage* package : nativePackages())
      for (const NativeRow& row : package->rows)
        if (row.name && row.function && !reachesOutside(row.name)) c.natives.push_back(row.name);
    std::fprintf(stderr, "natives_fuzz: %zu programs, %zu natives, scratch %s\n", c.programs.size(),
                 c.natives.size(), c.scratch.c_str());
    return c;
  }();
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Corpus& c = corpus();
  if (size == 0) return 0;
  size_t which = data[0] % c.programs.size();
  Program p = c.programs[which];
  // NATIVES_FUZZ_SHOW=1 lists the changes, to be read beside VELTA_DISASM=1
  // of the program (code offsets as there).
  bool show = std::getenv("NATIVES_FUZZ_SHOW") != nullptr;
  if (show) std::fprintf(stderr, "program %zu\n", which);
  size_t codeLength = p.rest.size() - 4 - p.codeStart;  // the check word stays
  for (size_t at = 1; at + 5 <= size; at += 5) {
    const uint8_t* r = data + at;
    if (r[0] % 4 == 3) {
      if (p.links.empty()) continue;
      std::string& link = p.links[(size_t(r[1]) << 8 | r[2]) % p.links.size()];
      const std::string& native = c.natives[(size_t(r[3]) << 8 | r[4]) % c.natives.size()];
      if (show) std::fprintf(stderr, "link %s -> %s\n", link.c_str(), native.c_str());
      link = native;
    } else {
      size_t offset = (size_t(r[1]) << 16 | size_t(r[2]) << 8 | r[3]) % codeLength;
      if (show) std::fprintf(stderr, "code %zu: %d -> %d\n", offset, p.rest[p.codeStart + offset], r[4]);
      p.rest[p.codeStart + offset] = r[4];
    }
  }
  for (const std::string& link : p.links)
    if (reachesOutside(link)) return 0;

  std::vector<uint8_t> image = p.globals;
  for (const std::string& link : p.links) image.insert(image.end(), link.c_str(), link.c_str() + link.size() + 1);
  image.push_back(0);
  image.insert(image.end(), p.rest.begin(), p.rest.end());

  Logger quiet;
  quiet.enabled = 0;
  PathContext paths;
  paths.currentDir = c.scratch;
  VmInstance* vm = vmCreate(&paths, &quiet);
  if (!vm || registerPackages(vm, nativePackages()) != OK) std::abort();
  vmPushCString("argument", vm->mainContext);
  vm->program->argCount = 1;
  int rc = loadProgramImage(vm, image.data(), image.size());
  if (rc != OK && rc != ERR_FILE && rc != ERR_LINK) std::abort();
  if (rc == OK) {
    rc = runInterpreter(vm->mainContext, kInstructionCap);
    if (rc > 0 || rc < ERR_RETURN) std::abort();
  }
  vmFree(vm);
  return 0;
}
