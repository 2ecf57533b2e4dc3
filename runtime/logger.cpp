// The log printer.
#include "runtime/logger.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace velta {

namespace {

// Writes the message straight out when its level is shown; otherwise, for a compiler message held
// under a failure mask, formats it onto the end of held instead.
void print(Logger* log, int level, FILE* out, const char* format, va_list args) {
  if (log->shows(level)) {
    vfprintf(out, format, args);
  } else if (log->holds(level)) {
    // The sizing call consumes args, so the second call formats from this copy.
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(nullptr, 0, format, args);
    if (n > 0) {
      size_t at = log->held.size();
      // One byte more for the NUL that vsnprintf writes; the second resize drops it again.
      log->held.resize(at + size_t(n) + 1);
      vsnprintf(log->held.data() + at, size_t(n) + 1, format, again);
      log->held.resize(at + size_t(n));
    }
    va_end(again);
  }
}

}  // namespace

void logPrintV(Logger* log, int level, const char* format, va_list args) {
  if (!log->records(level)) return;
  // Program output goes through outputStream, which first flushes the error side.
  print(log, level, (level & LOG_OUTPUT) ? log->outputStream() : log->errorSide(), format, args);
}

void logPrint(Logger* log, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logPrintV(log, level, format, args);
  va_end(args);
}

void compilerPrint(Logger* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(log, LOG_COMPILER, log->errorSide(), format, args);
  va_end(args);
}

void interpreterPrint(Logger* log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  print(log, LOG_MACHINE | LOG_FAILURE, log->errorSide(), format, args);
  va_end(args);
}

void logReleaseHeld(Logger* log) {
  if (!log->held.empty()) std::fputs(log->held.c_str(), log->errorSide());
  log->held.clear();
}

bool parseLogSetting(const char* text, int* mask) {
  static constexpr struct {
    const char* word;
    int mask;
  } WORDS[] = {{"program", LOG_MASK_PROGRAM}, {"errors", LOG_MASK_ERRORS}, {"all", LOG_MASK_ALL}};
  for (const auto& w : WORDS) {
    if (std::strcmp(text, w.word) == 0) {
      *mask = w.mask;
      return true;
    }
  }
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text, &end, 0);
  // Rejects empty text, trailing characters and values outside INT32_MIN..UINT32_MAX; "0xFFFFFFFF"
  // gives 4294967295, stored as mask -1, the same as "all".
  if (!*text || *end || errno || value < INT32_MIN || value > UINT32_MAX) return false;
  *mask = int(uint32_t(value));
  return true;
}

}  // namespace velta
