// Start of the machine and the one ordered list of native packages.
#include "host/machine.hpp"

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "host/hookqueue.hpp"
#include "host/timers.hpp"
#include "lib/files.hpp"
#include "lib/floats.hpp"
#include "lib/strings.hpp"
#include "runtime/sysnatives.hpp"

namespace velta {

namespace {

constexpr const char* VERSION = "2.2.3";

// Everything from here on needs the host's event machinery (hook queue, loop).
int beginWindowGroup(VmInstance* vm) {
  vm->hasWindowSupport = 1;
  return createHookWindow(vm);
}

struct PackageStep {
  const char* name;
  int (*install)(VmInstance* vm);
};

// Registration order is part of the machine's contract: packages are declared to
// the compiler and listed by -dump in this order. Each package adds its entry here.
constexpr PackageStep PACKAGES[] = {
    {"system natives", registerSystemPackages},
    {"strings", registerStringPackage},
    {"floats", registerFloatPackage},
    {"files", registerFilePackages},
    // big integers, byte buffers, SHA-2 and AES
    {"window group", beginWindowGroup},
    {"timers", registerTimerPackage},
    // timers, bitmaps, windows, OpenGL, sockets, sound, Ogg Vorbis, ADPCM, compressor,
    // camera, processes and serial ports, TO7, Vectrex, mesh tools
};

}  // namespace

void printBanner(VmInstance* vm) {
  logPrint(vm, LOG_MACHINE, "Velta Virtual Machine\n");
  logPrint(vm, LOG_MACHINE, "V%s - compiler and virtual machine for Linux\n", VERSION);
  logPrint(vm, LOG_MACHINE, "%s\n", "------------------------------------------------------------");
}

int initMachineOnce(VmInstance* vm) {
  bool compiling = vm->compiler && !vm->compiler->noSource;
  if (compiling) vm->logger->setStartupMask(-1);
  printBanner(vm);
  if (compiling) {
    if (int err = compiler::compilerStart(vm->compiler)) return err;
  }
  for (const PackageStep& step : PACKAGES)
    if (int err = step.install(vm)) return err;
  return OK;
}

}  // namespace velta
