// The start-up driver.
#include "host/driver.hpp"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "compiler/driver.hpp"
#include "runtime/eventloop.hpp"
#include "host/machine.hpp"
#include "runtime/interpreter.hpp"
#include "runtime/program.hpp"
#include "platform/system.hpp"
#include "runtime/paths.hpp"

namespace velta {

namespace {

constexpr const char* USAGE = "vlt [-h] [source.vlt*|list.lvlt] [binary.bvl]\n";

// After "out.bvl" was looked for because nothing was named and not found: how
// to run a source, and why an argument naming a file or folder was not one.
void hintUsage(VmInstance* vm, const std::vector<std::string>& args) {
  logPrint(vm, LOG_MACHINE | LOG_FAILURE, "%s", USAGE);
  logPrint(vm, LOG_MACHINE | LOG_FAILURE, "To run a program: vlt NAME.vlt [arguments]\n");
  for (const std::string& arg : args) {
    if (arg.empty() || access(arg.c_str(), F_OK) != 0) continue;
    if (platform::isDirectory(arg))
      logPrint(vm, LOG_MACHINE | LOG_FAILURE, "'%s' is a directory, not a source\n", arg.c_str());
    else
      logPrint(vm, LOG_MACHINE | LOG_FAILURE, "'%s' is not a source (NAME.vlt): it was passed to the program\n",
               arg.c_str());
  }
}

std::string withSlash(std::string dir) {
  dir = toSlashes(std::move(dir));
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

std::string currentDirectory() {
  std::string dir(4096, '\0');
  if (!getcwd(dir.data(), dir.size())) return "/";
  dir.resize(std::strlen(dir.c_str()));
  return withSlash(dir);
}

// Walks the arguments in order; sets `helpShown` when -h ends the run.
int walkArguments(VmInstance* vm, const std::vector<std::string>& args, bool* helpShown) {
  compiler::CompilerState* state = vm->compiler;
  for (const std::string& arg : args) {
    if (arg == "-h") {
      printBanner(vm);
      logPrint(vm, LOG_MACHINE, "%s", USAGE);
      *helpShown = true;
      return OK;
    }
    if (hasExtension(arg, ".vlt")) {
      if (int err = compiler::compileSourceFile(state, arg)) return err;
    } else if (hasExtension(arg, ".lvlt")) {
      if (int err = compiler::compileListFile(arg, state)) return err;
    } else if (hasExtension(arg, ".bvl")) {
      if (state->binaryName) {
        vm->logger->setStartupMask(-1);  // shown, as a failed load is
        compilerPrint(vm->logger, "Compiler : error : too many binary files in the command line\n");
        return ERR_SYNTAX;
      }
      state->binaryName = arg;
    } else if (arg == "-dump") {
      vm->dump = 1;
    } else if (arg == "-verbose") {
      vm->verbose = 1;
      vm->logger->mask = -1;
      vm->logger->maskChosen = false;  // asked for on this command line: wins over VELTA_LOG
    } else {
      if (!vmPushString(int64_t(arg.size()), vm->mainContext, arg.data())) return ERR_MEMORY;
      vm->program->argCount++;
    }
  }
  return OK;
}

}  // namespace

int runProgram(const std::vector<std::string>& args, const std::optional<std::string>& home,
               const std::string& machineGuid, bool* reportedError) {
  Logger logger;
  if (const char* setting = std::getenv("VELTA_LOG")) {
    if (parseLogSetting(setting, &logger.chosenMask)) {
      logger.maskChosen = true;
      logger.mask = logger.chosenMask;
    } else {
      std::fprintf(stderr, "VELTA_LOG : '%s' ignored (a mask, program, errors or all)\n", setting);
    }
  }
  PathContext paths;
  paths.currentDir = currentDirectory();
  if (home) paths.homeDir = withSlash(*home);
  paths.machineGuid = machineGuid;

  VmInstance* vm = vmCreate(&paths, &logger);
  if (!vm) {
    logPrint(&logger, LOG_MACHINE | LOG_FAILURE, "%s (%d)\n", errorName(ERR_MEMORY), ERR_MEMORY);
    *reportedError = true;
    return 0;
  }
  vm->compiler = compiler::compilerCreate(vm);
  vm->freeCompiler = compiler::compilerFree;
  vm->compiler->initMachine = initMachineOnce;

  bool helpShown = false;
  int err = walkArguments(vm, args, &helpShown);
  bool defaultBinary = false;  // nothing named: "out.bvl" beside the executable is the program
  if (!err && !helpShown) {
    defaultBinary = vm->compiler->noSource && !vm->compiler->binaryName;
    err = compiler::finishOrLoad(vm->compiler);
  }
  if (!err && !helpShown) {
    logDropHeld(vm->logger);  // compiled without failure
    // The boot function initialises the globals and calls main.
    err = runInterpreter(vm->mainContext);
    if (!err && !vm->stopCode) vmDrop(vm->mainContext, 1);  // main's result
  }
  if (err) {
    logReleaseHeld(vm->logger);  // what the compiler said about the failure
    logPrint(vm, LOG_MACHINE | LOG_FAILURE, "%s (%d)\n", errorName(err), err);
    if (defaultBinary && err == ERR_FILE) hintUsage(vm, args);
    *reportedError = true;
  } else {
    runMessageLoop(vm);
  }
  int stopCode = vm->stopCode;
  int dump = vm->dump;
  vmFree(vm);
  return dump ? 2 : stopCode;
}

}  // namespace velta
