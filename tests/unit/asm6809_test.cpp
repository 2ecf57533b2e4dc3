// The test assembler against encodings worked out by hand from the processor's opcode map.
#include <gtest/gtest.h>

#include "asm6809.hpp"

namespace {

std::vector<uint8_t> bytesOf(const std::string& source) {
  asm6809::Image image = asm6809::assemble(source);
  EXPECT_TRUE(image.ok()) << source << ": " << image.error;
  return image.bytes();
}

struct Case {
  const char* source;
  std::vector<uint8_t> bytes;
};

TEST(Asm6809, EncodesEveryModeAndPage) {
  const Case cases[] = {
      {" LDA #$12", {0x86, 0x12}},
      {" LDA <$20", {0x96, 0x20}},
      {" LDA $1234", {0xB6, 0x12, 0x34}},
      {" LDA >$20", {0xB6, 0x00, 0x20}},
      {" LDA ,X", {0xA6, 0x84}},
      {" LDA 5,Y", {0xA6, 0x25}},
      {" LDA -1,U", {0xA6, 0x5F}},
      {" LDA 100,S", {0xA6, 0xE8, 0x64}},
      {" LDA <3,S", {0xA6, 0xE8, 0x03}},
      {" LDA 1000,X", {0xA6, 0x89, 0x03, 0xE8}},
      {" LDA ,X+", {0xA6, 0x80}},
      {" LDA ,X++", {0xA6, 0x81}},
      {" LDA ,-Y", {0xA6, 0xA2}},
      {" LDA ,--S", {0xA6, 0xE3}},
      {" LDA A,X", {0xA6, 0x86}},
      {" LDA B,U", {0xA6, 0xC5}},
      {" LDA D,X", {0xA6, 0x8B}},
      {" LDA [,X]", {0xA6, 0x94}},
      {" LDA [,Y++]", {0xA6, 0xB1}},
      {" LDA [,--X]", {0xA6, 0x93}},
      {" LDA [10,X]", {0xA6, 0x98, 0x0A}},
      {" LDA [1000,X]", {0xA6, 0x99, 0x03, 0xE8}},
      {" LDA [B,X]", {0xA6, 0x95}},
      {" LDA [$1234]", {0xA6, 0x9F, 0x12, 0x34}},
      {" LDA 5,PC", {0xA6, 0x8C, 0x05}},
      {" LDA [300,PC]", {0xA6, 0x9D, 0x01, 0x2C}},
      {" ORG $100\nHERE LDA HERE,PCR", {0xA6, 0x8D, 0xFF, 0xFC}},
      {" ORG $100\n LDA <THERE,PCR\nTHERE NOP", {0xA6, 0x8C, 0x00, 0x12}},
      {" LDD #$1234", {0xCC, 0x12, 0x34}},
      {" LDY #$1234", {0x10, 0x8E, 0x12, 0x34}},
      {" LDS #1", {0x10, 0xCE, 0x00, 0x01}},
      {" CMPU $10", {0x11, 0xB3, 0x00, 0x10}},
      {" CMPS ,X", {0x11, 0xAC, 0x84}},
      {" CMPD <$10", {0x10, 0x93, 0x10}},
      {" STS <$10", {0x10, 0xDF, 0x10}},
      {" STY 2,X", {0x10, 0xAF, 0x02}},
      {" STA ,X", {0xA7, 0x84}},
      {" STD $2000", {0xFD, 0x20, 0x00}},
      {" STU <0", {0xDF, 0x00}},
      {" JSR $F000", {0xBD, 0xF0, 0x00}},
      {" JSR [,X]", {0xAD, 0x94}},
      {" SUBD #1", {0x83, 0x00, 0x01}},
      {" ADDD <1", {0xD3, 0x01}},
      {" ADCB 1,X", {0xE9, 0x01}},
      {" NEG <$10", {0x00, 0x10}},
      {" INC ,X", {0x6C, 0x84}},
      {" CLR $1234", {0x7F, 0x12, 0x34}},
      {" JMP [$FFFE]", {0x6E, 0x9F, 0xFF, 0xFE}},
      {" LSL <1", {0x08, 0x01}},
      {" ASLB", {0x58}},
      {" TSTA", {0x4D}},
      {" LEAX 1,X", {0x30, 0x01}},
      {" LEAS -2,S", {0x32, 0x7E}},
      {" LEAU [,Y]", {0x33, 0xB4}},
      {" PSHS A,B,X,PC", {0x34, 0x96}},
      {" PULS D,U", {0x35, 0x46}},
      {" PULU S,CC", {0x37, 0x41}},
      {" TFR X,Y", {0x1F, 0x12}},
      {" EXG A,B", {0x1E, 0x89}},
      {" TFR CC,DP", {0x1F, 0xAB}},
      {" BRA *", {0x20, 0xFE}},
      {" BSR *+2", {0x8D, 0x00}},
      {" LBRA *", {0x16, 0xFF, 0xFD}},
      {" LBEQ *+4", {0x10, 0x27, 0x00, 0x00}},
      {" BHS *\n BLO *", {0x24, 0xFE, 0x25, 0xFE}},
      {" SWI\n SWI2\n SWI3", {0x3F, 0x10, 0x3F, 0x11, 0x3F}},
      {" CWAI #$EF", {0x3C, 0xEF}},
      {" ORCC #%01010000", {0x1A, 0x50}},
      {" ANDCC #$AF ; comment", {0x1C, 0xAF}},
      {" FCB 1,$FF,-1,'A'\n FDB $1234,2", {0x01, 0xFF, 0xFF, 0x41, 0x12, 0x34, 0x00, 0x02}},
      {" FCC \"Hi;\"", {0x48, 0x69, 0x3B}},
      {"N EQU 4\nM = N+N-1\n LDA #M\n LDB #';'", {0x86, 0x07, 0xC6, 0x3B}},
  };
  for (const Case& c : cases) EXPECT_EQ(bytesOf(c.source), c.bytes) << c.source;
}

TEST(Asm6809, ResolvesLabelsBothWaysAndPlacesOrigins) {
  asm6809::Image image = asm6809::assemble(R"(
        ORG $E000
start:  LDX #data
loop    BNE loop
        LBRA far
        RMB 300
far:    JMP start
data    FDB start
        ORG $FFFE
        FDB start
  )");
  ASSERT_TRUE(image.ok()) << image.error;
  EXPECT_EQ(image["START"], 0xE000);
  EXPECT_EQ(image["LOOP"], 0xE003);
  EXPECT_EQ(image["FAR"], 0xE005 + 3 + 300);
  std::vector<uint8_t> rom = image.range(0xE000, 8);
  int data = image["DATA"];
  EXPECT_EQ(rom, (std::vector<uint8_t>{0x8E, uint8_t(data >> 8), uint8_t(data), 0x26, 0xFE, 0x16, 0x01, 0x2C}));
  EXPECT_EQ(image.memory[0xFFFE], 0xE0);
  EXPECT_EQ(image.memory[0xFFFF], 0x00);
  EXPECT_EQ(image.low, 0xE000u);
  EXPECT_EQ(image.high, 0x10000u);
}

TEST(Asm6809, ReportsTheFirstBadLine) {
  const std::pair<const char*, const char*> cases[] = {
      {" NOP\n FOO", "line 2: unknown mnemonic FOO"},
      {" LDA missing", "line 1: undefined symbol MISSING"},
      {" BRA far\n RMB 200\nfar NOP", "line 1: branch out of range"},
      {" STA #1", "line 1: STA has no immediate mode"},
      {" LDA [,X+]", "line 1: no indirect form of single increment or decrement"},
      {"x NOP\nx NOP", "line 2: symbol X defined twice"},
      {" PSHS S", "line 1: bad register S in a register list"},
      {" TFR A,Q", "line 1: bad register in A,Q"},
  };
  for (auto [source, error] : cases) EXPECT_EQ(asm6809::assemble(source).error, error) << source;
}

}  // namespace
