// A small two-pass 6809 assembler for building test programs and ROMs.
//
// Its opcode table is written apart from any emulator's tables, so that a
// wrong opcode or mode number cannot hide by being wrong in both places.
//
// Syntax, one statement a line, ';' starts a comment:
//   label:  MNEMONIC operand        (a label may also start in column 0 without ':')
//   NAME    EQU expr                (or NAME = expr)
//   ORG expr | FCB e,e.. | FDB e,e.. | FCC "text" | RMB expr | SETDP expr | END
// Operands: #imm, <direct, >extended, plain address (extended), indexed
// (,X ,X+ ,X++ ,-X ,--X n,X A,X B,X D,X label,PCR n,PC), indirect [..] and
// [address]; register lists for PSHS/PULS/PSHU/PULU; register pairs for
// TFR/EXG. Expressions: numbers ($ff, 0xff, %1010, 255, 'c'), symbols, '*'
// (this statement's address), unary '-', binary '+' and '-'; a leading '<'
// in an indexed offset forces 8 bits, '>' forces 16 bits.
// Sizes are chosen in the first pass: an offset whose value is not yet known
// there takes 16 bits; direct addressing is used only when asked with '<'.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace asm6809 {

// The assembled memory: 64 KB, with the range that statements wrote.
struct Image {
  // Starts as all zeros, so any byte no statement wrote reads as 0 through range().
  std::vector<uint8_t> memory = std::vector<uint8_t>(65536, 0);
  // low starts above every address and high at 0, so the first emitted byte sets both; bytes()
  // treats low >= high as "nothing written".
  uint32_t low = 0x10000, high = 0;  // written bytes lie in [low, high)
  std::map<std::string, int32_t> symbols;
  // Set only by fail(), which keeps the first message, so this names the earliest failing line.
  std::string error;  // "line N: what", empty when assembled

  bool ok() const { return error.empty(); }
  // size bytes from address from (unwritten bytes read as fill).
  std::vector<uint8_t> range(uint32_t from, uint32_t size) const {
    std::vector<uint8_t> out(size);
    // The address wraps at 64 KB: range(0xFFFE, 4) reads 0xFFFE, 0xFFFF, 0x0000 and 0x0001.
    for (uint32_t i = 0; i < size; i++) out[i] = memory[(from + i) & 0xFFFF];
    return out;
  }
  // The written range.
  std::vector<uint8_t> bytes() const { return low < high ? range(low, high - low) : std::vector<uint8_t>{}; }
  // The assembler stores names in upper case, so lookups must use upper case; -1 comes back both
  // for an absent name and for a symbol whose value is -1.
  int32_t operator[](const std::string& name) const {
    auto it = symbols.find(name);
    return it == symbols.end() ? -1 : it->second;
  }
};

namespace detail {

// Instruction classes.
enum Kind {
  INH,     // no operand
  IMM8,    // immediate byte only (ORCC, ANDCC, CWAI)
  // Example: LDA is 0x86 immediate, 0x96 direct, 0xA6 indexed, 0xB6 extended.
  ACC8,    // 8-bit: imm/dir/idx/ext at code, +0x10, +0x20, +0x30
  ACC16,   // as ACC8 with a 16-bit immediate
  // Example: STA 0x87 gives 0x97 direct, 0xA7 indexed, 0xB7 extended.
  STORE,   // dir/idx/ext at code+0x10.. (no immediate; code is the unused immediate column)
  // Example: NEG is 0x00 direct, 0x60 indexed, 0x70 extended.
  RMW,     // memory read-modify-write: dir code, idx code+0x60, ext code+0x70
  BR8,     // 8-bit relative
  BR16,    // 16-bit relative
  LEA,     // indexed only
  // So PSHS 0x34 and PULS 0x35 use S, while PSHU 0x36 and PULU 0x37 use U.
  STACK,   // register list; code's low bit 1 = pull, bit 1 set = the U stack
  PAIR,    // TFR/EXG
};

struct Op {
  const char* name;
  // emitCode writes the high byte first: LDY 0x108E becomes 0x10 then 0x8E.
  int code;  // above 0xFF: page prefix in the high byte
  Kind kind;
};

// Built once on first call; aliases such as ASL/LSL and BCC/BHS share one code, and lookup is by
// exact upper-case name.
inline const std::vector<Op>& opTable() {
  static const std::vector<Op> table = {
      // inherent
      {"NOP", 0x12, INH}, {"SYNC", 0x13, INH}, {"DAA", 0x19, INH}, {"SEX", 0x1D, INH},
      {"RTS", 0x39, INH}, {"ABX", 0x3A, INH}, {"RTI", 0x3B, INH}, {"MUL", 0x3D, INH},
      {"SWI", 0x3F, INH}, {"SWI2", 0x103F, INH}, {"SWI3", 0x113F, INH},
      {"NEGA", 0x40, INH}, {"COMA", 0x43, INH}, {"LSRA", 0x44, INH}, {"RORA", 0x46, INH},
      {"ASRA", 0x47, INH}, {"ASLA", 0x48, INH}, {"LSLA", 0x48, INH}, {"ROLA", 0x49, INH},
      {"DECA", 0x4A, INH}, {"INCA", 0x4C, INH}, {"TSTA", 0x4D, INH}, {"CLRA", 0x4F, INH},
      {"NEGB", 0x50, INH}, {"COMB", 0x53, INH}, {"LSRB", 0x54, INH}, {"RORB", 0x56, INH},
      {"ASRB", 0x57, INH}, {"ASLB", 0x58, INH}, {"LSLB", 0x58, INH}, {"ROLB", 0x59, INH},
      {"DECB", 0x5A, INH}, {"INCB", 0x5C, INH}, {"TSTB", 0x5D, INH}, {"CLRB", 0x5F, INH},
      {"ORCC", 0x1A, IMM8}, {"ANDCC", 0x1C, IMM8}, {"CWAI", 0x3C, IMM8},
      // memory read-modify-write and jumps
      {"NEG", 0x00, RMW}, {"COM", 0x03, RMW}, {"LSR", 0x04, RMW}, {"ROR", 0x06, RMW},
      {"ASR", 0x07, RMW}, {"ASL", 0x08, RMW}, {"LSL", 0x08, RMW}, {"ROL", 0x09, RMW},
      {"DEC", 0x0A, RMW}, {"INC", 0x0C, RMW}, {"TST", 0x0D, RMW}, {"JMP", 0x0E, RMW},
      {"CLR", 0x0F, RMW},
      // accumulator A
      {"SUBA", 0x80, ACC8}, {"CMPA", 0x81, ACC8}, {"SBCA", 0x82, ACC8}, {"ANDA", 0x84, ACC8},
      {"BITA", 0x85, ACC8}, {"LDA", 0x86, ACC8}, {"STA", 0x87, STORE}, {"EORA", 0x88, ACC8},
      {"ADCA", 0x89, ACC8}, {"ORA", 0x8A, ACC8}, {"ADDA", 0x8B, ACC8},
      // accumulator B
      {"SUBB", 0xC0, ACC8}, {"CMPB", 0xC1, ACC8}, {"SBCB", 0xC2, ACC8}, {"ANDB", 0xC4, ACC8},
      {"BITB", 0xC5, ACC8}, {"LDB", 0xC6, ACC8}, {"STB", 0xC7, STORE}, {"EORB", 0xC8, ACC8},
      {"ADCB", 0xC9, ACC8}, {"ORB", 0xCA, ACC8}, {"ADDB", 0xCB, ACC8},
      // 16-bit
      {"SUBD", 0x83, ACC16}, {"ADDD", 0xC3, ACC16}, {"CMPX", 0x8C, ACC16}, {"LDX", 0x8E, ACC16},
      {"STX", 0x8F, STORE}, {"LDD", 0xCC, ACC16}, {"STD", 0xCD, STORE}, {"LDU", 0xCE, ACC16},
      {"STU", 0xCF, STORE}, {"JSR", 0x8D, STORE},
      {"CMPD", 0x1083, ACC16}, {"CMPY", 0x108C, ACC16}, {"LDY", 0x108E, ACC16}, {"STY", 0x108F, STORE},
      {"LDS", 0x10CE, ACC16}, {"STS", 0x10CF, STORE}, {"CMPU", 0x1183, ACC16}, {"CMPS", 0x118C, ACC16},
      // branches
      {"BRA", 0x20, BR8}, {"BRN", 0x21, BR8}, {"BHI", 0x22, BR8}, {"BLS", 0x23, BR8},
      {"BCC", 0x24, BR8}, {"BHS", 0x24, BR8}, {"BCS", 0x25, BR8}, {"BLO", 0x25, BR8},
      {"BNE", 0x26, BR8}, {"BEQ", 0x27, BR8}, {"BVC", 0x28, BR8}, {"BVS", 0x29, BR8},
      {"BPL", 0x2A, BR8}, {"BMI", 0x2B, BR8}, {"BGE", 0x2C, BR8}, {"BLT", 0x2D, BR8},
      {"BGT", 0x2E, BR8}, {"BLE", 0x2F, BR8}, {"BSR", 0x8D, BR8},
      {"LBRA", 0x16, BR16}, {"LBSR", 0x17, BR16},
      {"LBRN", 0x1021, BR16}, {"LBHI", 0x1022, BR16}, {"LBLS", 0x1023, BR16},
      {"LBCC", 0x1024, BR16}, {"LBHS", 0x1024, BR16}, {"LBCS", 0x1025, BR16}, {"LBLO", 0x1025, BR16},
      {"LBNE", 0x1026, BR16}, {"LBEQ", 0x1027, BR16}, {"LBVC", 0x1028, BR16}, {"LBVS", 0x1029, BR16},
      {"LBPL", 0x102A, BR16}, {"LBMI", 0x102B, BR16}, {"LBGE", 0x102C, BR16}, {"LBLT", 0x102D, BR16},
      {"LBGT", 0x102E, BR16}, {"LBLE", 0x102F, BR16},
      // addresses, stacks, registers
      {"LEAX", 0x30, LEA}, {"LEAY", 0x31, LEA}, {"LEAS", 0x32, LEA}, {"LEAU", 0x33, LEA},
      {"PSHS", 0x34, STACK}, {"PULS", 0x35, STACK}, {"PSHU", 0x36, STACK}, {"PULU", 0x37, STACK},
      {"EXG", 0x1E, PAIR}, {"TFR", 0x1F, PAIR},
  };
  return table;
}

// Applied to mnemonics, labels, symbols and register names, which makes all of them
// case-insensitive.
inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Splits at commas outside quotes and brackets.
inline std::vector<std::string_view> splitCommas(std::string_view s) {
  // Bracket depth keeps "[n,X]" whole when a list itself contains one; double quotes keep commas
  // inside FCC-style text.
  std::vector<std::string_view> parts;
  size_t start = 0;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"') {
      quote = c;
    } else if (c == '\'') {
      i++;  // character constant: its character is not a separator
    } else if (c == '[') {
      depth++;
    } else if (c == ']') {
      depth--;
    } else if (c == ',' && depth == 0) {
      parts.push_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
  }
  // The last piece is always pushed: an empty operand gives one empty part, and "1,2" gives "1"
  // and "2".
  parts.push_back(trim(s.substr(start)));
  return parts;
}

class Assembler {
 public:
  // The stored lines are views into source, which must outlive this call; each Assembler is used
  // for one run because image_ is moved out at the end.
  Image run(std::string_view source) {
    for (size_t p = 0; p < source.size();) {
      size_t e = source.find('\n', p);
      if (e == std::string_view::npos) e = source.size();
      lines_.push_back(source.substr(p, e - p));
      p = e + 1;
    }
    // Pass 1 defines symbols and picks indexed offset sizes; pass 2 writes bytes. The second pass
    // is skipped once an error is recorded.
    for (pass_ = 1; pass_ <= 2 && image_.error.empty(); pass_++) {
      // Both passes start at address 0, so identical sizes give identical label addresses in each
      // pass.
      pc_ = 0;
      for (line_ = 0; line_ < lines_.size() && image_.error.empty(); line_++) {
        // statement() returns false only after fail() has set the error.
        if (!statement(lines_[line_])) break;
      }
    }
    return std::move(image_);
  }

 private:
  Image image_;
  std::vector<std::string_view> lines_;
  // Keyed by line index, so pass 2 emits the same byte count as pass 1 even when a symbol that was
  // unknown then is now small.
  std::map<size_t, int> sizes_;  // offset size chosen in pass 1, by line
  size_t line_ = 0;
  int pass_ = 1;
  uint32_t pc_ = 0;
  // The value of '*' in expressions, fixed before any byte of the statement is emitted.
  uint32_t start_ = 0;  // address of the current statement
  // Set by END; statement() then ignores every later line.
  bool ended_ = false;

  // Always returns false, so callers can write "return fail(...)".
  bool fail(const std::string& what) {
    if (image_.error.empty()) image_.error = "line " + std::to_string(line_ + 1) + ": " + what;
    return false;
  }

  // In pass 1 only pc_ advances, which measures statement sizes; pass 2 stores bytes with the
  // address wrapped to 16 bits.
  void emit(int byte) {
    if (pass_ == 2) {
      uint32_t a = pc_ & 0xFFFF;
      image_.memory[a] = uint8_t(byte);
      if (a < image_.low) image_.low = a;
      if (a + 1 > image_.high) image_.high = a + 1;
    }
    pc_++;
  }
  void emitCode(int code) {
    if (code > 0xFF) emit(code >> 8);
    emit(code & 0xFF);
  }
  // Big-endian low 16 bits: 0x1234 gives 0x12, 0x34; -2 gives 0xFF, 0xFE.
  void emit16(int32_t v) {
    emit((v >> 8) & 0xFF);
    emit(v & 0xFF);
  }

  // Expression value; nullopt when a symbol is not known yet (pass 1) or on error.
  std::optional<int32_t> eval(std::string_view text, bool& error) {
    text = trim(text);
    if (text.empty()) {
      error = true;
      fail("missing expression");
      return std::nullopt;
    }
    int32_t total = 0;
    bool known = true;
    int sign = 1;
    size_t i = 0;
    bool expectTerm = true;
    while (i < text.size()) {
      char c = text[i];
      if (std::isspace(static_cast<unsigned char>(c))) {
        i++;
        continue;
      }
      if (expectTerm) {
        if (c == '-') {
          // Unary signs stack: "--5" is 5, and "5--3" is a binary minus then a unary minus, giving
          // 8.
          sign = -sign;
          i++;
          continue;
        }
        if (c == '+') {
          i++;
          continue;
        }
        int32_t v = 0;
        if (c == '*') {
          // '*' is the statement's start address, not pc_ partway through it.
          v = int32_t(start_);
          i++;
        } else if (c == '\'') {
          if (i + 1 >= text.size()) return error = true, fail("bad character constant"), std::nullopt;
          v = static_cast<unsigned char>(text[i + 1]);
          // The closing quote is optional: both 'A' and 'A give 65.
          i += (i + 2 < text.size() && text[i + 2] == '\'') ? 3 : 2;
        } else if (c == '$' || c == '%' || std::isdigit(static_cast<unsigned char>(c))) {
          int base = 10;
          if (c == '$') base = 16, i++;
          else if (c == '%') base = 2, i++;
          else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) base = 16, i += 2;
          size_t digits = 0;
          while (i < text.size()) {
            // A non-digit maps to 99, so it ends the number; "$1F" gives 31, and "%12" stops
            // before the 2, which then fails as a term where an operator is expected.
            int d = std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0'
                    : std::isxdigit(static_cast<unsigned char>(text[i])) ? (std::toupper(text[i]) - 'A' + 10)
                                                                         : 99;
            if (d >= base) break;
            v = v * base + d;
            i++;
            digits++;
          }
          if (!digits) return error = true, fail("bad number in '" + std::string(text) + "'"), std::nullopt;
        } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '@') {
          size_t b = i;
          while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_' ||
                                     text[i] == '.' || text[i] == '@'))
            i++;
          std::string name = upper(text.substr(b, i - b));
          auto it = image_.symbols.find(name);
          if (it == image_.symbols.end()) {
            if (pass_ == 2) return error = true, fail("undefined symbol " + name), std::nullopt;
            // Scanning goes on in pass 1 so syntax errors are still found, but the result is
            // nullopt.
            known = false;
          } else {
            v = it->second;
          }
        } else {
          return error = true, fail("bad expression '" + std::string(text) + "'"), std::nullopt;
        }
        // Each term takes the pending sign, which then resets to plus until an operator or unary
        // sign changes it.
        total += sign * v;
        sign = 1;
        expectTerm = false;
      } else {
        if (c == '+') sign = 1;
        else if (c == '-') sign = -1;
        else return error = true, fail("bad expression '" + std::string(text) + "'"), std::nullopt;
        i++;
        expectTerm = true;
      }
    }
    // A trailing operator leaves a term expected: "5+" fails.
    if (expectTerm) return error = true, fail("bad expression '" + std::string(text) + "'"), std::nullopt;
    if (!known) return std::nullopt;
    return total;
  }

  // Value in pass 2 (must be known); in pass 1 an unknown value counts as 0.
  bool value(std::string_view text, int32_t& out) {
    bool error = false;
    auto v = eval(text, error);
    if (error) return false;
    out = v.value_or(0);
    return true;
  }

  // Pass 1 refuses duplicates. Pass 2 refuses a value that differs from pass 1, such as a label
  // whose address shifted because an earlier statement changed size.
  bool define(const std::string& name, int32_t v) {
    auto it = image_.symbols.find(name);
    if (pass_ == 1) {
      if (it != image_.symbols.end()) return fail("symbol " + name + " defined twice");
      image_.symbols[name] = v;
    } else if (it != image_.symbols.end() && it->second != v) {
      return fail("symbol " + name + " moved between passes");
    }
    return true;
  }

  // Order: strip the comment, take any label, handle EQU, bind the label to pc_, then try
  // directives before instructions.
  bool statement(std::string_view text) {
    if (ended_) return true;
    // Strip the comment, outside quotes.
    char quote = 0;
    for (size_t i = 0; i < text.size(); i++) {
      char c = text[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"') {
        quote = c;
      } else if (c == '\'') {
        // Skipped so that ';' inside a character constant does not start a comment.
        i++;  // character constant: skip the character
      } else if (c == ';') {
        text = text.substr(0, i);
        break;
      }
    }
    start_ = pc_;
    std::string label;
    // Any non-space in column 0 makes the first word a label, so a mnemonic written in column 0 is
    // taken as a label name.
    bool columnZero = !text.empty() && !std::isspace(static_cast<unsigned char>(text[0]));
    std::string_view rest = trim(text);
    if (rest.empty()) return true;
    size_t sp = 0;
    while (sp < rest.size() && !std::isspace(static_cast<unsigned char>(rest[sp]))) sp++;
    std::string_view first = rest.substr(0, sp);
    if (first.back() == ':' || columnZero) {
      label = upper(first.back() == ':' ? first.substr(0, first.size() - 1) : first);
      rest = trim(rest.substr(sp));
      sp = 0;
      while (sp < rest.size() && !std::isspace(static_cast<unsigned char>(rest[sp]))) sp++;
    }
    std::string mnemonic = upper(rest.substr(0, sp));
    std::string_view operand = trim(rest.substr(sp));
    // EQU binds its name to the expression, not to pc_.
    if (mnemonic == "EQU" || mnemonic == "=") {
      if (label.empty()) return fail("EQU without a name");
      int32_t v;
      if (!value(operand, v)) return false;
      return define(label, v);
    }
    // Labels take pc_ at the statement's start, before its bytes are emitted.
    if (!label.empty() && !define(label, int32_t(pc_))) return false;
    if (mnemonic.empty()) return true;
    // directive() returns false only for a name it does not know, which is then looked up as an
    // instruction.
    return directive(mnemonic, operand) || instruction(mnemonic, operand);
  }

  // True when mnemonic was a directive and was handled (or failed).
  bool directive(const std::string& m, std::string_view operand) {
    int32_t v;
    if (m == "ORG") {
      // Returning true even when the value fails; the recorded error stops the run loop.
      if (!value(operand, v)) return true;
      pc_ = uint32_t(v) & 0xFFFF;
    } else if (m == "FCB" || m == "FDB") {
      for (auto part : splitCommas(operand)) {
        if (!value(part, v)) return true;
        if (m == "FCB") emit(v & 0xFF);
        else emit16(v);
      }
    } else if (m == "FCC") {
      // Any delimiter works if both ends match: /text/ and "text" both emit the four characters.
      if (operand.size() < 2 || operand.back() != operand.front()) return fail("FCC needs delimited text"), true;
      for (char c : operand.substr(1, operand.size() - 2)) emit(static_cast<unsigned char>(c));
    } else if (m == "RMB") {
      if (!value(operand, v)) return true;
      // Reserves space without writing it, so those bytes stay 0 and do not widen low/high.
      pc_ += uint32_t(v);
    } else if (m == "SETDP") {
    } else if (m == "END") {
      ended_ = true;
    } else {
      return false;
    }
    return true;
  }

  const Op* find(const std::string& m) {
    for (const Op& op : opTable())
      if (m == op.name) return &op;
    return nullptr;
  }

  bool instruction(const std::string& m, std::string_view operand) {
    const Op* op = find(m);
    if (!op) return fail("unknown mnemonic " + m);
    int32_t v;
    switch (op->kind) {
      case INH:
        if (!operand.empty()) return fail(m + " takes no operand");
        emitCode(op->code);
        return true;
      case IMM8:
        if (operand.empty() || operand[0] != '#') return fail(m + " needs an immediate operand");
        if (!value(operand.substr(1), v)) return false;
        emitCode(op->code);
        emit(v & 0xFF);
        return true;
      case BR8:
      case BR16: {
        if (!value(operand, v)) return false;
        emitCode(op->code);
        // Offsets count from the address after the offset field. BRA at 0x1000 to 0x1010: after
        // the opcode pc_ is 0x1001, so the offset is 0x1010 - 0x1002 = 0x0E.
        int32_t offset = v - int32_t(pc_ + (op->kind == BR8 ? 1 : 2));
        if (op->kind == BR8) {
          // Checked only in pass 2, since in pass 1 an unknown target reads as 0.
          if (pass_ == 2 && (offset < -128 || offset > 127)) return fail("branch out of range");
          emit(offset & 0xFF);
        } else {
          emit16(offset);
        }
        return true;
      }
      case LEA:
        return memory(op, operand, false, false);
      case ACC8:
        return memory(op, operand, true, false);
      case ACC16:
        return memory(op, operand, true, true);
      case STORE:
      case RMW:
        // STORE and RMW have no immediate form, so '#' fails in memory().
        return memory(op, operand, false, false);
      case STACK:
        return stack(op, operand);
      case PAIR:
        return pair(op, operand);
    }
    return false;
  }

  // Register numbers used in the TFR/EXG postbyte, four bits each.
  static int registerCode(const std::string& r) {
    static const std::map<std::string, int> codes = {{"D", 0}, {"X", 1}, {"Y", 2}, {"U", 3}, {"S", 4}, {"PC", 5},
                                                     {"A", 8}, {"B", 9}, {"CC", 10}, {"DP", 11}};
    auto it = codes.find(r);
    return it == codes.end() ? -1 : it->second;
  }

  bool pair(const Op* op, std::string_view operand) {
    auto parts = splitCommas(operand);
    if (parts.size() != 2) return fail(std::string(op->name) + " needs two registers");
    int a = registerCode(upper(parts[0])), b = registerCode(upper(parts[1]));
    if (a < 0 || b < 0) return fail("bad register in " + std::string(operand));
    emitCode(op->code);
    // Source register in the high nibble: TFR X,Y gives 0x1F 0x12.
    emit(a << 4 | b);
    return true;
  }

  bool stack(const Op* op, std::string_view operand) {
    bool onU = (op->code & 2) != 0;
    int mask = 0;
    for (auto part : splitCommas(operand)) {
      std::string r = upper(part);
      int bit = r == "CC" ? 0x01 : r == "A" ? 0x02 : r == "B" ? 0x04 : r == "D" ? 0x06 : r == "DP" ? 0x08
              : r == "X" ? 0x10 : r == "Y" ? 0x20 : r == "PC" ? 0x80
              : (r == "U" && !onU) || (r == "S" && onU) ? 0x40 : -1;
      if (bit < 0) return fail("bad register " + r + " in a register list");
      mask |= bit;
    }
    emitCode(op->code);
    emit(mask);
    return true;
  }

  // The code for a memory mode: 0 imm, 1 dir, 2 idx, 3 ext.
  static int modeCode(const Op* op, int mode) {
    // RMW is never asked for mode 0, since memory() refuses '#' for it.
    if (op->kind == RMW) return mode == 1 ? op->code : mode == 2 ? op->code + 0x60 : op->code + 0x70;
    if (op->kind == LEA) return op->code;
    // Page prefixes survive the addition: LDY 0x108E extended gives 0x10BE.
    return op->code + mode * 0x10;
  }

  bool memory(const Op* op, std::string_view operand, bool immediate, bool wide) {
    int32_t v;
    if (operand.empty()) return fail(std::string(op->name) + " needs an operand");
    // Immediate mode uses the code unchanged, column 0.
    if (operand[0] == '#') {
      if (!immediate) return fail(std::string(op->name) + " has no immediate mode");
      if (!value(operand.substr(1), v)) return false;
      emitCode(op->code);
      if (wide) emit16(v);
      else emit(v & 0xFF);
      return true;
    }
    bool indirect = operand.front() == '[';
    if (indirect) {
      if (operand.back() != ']') return fail("unclosed '['");
      operand = trim(operand.substr(1, operand.size() - 2));
    }
    auto parts = splitCommas(operand);
    // A single part outside brackets is direct with '<' and extended otherwise; LEA skips this
    // branch because it takes only indexed operands.
    if (parts.size() == 1 && !indirect && op->kind != LEA) {
      std::string_view address = parts[0];
      bool direct = false;
      if (address[0] == '<') direct = true, address.remove_prefix(1);
      else if (address[0] == '>') address.remove_prefix(1);
      if (!value(address, v)) return false;
      emitCode(modeCode(op, direct ? 1 : 3));
      if (direct) emit(v & 0xFF);
      else emit16(v);
      return true;
    }
    emitCode(modeCode(op, 2));
    // A single part inside brackets is extended indirect: postbyte 0x9F, then the 16-bit address.
    if (parts.size() == 1) {  // [address]
      if (!value(parts[0], v)) return false;
      emit(0x9F);
      emit16(v);
      return true;
    }
    if (parts.size() != 2) return fail("bad indexed operand");
    return indexed(parts[0], upper(parts[1]), indirect);
  }

  // Builds the postbyte: bit 7 set except for 5-bit offsets, bits 6-5 the register (X 0, Y 1, U 2,
  // S 3), bit 4 indirect, and the low bits the mode.
  bool indexed(std::string_view offset, std::string r, bool indirect) {
    int ind = indirect ? 0x10 : 0;
    int inc = 0;  // +1, +2, -1, -2
    // The "++" test comes before "+", and "--" before "-", so the longer form wins.
    if (r.size() > 2 && r.compare(r.size() - 2, 2, "++") == 0) inc = 2, r.resize(r.size() - 2);
    else if (r.size() > 1 && r.back() == '+') inc = 1, r.pop_back();
    else if (r.rfind("--", 0) == 0) inc = -2, r = r.substr(2);
    else if (r.rfind("-", 0) == 0) inc = -1, r = r.substr(1);
    // PCR turns a target address into a PC-relative offset; PC takes the offset as written.
    bool pc = r == "PC" || r == "PCR";
    int rr = r == "X" ? 0 : r == "Y" ? 1 : r == "U" ? 2 : r == "S" ? 3 : -1;
    if (rr < 0 && !pc) return fail("bad index register " + r);
    if (inc) {
      if (pc || !offset.empty()) return fail("bad auto increment or decrement");
      if (indirect && (inc == 1 || inc == -1)) return fail("no indirect form of single increment or decrement");
      // Example: ,X+ gives 0x80, ,Y++ gives 0xA1, ,--S gives 0xE3.
      int low = inc == 1 ? 0 : inc == 2 ? 1 : inc == -1 ? 2 : 3;
      emit(0x80 | rr << 5 | ind | low);
      return true;
    }
    std::string off = upper(trim(offset));
    if (!pc && (off.empty() || off == "A" || off == "B" || off == "D")) {
      // Example: ,X gives 0x84, B,X 0x85, A,Y 0xA6, D,U 0xCB.
      int low = off.empty() ? 4 : off == "B" ? 5 : off == "A" ? 6 : 0xB;
      emit(0x80 | rr << 5 | ind | low);
      return true;
    }
    int forced = 0;
    std::string_view expr = trim(offset);
    // Lets ",PC" assemble as a zero offset.
    if (expr.empty()) expr = "0";
    if (expr[0] == '<') forced = 8, expr.remove_prefix(1);
    else if (expr[0] == '>') forced = 16, expr.remove_prefix(1);
    bool error = false;
    auto known = eval(expr, error);
    if (error) return false;
    int32_t v = known.value_or(0);
    // Size: decided in pass 1 and kept.
    int size;
    if (pass_ == 1) {
      // Example: 10,X fits 5 bits; 100,X takes 8 bits; a label not yet defined, or any PCR target,
      // takes 16 bits.
      if (forced) size = forced;
      else if (r == "PCR" || !known) size = 16;
      else if (!pc && !indirect && v >= -16 && v <= 15) size = 5;
      else if (v >= -128 && v <= 127) size = 8;
      else size = 16;
      sizes_[line_] = size;
    } else {
      size = sizes_[line_];
    }
    if (pc) {
      // pc_ points at the postbyte, so the end is one byte on plus the offset bytes: for an 8-bit
      // offset with postbyte at 0x2001, the base is 0x2003.
      if (r == "PCR") v -= int32_t(pc_ + 1 + size / 8);  // relative to the end of the instruction
      // 0x8C marks an 8-bit PC offset and 0x8D a 16-bit one.
      emit(0x8C | ind | (size == 16 ? 1 : 0));
    } else if (size == 5) {
      // The offset is stored as 5-bit two's complement: -1,X gives 0x1F.
      emit(rr << 5 | (v & 0x1F));
      return true;
    } else {
      // 0x88 marks an 8-bit offset and 0x89 a 16-bit one: 1000,X gives 0x89 0x03 0xE8.
      emit(0x80 | rr << 5 | ind | (size == 16 ? 9 : 8));
    }
    // Only pass 2 checks the range, since a size forced with '<' may hold a value not known in
    // pass 1.
    if (pass_ == 2 && size == 8 && (v < -128 || v > 127)) return fail("offset out of 8-bit range");
    if (size == 16) emit16(v);
    else emit(v & 0xFF);
    return true;
  }
};

}  // namespace detail

// Assembles source; Image::error names the first failing line.
inline Image assemble(std::string_view source) { return detail::Assembler().run(source); }

}  // namespace asm6809
