// The lexer: tokens NUL-terminated in place, comments, string literals and source positions.
#include "compiler/lexer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "runtime/paths.hpp"
#include "platform/system.hpp"

namespace velta::compiler {

namespace {

// Results of scanToken besides a token's start index.
constexpr int kEndOfText = -1;
constexpr int kUnclosedString = -2;

constexpr bool isDigit(int c) { return c >= '0' && c <= '9'; }

// The bytes of words (names and numbers), by unsigned byte value: one load in
// the scanning loops.
struct WordBytes {
  bool of[256] = {};
  constexpr WordBytes() {
    for (int c = 0; c < 256; c++) of[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_';
  }
};
constexpr WordBytes WORD_BYTES;
inline bool isWordByte(int c) { return WORD_BYTES.of[uint8_t(c)]; }
inline bool isHexDigit(int c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int hexValue(int c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

inline void restoreSavedByte(Lexer* lx) {
  if (lx->savedPos < 0) return;
  lx->text[lx->savedPos] = lx->savedChar;
  lx->savedPos = -1;
}

// Whether `first` followed by `second` forms one symbol token.
bool isSymbolPair(int first, int second) {
  switch (first) {
    case '&': case '|': case ':': case '^': case ';': return second == first;
    case '-': return second == '>' || second == '.';
    case '+': return second == '.';
    case '*': return second == '.' || second == '/';
    case '/': return second == '.' || second == '*' || second == '>';
    case '<': return second == '<' || second == '/' || second == '.' || second == '=';
    case '>': return second == '>' || second == '.' || second == '=';
    case '=': return second == '=' || second == '.';
    case '!': return second == '=';
    default: return false;
  }
}

// One token with line comments skipped but block comments not interpreted:
// its start index, kEndOfText, or kUnclosedString once reported. The byte
// after a token is never consumed: the next call reads it again (and counts
// it if it is a newline).
int scanToken(Lexer* lx) {
  char* const text = lx->text;
  restoreSavedByte(lx);
  const char* p = text + lx->pos;
  int line = lx->line;
  const char* lineStart = text + lx->lineStart;
  // The state at p, as the caller and the next call see it.
  auto store = [&] {
    lx->pos = int(p - text);
    lx->line = line;
    lx->lineStart = int(lineStart - text);
  };
  for (;;) {
    // Blanks and control bytes; bytes are signed, so 0x80..0xFF count as
    // blanks too. The final NUL is never passed.
    int c = static_cast<signed char>(*p);
    while (c <= 32) {
      if (c == 0) {
        store();
        lx->tokLine = line;
        lx->tokLineStart = lx->lineStart;
        lx->tokStart = lx->pos;
        return kEndOfText;
      }
      p++;
      if (c == '\n') {
        line++;
        lineStart = p;
      }
      c = static_cast<signed char>(*p);
    }
    lx->tokLine = line;
    lx->tokLineStart = int(lineStart - text);
    lx->tokStart = int(p - text);
    p++;

    if (c == '"') {
      bool escaped = false;
      for (;;) {
        c = static_cast<signed char>(*p);
        if (c == 0) {
          store();
          logPrint(lx->log, LOG_COMPILER, "uncomplete string reaches EOF\n");
          return kUnclosedString;
        }
        p++;
        if (c == '\n') {
          line++;
          lineStart = p;
        }
        if (c == '"' && !escaped) break;
        escaped = c == '\\' ? !escaped : false;
      }
    } else if (isWordByte(c)) {
      bool allDigits = isDigit(c);
      while (allDigits && isWordByte(*p)) allDigits = isDigit(*p++);
      while (isWordByte(*p)) p++;
      if (*p == '.' && allDigits) {
        p++;
        while (isDigit(*p)) p++;
      }
    } else {
      int second = static_cast<signed char>(*p);
      if (c == '/' && second == '/') {
        p++;
        for (;;) {
          c = static_cast<signed char>(*p);
          if (c == 0) {
            store();
            return kEndOfText;
          }
          p++;
          if (c == '\n') break;
        }
        line++;
        lineStart = p;
        continue;
      }
      if (isSymbolPair(c, second)) {
        p++;
        if ((c == '<' || c == '>' || c == '!') && second == '=' && *p == '.') p++;
      }
    }

    store();
    lx->savedPos = lx->pos;
    lx->savedChar = text[lx->pos];
    text[lx->pos] = 0;
    return lx->tokStart;
  }
}

inline bool tokenIs(const char* token, char a, char b) { return token[0] == a && token[1] == b && token[2] == 0; }

// Skips the rest of a block comment whose "/*" was just read; false at end of text.
bool skipBlockComment(Lexer* lx) {
  int depth = 1;
  while (depth > 0) {
    int start = scanToken(lx);
    if (start < 0) {
      logPrint(lx->log, LOG_COMPILER, "unbalanced comment reaches EOF\n");
      return false;
    }
    const char* raw = lx->text + start;
    if (tokenIs(raw, '/', '*'))
      depth++;
    else if (tokenIs(raw, '*', '/'))
      depth--;
  }
  return true;
}

Lexer* newLexer(Logger* log, char* text, char* fileName) {
  auto* lx = new Lexer;
  lx->log = log;
  lx->text = text;
  lx->fileName = fileName;
  return lx;
}

}  // namespace

Lexer* lexerOpenFile(Logger* log, const PathContext& paths, const std::string& path) {
  std::optional<std::string> resolved = resolvePath(path, paths);
  char* text = resolved ? platform::readRegularFile(*resolved, nullptr) : nullptr;
  if (!text) {
    logPrint(log, LOG_RESOURCE | LOG_FAILURE, "Parser : cannot open file %s\n", path.c_str());
    if (resolved && platform::isDirectory(*resolved))
      logPrint(log, LOG_RESOURCE | LOG_FAILURE, "Parser : %s is a directory\n", path.c_str());
    return nullptr;
  }
  char* fileName = strdup(path.c_str());
  if (!fileName) {
    std::free(text);
    return nullptr;
  }
  return newLexer(log, text, fileName);
}

Lexer* lexerOpenText(const char* text, Logger* log) {
  char* copy = strdup(text ? text : "");
  if (!copy) return nullptr;
  return newLexer(log, copy, nullptr);
}

void lexerClose(Lexer* lexer) {
  if (!lexer) return;
  std::free(lexer->fileName);
  std::free(lexer->text);
  delete lexer;
}

char* lexerScan(Lexer* lexer) {
  for (;;) {
    int start = scanToken(lexer);
    if (start < 0) {
      lexer->token = nullptr;
      return nullptr;
    }
    char* token = lexer->text + start;
    if (!tokenIs(token, '/', '*')) {
      lexer->token = token;
      return token;
    }
    if (!skipBlockComment(lexer)) {
      lexer->token = nullptr;
      return nullptr;
    }
  }
}

int lexerExpect(Lexer* lexer, const char* text) {
  const char* token = lexerNext(lexer);
  if (!token) {
    logPrint(lexer->log, LOG_COMPILER, "Parser : '%s' expected (found EOF)\n", text);
    return -5;
  }
  if (std::strcmp(token, text) != 0) {
    logPrint(lexer->log, LOG_COMPILER, "Parser : '%s' expected (found '%s')\n", text, token);
    return -5;
  }
  return 0;
}

// Reads the source through the saved byte instead of putting it back, so the
// current token stays terminated and a pushed-back token stays usable.
void lexerShowPosition(Lexer* lexer) {
  auto byteAt = [lexer](int i) { return i == lexer->savedPos ? lexer->savedChar : lexer->text[i]; };
  std::string report;
  report.reserve(128);
  for (int i = lexer->tokLineStart;; i++) {
    char c = byteAt(i);
    if (c == 0 || c == '\n') break;
    report += c;
  }
  report += "\n>";
  for (int i = lexer->tokLineStart; i < lexer->tokStart; i++) report += byteAt(i) == '\t' ? '\t' : ' ';
  report += "^\n";
  if (lexer->fileName)
    logPrint(lexer->log, LOG_COMPILER, ">line %d in '%s' :\n>%s", lexer->tokLine + 1, lexer->fileName,
             report.c_str());
  else
    logPrint(lexer->log, LOG_COMPILER, ">line %d :\n>%s", lexer->tokLine + 1, report.c_str());
}

void lexerDecodeString(Lexer* lexer, ByteVector* vec) {
  vec->length = 0;
  const char* p = lexer->token;
  if (!p || *p != '"') return;
  p++;
  // Every loop stops at a NUL as well, so a token that is not a whole literal
  // cannot lead past the text.
  for (;;) {
    auto c = static_cast<uint8_t>(*p++);
    if (c == 0 || c == '"') return;
    if (c != '\\') {
      vecPushByte(vec, c);
      continue;
    }
    c = static_cast<uint8_t>(*p);
    if (c == 0) return;
    p++;
    if (c < 0x20) {
      // A backslash before a line break joins the next line and eats its
      // leading control bytes (tabs), not its spaces.
      while (*p != 0 && static_cast<uint8_t>(*p) < 0x20) p++;
    } else if (c == 'n') {
      vecPushByte(vec, 10);
    } else if (c == 'z') {
      vecPushByte(vec, 0);
    } else if (c == '$') {
      int value = 0;
      for (int k = 0; k < 2 && isHexDigit(*p); k++) value = value * 16 + hexValue(*p++);
      vecPushByte(vec, static_cast<uint8_t>(value));
    } else if (isDigit(c)) {
      int value = c - '0';
      for (int k = 1; k < 3 && isDigit(*p); k++) value = value * 10 + (*p++ - '0');
      vecPushByte(vec, static_cast<uint8_t>(value % 256));
    } else {
      vecPushByte(vec, c);
    }
  }
}

}  // namespace velta::compiler
