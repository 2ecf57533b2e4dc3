// The log printer: levels, mask and the routing of messages to their files.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>

namespace velta {

enum LogLevel : int {
  LOG_MACHINE = 1,   // banner, loop start and end, load statistics, run-time errors, collector cycles
  LOG_RESOURCE = 2,  // failures to open a resource, network events
  LOG_DEBUG = 4,     // forced collections, stack growth and dumps, finalisers
  LOG_COMPILER = 8,  // compiler messages
  LOG_OUTPUT = 0x10, // program output
  // Not a level: also carried by the lines that report a failure (compile,
  // load, link and run-time errors, the error code), so that a mask with this
  // bit shows them and not the rest of their level.
  LOG_FAILURE = 0x20,
};

// The masks that VELTA_LOG names: the program's output alone, with the
// failures, or everything.
inline constexpr int LOG_MASK_PROGRAM = LOG_OUTPUT;
inline constexpr int LOG_MASK_ERRORS = LOG_OUTPUT | LOG_FAILURE;
inline constexpr int LOG_MASK_ALL = -1;

// The two files belong to the program's File values; the logger only refers to them.
struct Logger {
  int enabled = 1;
  int mask = LOG_OUTPUT;
  FILE* errorFile = nullptr;
  FILE* outputFile = nullptr;
  // A mask the user chose (VELTA_LOG): it replaces every mask that start-up
  // sets, though not one that a program or -verbose sets.
  bool maskChosen = false;
  int chosenMask = 0;
  // Compiler messages kept back while failures are shown without compiler
  // messages: those of the declaration being compiled, shown if it fails.
  std::string held;

  bool shows(int level) const { return enabled && (level & mask) != 0; }
  bool holds(int level) const { return enabled && (level & LOG_COMPILER) && (mask & LOG_FAILURE); }
  // Whether a message at this level is shown or held: worth formatting.
  bool records(int level) const { return shows(level) || holds(level); }
  void setStartupMask(int startupMask) { mask = maskChosen ? chosenMask : startupMask; }
  FILE* errorSide() const { return errorFile ? errorFile : stderr; }
  FILE* outputSide() const { return outputFile ? outputFile : stdout; }
  // The output side, once the messages printed so far are out: program output
  // never overtakes the messages before it.
  FILE* outputStream() const {
    std::fflush(errorSide());
    return outputSide();
  }
};

// Prints when enabled and level & mask; level 0x10 goes to the output file, any other to the error file.
void logPrint(Logger* log, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void logPrintV(Logger* log, int level, const char* format, va_list args);

// Shows the compiler messages held back, or forgets them.
void logReleaseHeld(Logger* log);
inline void logDropHeld(Logger* log) { log->held.clear(); }

// A VELTA_LOG value: a mask (decimal or 0x hex), "program", "errors" or "all";
// false when it is none of these.
bool parseLogSetting(const char* text, int* mask);

// The compiler's printer: shown under bit 8, always on the error side.
void compilerPrint(Logger* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The interpreter's error printer: shown under bit 1 (and as a failure), always on the error side.
void interpreterPrint(Logger* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace velta
