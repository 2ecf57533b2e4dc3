// The lexer: tokens of one source text, NUL-terminated in place, with one token
// of push-back and the source position of the last token for error reports.
#pragma once
#include <string>

#include "runtime/bytevector.hpp"
#include "runtime/logger.hpp"

namespace velta {
struct PathContext;
}

namespace velta::compiler {

struct Lexer {
  Logger* log = nullptr;
  char* fileName = nullptr;   // owned; none for a text lexer
  char* text = nullptr;       // owned, NUL-terminated
  int pos = 0;                // next unread byte
  char savedChar = 0;         // byte overwritten by the NUL ending the current token
  int savedPos = -1;          // its index, -1 when nothing is overwritten
  char* token = nullptr;      // current token; null at end of text
  int pushedBack = 0;
  int line = 0;               // 0-based line of pos
  int lineStart = 0;
  int tokLine = 0, tokLineStart = 0, tokStart = 0;
};

// A word token that starts with a letter or "_" is a name: the lexer keeps
// only letters, digits and "_" in such a token.
inline bool isNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool isNameToken(const char* token) { return token && isNameStart(token[0]); }

// Reads the whole file (resolved against the current directory); none on failure,
// after logging "Parser : cannot open file %s\n" at level 2.
Lexer* lexerOpenFile(Logger* log, const PathContext& paths, const std::string& path);
Lexer* lexerOpenText(const char* text, Logger* log);
void lexerClose(Lexer* lexer);
// The next token read from the text (lexerNext without the push-back).
char* lexerScan(Lexer* lexer);
// The next token, or null at end of text or after a lexical error. The parser
// looks one token ahead at every level, so the pushed-back case is inline.
inline char* lexerNext(Lexer* lexer) {
  if (lexer->pushedBack) {
    lexer->pushedBack = 0;
    return lexer->token;
  }
  return lexerScan(lexer);
}
inline void lexerUnread(Lexer* lexer) { lexer->pushedBack = 1; }
// Reads one token; 0 when it equals `text`, else logs the expectation and returns -5.
[[nodiscard]] int lexerExpect(Lexer* lexer, const char* text);
void lexerShowPosition(Lexer* lexer);
// Decodes the current token (a string literal) into vec, whose length is reset first.
void lexerDecodeString(Lexer* lexer, ByteVector* vec);

}  // namespace velta::compiler
