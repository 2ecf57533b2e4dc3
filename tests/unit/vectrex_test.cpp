// The Vectrex machine: memory decoding, the VIA's timers, shift register and
// handshake lines, the sound-chip bus, the beam's segments, and the natives
// (creation, runs, controller, images) on programs and a BIOS stand-in made
// by the test assembler.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "asm6809.hpp"
#include "emu/vectrex/machine.hpp"
#include "emu/vectrex/vectrex.hpp"
#include "native_fixture.hpp"
#include "runtime/collector.hpp"

namespace {

using namespace velta;
using namespace velta::vectrex;
using velta::testing::NativeTest;

// A BIOS stand-in: sets a stack and starts the cartridge; interrupts return.
std::string biosImage() {
  asm6809::Image image = asm6809::assemble(R"(
        ORG $E000
reset   LDS #$CBEA
        JMP $0000
irq     RTI
        ORG $FFF8
        FDB irq
        ORG $FFFE
        FDB reset
)");
  EXPECT_TRUE(image.ok()) << image.error;
  std::vector<uint8_t> bytes = image.range(0xE000, BIOS_BYTES);
  return std::string(bytes.begin(), bytes.end());
}

std::string cartImage(const std::string& source) {
  asm6809::Image image = asm6809::assemble(" ORG 0\n" + source);
  EXPECT_TRUE(image.ok()) << image.error;
  std::vector<uint8_t> bytes = image.bytes();
  return std::string(bytes.begin(), bytes.end());
}

// Holds the beam at the centre, sets the velocity (30, 20), lets it draw for
// 5 + 2 * 10 cycles, and stops it there.
const char* const ONE_LINE = R"(
        LDA #$CC
        STA $D00C      ; ZERO held, beam off
        LDA #$EC
        STA $D001      ; DAC -20
        CLR $D000      ; multiplexer channel 0: Y sample
        LDA #1
        STA $D000      ; multiplexer off, ramp on
        LDA #30
        STA $D001      ; DAC +30: X velocity
        LDA #$EE
        LDB #$CE
        STA $D00C      ; integrators free, beam on
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        STB $D00C      ; beam off
        LDA #$CC
        STA $D00C
loop    BRA loop
)";

// ---- the machine alone

class Hardware : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t bios[BIOS_BYTES] = {};
    machineInit(*m, bios, nullptr, 0);
  }
  std::unique_ptr<Machine> m = std::make_unique<Machine>();
};

TEST_F(Hardware, AddressDecoding) {
  m->cart[0x1234] = 0x42;
  m->bios[0x0123] = 0x99;
  EXPECT_EQ(busRead(*m, 0x1234), 0x42);
  EXPECT_EQ(busRead(*m, 0xE123), 0x99);
  EXPECT_EQ(busRead(*m, 0x9000), 0xFF);
  EXPECT_EQ(busRead(*m, 0xC123), 0xFF);  // neither RAM nor VIA
  EXPECT_EQ(busRead(*m, 0xC805), 5);     // RAM as reset: i & 0xFF
  EXPECT_EQ(busRead(*m, 0xCC05), 5);     // mirrored every 1 KB
  EXPECT_EQ(busRead(*m, 0xD800), 0);     // bits 11 and 12: the RAM answers
  busWrite(*m, 0xD800, 0x5A);
  EXPECT_EQ(m->ram[0], 0x5A);
  EXPECT_EQ(m->orb, 0x5Au);  // ... and VIA register 0 is written as well
  busWrite(*m, 0xD00B, 0x40);
  EXPECT_EQ(m->acr, 0x40u);
  EXPECT_EQ(busRead(*m, 0xD7FB), 0x40);  // VIA mirrored every 16 bytes
  busWrite(*m, 0x1234, 0);
  busWrite(*m, 0xE123, 0);
  busWrite(*m, 0xC123, 0);
  EXPECT_EQ(m->cart[0x1234], 0x42);
  EXPECT_EQ(m->bios[0x0123], 0x99);
}

TEST_F(Hardware, SoundChipBusAndButtons) {
  auto latch = [&](uint8_t reg) {
    busWrite(*m, 0xD001, reg);
    busWrite(*m, 0xD000, 0x18);
    busWrite(*m, 0xD000, 0x00);
  };
  latch(14);
  EXPECT_EQ(m->psgLatch, 14u);
  busWrite(*m, 0xD000, 0x08);  // read mode
  EXPECT_EQ(busRead(*m, 0xD001), 0xFF);
  m->psg[14] &= ~1u;
  EXPECT_EQ(busRead(*m, 0xD001), 0xFE);
  EXPECT_EQ(busRead(*m, 0xD00F), 0xFE);
  busWrite(*m, 0xD001, 0x00);
  busWrite(*m, 0xD000, 0x10);  // writing register 14 through the bus is ignored
  EXPECT_EQ(m->psg[14], 0xFEu);
  busWrite(*m, 0xD001, 0xF0);
  busWrite(*m, 0xD000, 0x18);  // 0xF0 on port A while latching: no change
  EXPECT_EQ(m->psgLatch, 14u);
  latch(3);
  busWrite(*m, 0xD001, 0x77);
  busWrite(*m, 0xD000, 0x10);
  EXPECT_EQ(m->psg[3], 0x77u);
  busWrite(*m, 0xD000, 0x00);
  EXPECT_EQ(busRead(*m, 0xD001), 0x77);  // not in read mode: port A
}

TEST_F(Hardware, TimerOneOneShotAndFreeRun) {
  viaWrite(*m, 14, 0xC0);  // enable timer 1's interrupt
  viaWrite(*m, 4, 3);
  viaWrite(*m, 5, 0);
  EXPECT_EQ(m->pb7Level, 0u);
  machineTick(*m, 3);
  EXPECT_EQ(m->ifr, 0u);
  machineTick(*m, 1);  // the cycle after the count reached 0
  EXPECT_EQ(m->ifr, 0xC0u);
  EXPECT_EQ(m->pb7Level, 0x80u);
  EXPECT_EQ(viaRead(*m, 4), 0xFF);  // reading the low byte clears the flag
  EXPECT_EQ(m->ifr, 0u);
  machineTick(*m, 70000);  // one shot: no second interrupt
  EXPECT_EQ(m->ifr, 0u);

  viaWrite(*m, 5, 0);  // loaded with 0: interrupts after one cycle
  viaWrite(*m, 4, 0);
  viaWrite(*m, 5, 0);
  machineTick(*m, 1);
  EXPECT_EQ(m->ifr & 0x40, 0x40u);

  viaWrite(*m, 11, 0xC0);  // free run: every latch + 1 cycles, PB7 toggling
  viaWrite(*m, 4, 2);
  viaWrite(*m, 5, 0);
  std::string levels;
  for (int i = 0; i < 9; i++) {
    machineTick(*m, 1);
    levels += m->pb7Level ? '1' : '0';
  }
  EXPECT_EQ(levels, "001110001");
  EXPECT_EQ(viaRead(*m, 0) & 0x80, 0x80);  // PB7 on port B under timer 1
}

TEST_F(Hardware, TimerTwoAndInterruptEnables) {
  viaWrite(*m, 8, 5);
  viaWrite(*m, 9, 0);
  machineTick(*m, 5);
  EXPECT_EQ(m->ifr, 0u);
  machineTick(*m, 1);
  EXPECT_EQ(m->ifr, 0x20u);  // flagged, not enabled: no request
  viaWrite(*m, 14, 0xA0);
  EXPECT_EQ(m->ifr, 0xA0u);
  EXPECT_EQ(viaRead(*m, 14), 0xA0);
  viaWrite(*m, 14, 0x20);  // bit 7 clear: disable
  EXPECT_EQ(m->ifr, 0x20u);
  viaWrite(*m, 13, 0x20);
  EXPECT_EQ(m->ifr, 0u);
  viaWrite(*m, 11, 0x20);  // counting pulses: the clock does not count it
  viaWrite(*m, 9, 0);
  machineTick(*m, 100);
  EXPECT_EQ(m->ifr, 0u);
  viaWrite(*m, 11, 0);
  viaRead(*m, 8);  // reading the low byte stops and disarms it
  machineTick(*m, 70000);
  EXPECT_EQ(m->ifr, 0u);
}

TEST_F(Hardware, ShiftRegisterModes) {
  viaWrite(*m, 11, 0x18);  // out under the processor clock
  viaWrite(*m, 10, 0xA5);
  std::string bits;
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(m->ifr & 0x04, 0u);
    machineTick(*m, 1);
    bits += char('0' + m->srOut);
  }
  EXPECT_EQ(bits, "10100101");
  EXPECT_EQ(m->ifr & 0x04, 0x04u);
  EXPECT_EQ(m->sr, 0xA5u);  // rotated all the way round
  machineTick(*m, 8);
  EXPECT_EQ(m->sr, 0xA5u);  // stopped after 8
  EXPECT_EQ(viaRead(*m, 10), 0xA5);
  EXPECT_EQ(m->ifr & 0x04, 0u);

  viaWrite(*m, 8, 0);  // out under timer 2 with latch 0: an edge every 2 cycles
  viaWrite(*m, 11, 0x14);
  viaWrite(*m, 10, 0x0F);
  m->srClock = 0;
  machineTick(*m, 14);
  EXPECT_EQ(m->srCount, 7u);
  machineTick(*m, 1);
  EXPECT_EQ(m->srCount, 8u);
  EXPECT_EQ(m->ifr & 0x04, 0x04u);

  viaWrite(*m, 11, 0x08);  // in under the clock: zeros come in
  viaWrite(*m, 10, 0xFF);
  machineTick(*m, 3);
  EXPECT_EQ(m->sr, 0xF8u);

  viaWrite(*m, 11, 0x10);  // free running out: never counts
  viaWrite(*m, 10, 0x81);
  m->srClock = 0;
  machineTick(*m, 200);
  EXPECT_EQ(m->srCount, 0u);
  EXPECT_EQ(m->ifr & 0x04, 0u);
}

TEST_F(Hardware, HandshakeLines) {
  viaWrite(*m, 12, 0xCC);
  EXPECT_EQ(m->notZero, 0u);
  EXPECT_EQ(m->beamOnLevel, 0u);
  viaWrite(*m, 12, 0xEE);
  EXPECT_EQ(m->notZero, 1u);
  EXPECT_EQ(m->beamOnLevel, 1u);
  viaWrite(*m, 12, 0x08);  // CA2 handshake: port A access lowers it
  busRead(*m, 0xD001);
  EXPECT_EQ(m->notZero, 0u);
  viaWrite(*m, 12, 0xAA);  // pulse modes: high again after a cycle
  m->notZero = 0;
  m->beamOnLevel = 0;
  machineTick(*m, 1);
  EXPECT_EQ(m->notZero, 1u);
  EXPECT_EQ(m->beamOnLevel, 1u);
  viaWrite(*m, 12, 0x80);  // CB2 handshake: port B write blanks
  viaWrite(*m, 0, 0x01);
  EXPECT_EQ(m->beamOnLevel, 0u);
}

TEST_F(Hardware, AnalogPathAndComparator) {
  m->pot0 = 0x90;
  viaWrite(*m, 1, 0x05);  // DAC 0x85
  viaWrite(*m, 0, 0x00);  // channel 0, enabled: Y sample; compare with pot 0
  EXPECT_EQ(m->yHold, 0x85u);
  EXPECT_EQ(m->compareBit, 0x20u);  // 0x85 < 0x90
  EXPECT_EQ(viaRead(*m, 0) & 0x20, 0x20);
  viaWrite(*m, 1, 0x7F);  // DAC 0xFF
  EXPECT_EQ(m->compareBit, 0u);
  viaWrite(*m, 0, 0x04);  // channel 2: intensity
  EXPECT_EQ(m->zHold, 0x7Fu);
  viaWrite(*m, 1, 0x90);  // DAC 0x10: no intensity below the middle
  EXPECT_EQ(m->zHold, 0u);
  viaWrite(*m, 0, 0x03);  // channel 1 disabled: the reference holds
  EXPECT_EQ(m->refHold, 0x80u);
  EXPECT_EQ(int32_t(m->dx), 0x10 - 0x80);
  EXPECT_EQ(int32_t(m->dy), 0x80 - 0xFF);  // Y took 0xFF while channel 0 was on
}

TEST_F(Hardware, ZeroLineCentresTheBeamAndEndsTheSegment) {
  m->beamX = 1000, m->beamY = 2000;
  m->dx = 7, m->dy = 0;
  m->orb = 0;  // ramp on
  machineTick(*m, 10);
  ASSERT_EQ(m->lineCount, 0);  // still drawing
  viaWrite(*m, 12, 0xEC);      // ZERO held, beam still on
  machineTick(*m, 1);
  EXPECT_EQ(m->beamX, uint32_t(CENTRE_X));
  EXPECT_EQ(m->beamY, uint32_t(CENTRE_Y));
  ASSERT_EQ(m->lineCount, 1);
  const Segment& s = m->lines[0];
  EXPECT_EQ(s.x0, 1000);
  EXPECT_EQ(s.x1, 1070);
  EXPECT_EQ(s.y0, 2000);
  EXPECT_EQ(s.y1, 2000);
}

TEST_F(Hardware, SegmentLeavingTheScreenEndsAtTheLastInsidePosition) {
  m->beamX = BEAM_WIDTH - 250, m->beamY = 100;
  m->dx = 100, m->dy = uint32_t(-1);
  m->orb = 0;
  machineTick(*m, 10);  // 2 moves inside, then out
  EXPECT_EQ(m->lineCount, 0);
  viaWrite(*m, 12, 0xCE);  // blanking ends it
  machineTick(*m, 1);
  m->beamX = BEAM_WIDTH - 250, m->beamY = 100;
  viaWrite(*m, 12, 0xEE);
  machineTick(*m, 10);
  m->dx = 50;  // so does a change of velocity
  machineTick(*m, 1);
  EXPECT_EQ(m->drawing, 0u);  // and nothing starts outside
  ASSERT_EQ(m->lineCount, 2);
  for (const Segment& s : {m->lines[0], m->lines[1]}) {
    EXPECT_EQ(s.x0, BEAM_WIDTH - 250);
    EXPECT_EQ(s.y0, 100);
    EXPECT_EQ(s.x1, BEAM_WIDTH - 50);  // the last position inside
    EXPECT_EQ(s.y1, 98);
  }
}

// Timers, interrupts, every shift register output mode driving the beam,
// the ramp under PB7, ZERO, pulse modes and a beam leaving the screen.
const char* const MIXED = R"(
        LDS #$CBF0
        LDA #$C0
        STA $D00E       ; timer 1 interrupts on
        LDA #$37
        STA $D004
        LDA #$02
        STA $D005       ; timer 1: 0x0237
        LDA #$05
        STA $D008       ; shift clock divider
        ANDCC #$EF
        LDA #$01
        STA $D000       ; multiplexer off, ramp on
loop    INC $C880
        LDA $C880
        ANDA #3
        LDX #acrs
        LDA A,X
        STA $D00B
        LDA #$AA
        STA $D00A       ; shift register pattern
        LDA $C880
        STA $D001       ; X velocity from the counter
        LDA #$EE
        STA $D00C       ; beam on, integrators free
        LDB $C880
        ANDB #$3F
        INCB
wait    DECB
        BNE wait
        LDA #$CE
        STA $D00C
        LDA $C880
        ANDA #$0F
        BNE skip
        LDA #$CC
        STA $D00C       ; ZERO now and then
        LDA #$AA
        STA $D00C       ; pulse modes
        NOP
skip    BRA loop
irq     LDA #$40
        STA $D00D
        LDA $C881
        ADDA #29
        STA $C881
        STA $D001
        CLR $D000       ; sample as Y
        LDB #1
        STB $D000
        RTI
acrs    FCB $40,$58,$54,$C0
)";

// Quiet stretches run at once must leave the machine exactly as running
// every cycle alone does.
TEST(VectrexShortcut, RunsExactlyAsCycleByCycle) {
  for (const char* source : {MIXED, ONE_LINE}) {
    asm6809::Image image = asm6809::assemble(std::string(" ORG 0\n") + source);
    ASSERT_TRUE(image.ok()) << image.error;
    uint8_t bios[BIOS_BYTES] = {};
    int irq = image["IRQ"] < 0 ? 0 : image["IRQ"];
    bios[0x1FF8] = uint8_t(irq >> 8);
    bios[0x1FF9] = uint8_t(irq);
    auto fast = std::make_unique<Machine>(), slow = std::make_unique<Machine>();
    machineInit(*fast, bios, image.memory.data(), CART_BYTES);
    machineInit(*slow, bios, image.memory.data(), CART_BYTES);
    int total = 0;
    for (int run = 0; run < 40; run++) {
      int n = 3000 + run * 313;
      machineRun(*fast, n);
      slow->lineCount = 0;
      for (int left = n; left > 0;) {
        int c = cpuStep(*slow, (slow->ifr & 0x80) != 0);
        machineTickEachCycle(*slow, c);
        left -= c;
      }
      ASSERT_EQ(fast->lineCount, slow->lineCount) << "run " << run;
      ASSERT_EQ(std::memcmp(fast->lines, slow->lines, sizeof(Segment) * size_t(fast->lineCount)), 0) << "run " << run;
      std::vector<uint8_t> a(IMAGE_BYTES), b(IMAGE_BYTES);
      machineSave(*fast, a.data());
      machineSave(*slow, b.data());
      ASSERT_EQ(a, b) << "run " << run;
      total += fast->lineCount;
    }
    EXPECT_GE(total, source == MIXED ? 500 : 2) << total;
  }
}

// ---- the natives

class VectrexTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&VECTREX_PACKAGE}), OK);
  }
  Value create(const std::string& cart) { return call("vectrexCreate", {str(biosImage()), str(cart)}); }
  // The segments of a run as text, "x0,y0,x1,y1 ..." (the list stays on the stack).
  std::string run(Value machine, int cycles, int* count = nullptr) {
    Value list = call("vectrexRun", {machine, mkInt(cycles)});
    std::string out;
    int n = 0;
    for (Value t : items(list)) {
      for (Value v : slots(t)) out += std::to_string(intOf(v)) + ",";
      out.back() = ' ';
      n++;
    }
    if (count) *count = n;
    return out;
  }
  std::string image(Value machine) { return text(call("vectrexImage", {machine})); }
  static uint32_t word(const std::string& image, size_t offset) {
    uint32_t v;
    std::memcpy(&v, image.data() + offset, 4);
    return v;
  }
};

TEST_F(VectrexTest, CreateChecksTheBios) {
  EXPECT_EQ(call("vectrexCreate", {str(std::string(4096, '\0')), NIL}), NIL);
  EXPECT_EQ(call("vectrexCreate", {NIL, NIL}), NIL);
  Value m = call("vectrexCreate", {str(biosImage()), NIL});
  ASSERT_NE(m, NIL);
  std::string img = image(m);
  ASSERT_EQ(img.size(), IMAGE_BYTES);
  EXPECT_EQ(img.substr(0, 4), "Vect");
  EXPECT_EQ(word(img, 4 + 4 * 4), 0xE000u);  // PC from the reset vector
  EXPECT_EQ(word(img, 4 + 8 * 4), 0x50u);    // CC
  EXPECT_EQ(img.substr(9516), std::string(CART_BYTES, '\0'));
  EXPECT_EQ(intOf(call("vectrexGetFreq", {})), 1500000);
  std::vector<Value> resolution = slots(call("vectrexGetResolution", {}));
  ASSERT_EQ(resolution.size(), 2u);
  EXPECT_EQ(intOf(resolution[0]), 33000);
  EXPECT_EQ(intOf(resolution[1]), 41000);
  // A cartridge longer than its area is cut to it.
  std::string big(40000, '\x11');
  big[32767] = '\x22';
  std::string cut = image(call("vectrexCreate", {str(biosImage()), str(big)}));
  EXPECT_EQ(cut.substr(9516), big.substr(0, CART_BYTES));
}

TEST_F(VectrexTest, RunsAProgramAndReturnsItsSegments) {
  Value m = create(cartImage(ONE_LINE));
  // The beam is on at reset: a dot at the centre until the program blanks it.
  EXPECT_EQ(run(m, 1000), "16500,20500,16500,20500 16500,20500,17250,21000 ");
  EXPECT_EQ(run(m, 1000), "");
  EXPECT_EQ(call("vectrexRun", {NIL, mkInt(100)}), NIL);
}

TEST_F(VectrexTest, PadAndJoystick) {
  Value m = create("");
  const size_t PSG14 = 44 + 14 * 4, POT0 = 108 + 30 * 4;
  EXPECT_EQ(word(image(m), PSG14), 0xFFu);
  EXPECT_EQ(call("vectrexPadDown", {m, mkInt(1)}), m);
  EXPECT_EQ(word(image(m), PSG14), 0xFEu);
  call("vectrexPadDown", {m, mkInt(8)});
  EXPECT_EQ(word(image(m), PSG14), 0xF6u);
  call("vectrexPadUp", {m, mkInt(1)});
  EXPECT_EQ(word(image(m), PSG14), 0xF7u);
  call("vectrexPadDown", {m, mkInt(0)});  // VECTREX_CLEAR releases all four
  EXPECT_EQ(word(image(m), PSG14), 0xFFu);
  EXPECT_EQ(call("vectrexJoystick", {m, mkInt(10), mkInt(300)}), m);
  std::string img = image(m);
  EXPECT_EQ(word(img, POT0), 10u);
  EXPECT_EQ(word(img, POT0 + 4), 255u);
  EXPECT_EQ(call("vectrexPadDown", {NIL, mkInt(1)}), NIL);
  EXPECT_EQ(call("vectrexJoystick", {NIL, mkInt(1), mkInt(1)}), NIL);
}

TEST_F(VectrexTest, MoreThanTheSegmentLimitKeepsTheFirst) {
  Value m = create(cartImage(R"(
        LDA #$EE
        LDB #$CE
loop    STA $D00C
        STB $D00C
        BRA loop
)"));
  int count = 0;
  run(m, 60000 * 13, &count);
  EXPECT_EQ(count, MAX_SEGMENTS);
}

// Draws without end: timer 1 interrupts change the velocity, the main loop
// toggles the beam and the ZERO line.
const char* const BUSY = R"(
        LDS #$CBF0
        LDA #$C0
        STA $D00E      ; timer 1 interrupts
        LDA #$40
        STA $D00B      ; free run
        LDA #$90
        STA $D004
        LDA #$01
        STA $D005
        LDA #1
        STA $D000
        ANDCC #$EF
loop    LDA #$EE
        STA $D00C
        LDX #40
wait    LEAX -1,X
        BNE wait
        LDA #$CE
        STA $D00C
        INC $C880
        LDA $C880
        ANDA #7
        BNE loop
        LDA #$CC
        STA $D00C
        BRA loop
irq     LDA #$40
        STA $D00D      ; acknowledge
        LDA $C881
        ADDA #13
        STA $C881
        STA $D001      ; new X velocity
        CLR $D000      ; sample it as Y as well
        LDB #1
        STB $D000
        ADDA #50
        STA $D001
        RTI
)";

TEST_F(VectrexTest, ImageRestoresAMachineThatDrawsTheSame) {
  std::string cart = cartImage(BUSY);
  asm6809::Image labels = asm6809::assemble(std::string(" ORG 0\n") + BUSY);
  // Point the stand-in's interrupt vector at the cartridge's handler.
  std::string bios = biosImage();
  bios[0x1FF8] = char(labels["IRQ"] >> 8);
  bios[0x1FF9] = char(labels["IRQ"]);
  Value a = call("vectrexCreate", {str(bios), str(cart)});
  int count = 0;
  std::string first = run(a, 30000, &count);
  EXPECT_GT(count, 10);
  Value b = call("vectrexFromImage", {str(image(a))});
  ASSERT_NE(b, NIL);
  for (int i = 0; i < 5; i++) {
    std::string fromA = run(a, 20000 + i * 777, &count);
    EXPECT_GT(count, 10);
    EXPECT_EQ(run(b, 20000 + i * 777), fromA) << "run " << i;
  }
  EXPECT_EQ(image(a), image(b));
  std::string longer = image(a) + "extra";
  EXPECT_NE(call("vectrexFromImage", {str(longer)}), NIL);
  EXPECT_EQ(call("vectrexFromImage", {str(image(a).substr(0, IMAGE_BYTES - 1))}), NIL);
  EXPECT_EQ(call("vectrexFromImage", {str("Vecx" + image(a).substr(4))}), NIL);
  EXPECT_EQ(call("vectrexFromImage", {NIL}), NIL);
  EXPECT_EQ(call("vectrexImage", {NIL}), NIL);
}

TEST_F(VectrexTest, RestoredValuesAreCutToTheirWidths) {
  std::string img = image(create(""));
  auto put = [&](size_t offset, uint32_t v) { std::memcpy(img.data() + offset, &v, 4); };
  put(4 + 4 * 4, 0x12345);     // PC
  put(4 + 5 * 4, 0x1FF);       // A
  put(44 + 3 * 4, 0xABCD);     // psg[3]
  put(108 + 0 * 4, 0xFFFFFFFF);  // psgLatch
  put(108 + 7 * 4, 0x7FFFFFFF);  // t1Counter
  Value m = call("vectrexFromImage", {str(img)});
  ASSERT_NE(m, NIL);
  std::string back = image(m);
  EXPECT_EQ(word(back, 4 + 4 * 4), 0x2345u);
  EXPECT_EQ(word(back, 4 + 5 * 4), 0xFFu);
  EXPECT_EQ(word(back, 44 + 3 * 4), 0xCDu);
  EXPECT_EQ(word(back, 108), 15u);
  EXPECT_EQ(word(back, 108 + 7 * 4), 0xFFFFu);
}

TEST_F(VectrexTest, CollectedMachineIsForgotten) {
  {
    StackGuard guard(ctx);
    create("");
  }
  finishCycle();
  finishCycle();
  EXPECT_NE(errors.text().find("Forget Vectrex "), std::string::npos) << errors.text();
}

}  // namespace
