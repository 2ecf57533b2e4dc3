// Start of the machine and the one ordered list of native packages.
#include "host/machine.hpp"

#include "compiler/driver.hpp"
#include "compiler/state.hpp"
#include "emu/to7/to7.hpp"
#include "emu/vectrex/vectrex.hpp"
#include "runtime/hookqueue.hpp"
#include "host/timers.hpp"
#include "lib/buffers.hpp"
#include "lib/files.hpp"
#include "lib/bignum.hpp"
#include "lib/floats.hpp"
#include "lib/sha_aes.hpp"
#include "lib/strings.hpp"
#include "media/adpcm.hpp"
#include "media/camera.hpp"
#include "media/compressor.hpp"
#include "media/sound.hpp"
#include "media/vorbis.hpp"
#include "mesh/mesh.hpp"
#include "net/processes.hpp"
#include "net/sockets.hpp"
#include "runtime/sysnatives.hpp"
#include "ui/bitmaps.hpp"
#include "ui/gl.hpp"
#include "ui/windows.hpp"

namespace velta {

namespace {

constexpr const char* VERSION = "2.2.3";

// The window group starts with the hook window: everything after it needs the
// host's event machinery (hook queue, loop). A package of no rows.
int startWindowGroup(VmInstance* vm, void**) {
  vm->hasWindowSupport = 1;
  return createHookWindow(vm);
}

const NativePackage WINDOW_GROUP{"window group", {}, startWindowGroup};

// Registration order is part of the machine's contract: packages are declared
// to the compiler and listed by -dump in this order. A new package adds its
// one line here.
constexpr const NativePackage* PACKAGES[] = {
    &MACHINE_PACKAGE, &XML_TYPES_PACKAGE, &JSON_TYPE_PACKAGE, &INTEGER_PACKAGE, &LIST_PACKAGE,
    &TABLE_PACKAGE, &CONSOLE_PACKAGE, &CONTROL_PACKAGE, &FIXARG_PACKAGE,
    &STRING_PACKAGE,
    &FLOAT_PACKAGE,
    &FILE_PACKAGE, &FILE_STREAM_PACKAGE,
    &BIGNUM_PACKAGE,
    &BUFFER_PACKAGE,
    &SHA_AES_PACKAGE,
    &WINDOW_GROUP,
    &TIMER_PACKAGE,
    &BITMAP_PACKAGE,
    &WINDOW_PACKAGE,
    &GL_PACKAGE,
    &SOCKET_PACKAGE,
    &SOUND_PACKAGE,
    &VORBIS_PACKAGE,
    &ADPCM_PACKAGE,
    &COMPRESSOR_PACKAGE,
    &CAMERA_PACKAGE,
    &PROCESS_PACKAGE,
    &TO7_PACKAGE,
    &VECTREX_PACKAGE,
    &MESH_PACKAGE,
};

}  // namespace

std::span<const NativePackage* const> nativePackages() { return PACKAGES; }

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
  return registerPackages(vm, nativePackages());
}

}  // namespace velta
