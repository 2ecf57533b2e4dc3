// The log printer: levels, mask and the routing of messages to their files.
#pragma once
#include <cstdarg>
#include <cstdio>

namespace velta {

enum LogLevel : int {
  LOG_MACHINE = 1,   // banner, loop start and end, load statistics, run-time errors, collector cycles
  LOG_RESOURCE = 2,  // failures to open a resource, network events
  LOG_DEBUG = 4,     // forced collections, stack growth and dumps, finalisers
  LOG_COMPILER = 8,  // compiler messages
  LOG_OUTPUT = 0x10, // program output
};

// The two files belong to the program's File values; the logger only refers to them.
struct Logger {
  int enabled = 1;
  int mask = LOG_OUTPUT;
  FILE* errorFile = nullptr;
  FILE* outputFile = nullptr;

  bool shows(int level) const { return enabled && (level & mask) != 0; }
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

// The compiler's printer: shown under bit 8, always on the error side.
void compilerPrint(Logger* log, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The interpreter's error printer: shown under bit 1, always on the error side.
void interpreterPrint(Logger* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace velta
