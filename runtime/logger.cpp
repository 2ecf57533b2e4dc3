// The log printer.
#include "runtime/logger.hpp"

namespace velta {

void logPrintV(Logger* log, int level, const char* format, va_list args) {
  if (!log->shows(level)) return;
  FILE* out = (level & LOG_OUTPUT) ? log->outputStream() : log->errorSide();
  vfprintf(out, format, args);
}

void logPrint(Logger* log, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logPrintV(log, level, format, args);
  va_end(args);
}

static void errorSidePrint(Logger* log, int level, const char* format, va_list args) {
  if (!log->shows(level)) return;
  vfprintf(log->errorSide(), format, args);
}

void compilerPrint(Logger* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorSidePrint(log, LOG_COMPILER, format, args);
  va_end(args);
}

void interpreterPrint(Logger* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  errorSidePrint(log, LOG_MACHINE, format, args);
  va_end(args);
}

}  // namespace velta
