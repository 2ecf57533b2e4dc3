// The Vectrex natives: machines as foreign objects, runs, controller input and
// machine images.
#include "emu/vectrex/vectrex.hpp"

#include <algorithm>
#include <new>

#include "emu/vectrex/machine.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

using vectrex::Machine;

// Finaliser of the Vectrex type: logs the low bits of the record's address at debug level, then
// deletes the Machine. Once a Machine has been given to vmPushForeign, it must not be deleted
// anywhere else.
void vectrexForget(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget Vectrex %d\n", ptrLow(host));
  delete static_cast<Machine*>(host);
}

// The type tag shared by every native here. machineArg checks it, so a value of any other type
// gives a null Machine, and the native then returns nil or does nothing.
const ForeignType VECTREX_TYPE{"Vectrex", vectrexForget, nullptr};

// Null when argument i is not a Vectrex. vectrexRun and vectrexImage then return nil, and the pad
// and joystick natives leave everything as it is.
Machine* machineArg(const NativeArgs& arg, int i) { return arg.foreign<Machine>(i, VECTREX_TYPE); }

// A new machine (its record is about a megabyte, mostly the segment buffer)
// as a foreign object; nil when it cannot be made (the finaliser has then
// freed the record).
int pushMachine(NativeArgs& arg, Machine* m) {
  Value object = vmPushForeign(arg.ctx(), m, &VECTREX_TYPE);
  return arg.ret(object ? object : NIL);
}

int vectrexCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg bios = arg.str(0), cart = arg.str(1);
  // A nil BIOS, or one shorter than BIOS_BYTES, gives nil before anything is allocated. A longer
  // BIOS string is accepted.
  if (!bios || size_t(bios.length) < vectrex::BIOS_BYTES) return arg.retNil();
  // The record is large, so a failed allocation gives nil here rather than throwing.
  auto* m = new (std::nothrow) Machine;
  if (!m) return arg.retNil();
  vectrex::machineInit(*m, reinterpret_cast<const uint8_t*>(bios.bytes), reinterpret_cast<const uint8_t*>(cart.bytes),
                       size_t(cart.length));
  return pushMachine(arg, m);
}

int vectrexGetFreq(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retInt(vectrex::CLOCK_HZ); }

int vectrexGetResolution(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  // Both values are kept on the stack, and retTuple(2) builds the width-then-height pair from
  // them.
  arg.keep(mkInt(vectrex::BEAM_WIDTH));
  arg.keep(mkInt(vectrex::BEAM_HEIGHT));
  return arg.retTuple(2);
}

// The segments of the run as a list of [x0 y0 x1 y1], in drawing order.
int vectrexRun(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  Machine* m = machineArg(arg, 0);
  if (!m) return arg.retNil();
  // arg.i(1) is the cycle count. The segments read below are m->lines[0] to m->lines[lineCount -
  // 1] as machineRun leaves them.
  vectrex::machineRun(*m, arg.i(1));
  // A run that drew nothing gives nil, not an empty list.
  if (m->lineCount == 0) return arg.retNil();
  ListBuilder list(ctx);
  for (int i = 0; i < m->lineCount; i++) {
    const vectrex::Segment& s = m->lines[i];
    // Pushes x0, y0, x1 and y1 in that order; makeTuple(4) takes them as one tuple.
    for (int32_t v : {s.x0, s.y0, s.x1, s.y1}) arg.keep(mkInt(v));
    Value t = arg.makeTuple(4);
    // If one tuple cannot be made or appended, the whole result is nil, never a partial list.
    if (!t || !list.append(t)) return arg.retNil();
    // Pops the tuple left on the stack once it is in the list, so the stack does not grow by one
    // value per segment.
    vmDrop(ctx, 1);
  }
  return arg.ret(list.list());
}

int vectrexPadDown(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (Machine* m = machineArg(arg, 0)) {
    // Only the low byte counts. In psg[14] a set bit is a released button, so pressing clears the
    // mask's bits: mask 5 (PAD1|PAD3) clears bits 0 and 2.
    uint32_t mask = uint32_t(arg.i(1)) & 0xFF;
    // Mask 0 (VECTREX_CLEAR) sets the low four bits instead, releasing buttons 1 to 4 at once.
    if (mask == 0) m->psg[14] |= 0x0F;
    else m->psg[14] &= ~mask;
  }
  // The first argument comes back unchanged, even when it is not a Vectrex.
  return arg.ret(arg[0]);
}

int vectrexPadUp(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  // Sets the mask's bits, the inverse of vectrexPadDown. Here mask 0 changes nothing.
  if (Machine* m = machineArg(arg, 0)) m->psg[14] |= uint32_t(arg.i(1)) & 0xFF;
  return arg.ret(arg[0]);
}

int vectrexJoystick(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  if (Machine* m = machineArg(arg, 0)) {
    // Out-of-range values are clamped, not rejected: -20 becomes 0 and 300 becomes 255.
    m->pot0 = uint32_t(std::clamp(arg.i(1), 0, 255));
    m->pot1 = uint32_t(std::clamp(arg.i(2), 0, 255));
  }
  return arg.ret(arg[0]);
}

int vectrexImage(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Machine* m = machineArg(arg, 0);
  if (!m) return arg.retNil();
  // A fresh string of exactly IMAGE_BYTES, which machineSave fills in place.
  Value s = arg.newString(int64_t(vectrex::IMAGE_BYTES), nullptr);
  if (!s) return arg.retNil();
  vectrex::machineSave(*m, reinterpret_cast<uint8_t*>(stringBytes(arg.vm(), s)));
  return arg.ret(s);
}

int vectrexFromImage(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg image = arg.str(0);
  // Nil or shorter than IMAGE_BYTES gives nil. A longer string goes to machineLoad whole, with its
  // length.
  if (!image || size_t(image.length) < vectrex::IMAGE_BYTES) return arg.retNil();
  auto* m = new (std::nothrow) Machine;
  if (!m) return arg.retNil();
  // The Machine was never pushed, so no finaliser owns it: it is deleted here.
  if (!vectrex::machineLoad(*m, reinterpret_cast<const uint8_t*>(image.bytes), size_t(image.length))) {
    delete m;
    return arg.retNil();
  }
  return pushMachine(arg, m);
}

// The button constants are the bits 1, 2, 4 and 8, which programs combine into the mask of
// vectrexPadDown and vectrexPadUp.
const NativeRow VECTREX_ROWS[] = {
    typeDecl("Vectrex", 0, "an emulated Vectrex console"),
    fn("vectrexCreate", "fun[S S]Vectrex", vectrexCreate,
     "a console from a BIOS image (8192 bytes at least) and a cartridge (nil: none), reset"),
    fn("vectrexGetFreq", "fun[]I", vectrexGetFreq, "the processor clock, 1500000 cycles a second"),
    fn("vectrexGetResolution", "fun[][I I]", vectrexGetResolution,
     "the beam coordinate range, [33000 41000]"),
    fn("vectrexRun", "fun[Vectrex I]list [I I I I]", vectrexRun,
     "runs at least n cycles; the segments drawn, [x0 y0 x1 y1] each, or nil"),
    fn("vectrexPadDown", "fun[Vectrex I]Vectrex", vectrexPadDown,
     "presses the buttons of the mask (VECTREX_CLEAR releases all four)"),
    fn("vectrexPadUp", "fun[Vectrex I]Vectrex", vectrexPadUp, "releases the buttons of the mask"),
    fn("vectrexJoystick", "fun[Vectrex I I]Vectrex", vectrexJoystick,
     "sets the joystick to x, y (0 to 255, 128 the centre)"),
    fn("vectrexImage", "fun[Vectrex]S", vectrexImage, "the whole machine as a 42284-byte image"),
    fn("vectrexFromImage", "fun[S]Vectrex", vectrexFromImage,
     "a new machine from an image; nil when it is not one"),
    intConst("VECTREX_CLEAR", 0, "no button: vectrexPadDown releases all four"),
    intConst("VECTREX_PAD1", 1, "button 1 of controller 1"),
    intConst("VECTREX_PAD2", 2, "button 2 of controller 1"),
    intConst("VECTREX_PAD3", 4, "button 3 of controller 1"),
    intConst("VECTREX_PAD4", 8, "button 4 of controller 1"),
};

}  // namespace

// Only a name and rows, with no start function, so every native here ignores its void* argument.
extern const NativePackage VECTREX_PACKAGE{"Vectrex", VECTREX_ROWS};

}  // namespace velta
