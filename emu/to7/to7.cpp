// The To7 natives: machines as foreign objects, driven one audio buffer at a
// time, with their keyboard, joysticks, light pen, media and snapshots.
#include "emu/to7/to7.hpp"

#include "emu/to7/machine.hpp"
#include "runtime/native.hpp"
#include "ui/bitmap.hpp"

namespace velta {

namespace {

using to7::To7Machine;

// Finalizer slot of TO7_TYPE: it receives the machine pointer when the VM forgets a To7 value,
// logs the handle through ptrLow at debug level, then frees the machine. So nothing else may free
// a machine once it has been pushed.
void forgetMachine(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget To7 %d\n", ptrLow(host));
  to7::machineFree(static_cast<To7Machine*>(host));
}

// The tag that machineArg checks and retMachine attaches. Machines pushed by retMachine carry
// forgetMachine as their finalizer.
const ForeignType TO7_TYPE{"To7", forgetMachine, nullptr};

// Returns argument 0 as a machine only when it carries TO7_TYPE. The natives below treat a null
// result as "no machine": getters return nil and setters hand back argument 0 untouched.
To7Machine* machineArg(const NativeArgs& arg) { return arg.foreign<To7Machine>(0, TO7_TYPE); }

// Wraps a freshly built machine as a VM foreign value. When vmPushForeign gives back a falsy
// value, the caller receives nil instead.
int retMachine(NativeArgs& arg, To7Machine* m) {
  Value v = vmPushForeign(arg.ctx(), m, &TO7_TYPE);
  return arg.ret(v ? v : NIL);
}

// Reinterprets the StrArg characters as unsigned bytes for the to7:: loaders.
const uint8_t* bytesOf(const StrArg& s) { return reinterpret_cast<const uint8_t*>(s.bytes); }

int to7Create(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg rom = arg.str(0);
  // A nil ROM string ends the call before any machine exists. machineCreate refuses other cases by
  // returning nullptr, such as a ROM larger than the model's area, per the row text.
  if (!rom) return arg.retNil();
  To7Machine* m = to7::machineCreate(arg.i(1), bytesOf(rom), rom.length);
  return m ? retMachine(arg, m) : arg.retNil();
}

int to7AddRom(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  To7Machine* m = machineArg(arg);
  StrArg image = arg.str(1);
  // The image is skipped when the machine or the image is missing. Argument 2 is the load address
  // and argument 3 the PATCH_ value. Returning arg[0] lets script calls chain, as in every setter
  // here.
  if (m && image) to7::addRom(m, bytesOf(image), image.length, arg.i(2), arg.i(3));
  return arg.ret(arg[0]);
}

int to7AddMemo7(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  To7Machine* m = machineArg(arg);
  StrArg image = arg.str(1);
  // Argument 2 is declared in the signature but never read.
  if (m && image) to7::addCartridge(m, bytesOf(image), image.length);
  return arg.ret(arg[0]);
}

int to7AddK7(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (To7Machine* m = machineArg(arg)) {
    StrArg image = arg.str(1);
    // Unlike to7AddRom, a nil image is not filtered here; it goes straight to insertCassette,
    // which per the row text then leaves no cassette.
    to7::insertCassette(m, bytesOf(image), image.length);
  }
  return arg.ret(arg[0]);
}

int to7AddDsk(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  if (To7Machine* m = machineArg(arg)) {
    StrArg image = arg.str(1);
    // Argument 2 picks the drive, and any non-zero argument 3 write-protects the disk.
    to7::insertDisk(m, bytesOf(image), image.length, arg.i(2), arg.i(3) != 0);
  }
  return arg.ret(arg[0]);
}

int to7GetFreq(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retInt(to7::CPU_FREQUENCY); }
int to7GetAudioFreq(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retInt(to7::AUDIO_FREQUENCY); }

int to7GetResolution(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  // Width is kept first, so the tuple reads [width height], e.g. [340 220] per the row text.
  arg.keep(mkInt(to7::SCREEN_WIDTH));
  arg.keep(mkInt(to7::SCREEN_HEIGHT));
  return arg.retTuple(2);
}

int to7Reset(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (To7Machine* m = machineArg(arg)) to7::machineReset(m);
  return arg.ret(arg[0]);
}

int to7Run(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  To7Machine* m = machineArg(arg);
  if (!m) return arg.ret(arg[0]);
  StrArg buffer = arg.str(1);
  // Sound is written in place into the string given as argument 1, hence the const_cast. The
  // length of that string fixes how long the machine runs.
  to7::machineRun(m, reinterpret_cast<uint8_t*>(const_cast<char*>(buffer.bytes)), buffer.length);
  // The screen is drawn only when argument 2 is a Bitmap, and only after the run, so the picture
  // matches the end of the buffer. Without a Bitmap, the machine still runs and only the sound is
  // produced.
  if (Bitmap* b = arg.foreign<Bitmap>(2, BITMAP_TYPE)) to7::machineDraw(m, b->pixels, b->stride, b->width, b->height);
  return arg.ret(arg[0]);
}

int to7Pencil(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  // The arguments after the machine are x, y and the button flag, in that order.
  if (To7Machine* m = machineArg(arg)) to7::machinePencil(m, arg.i(1), arg.i(2), arg.i(3));
  return arg.ret(arg[0]);
}

int to7KeyDown(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  // Key codes are the EMUKEY_ constants; per the row text, 0 releases every key.
  if (To7Machine* m = machineArg(arg)) to7::machineKeyDown(m, arg.i(1));
  return arg.ret(arg[0]);
}

int to7KeyUp(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (To7Machine* m = machineArg(arg)) to7::machineKeyUp(m, arg.i(1));
  return arg.ret(arg[0]);
}

int to7GetK7Count(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  To7Machine* m = machineArg(arg);
  // Reads the counter straight from the machine's field rather than through a to7:: call. It
  // returns nil only when there is no machine.
  return m ? arg.retInt(m->cassettePosition) : arg.retNil();
}

int to7SetK7Count(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (To7Machine* m = machineArg(arg)) to7::setCassettePosition(m, arg.i(1));
  return arg.ret(arg[0]);
}

int to7Joystick(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 7);
  if (To7Machine* m = machineArg(arg)) {
    // Argument 1 picks the joystick, arguments 2 to 5 are the four direction flags, and argument 6
    // is fire.
    int32_t directions[4] = {arg.i(2), arg.i(3), arg.i(4), arg.i(5)};
    to7::machineJoystick(m, arg.i(1), directions, arg.i(6));
  }
  return arg.ret(arg[0]);
}

// Drive 0 or 1 of a live machine, or none.
to7::Disk* driveArg(const NativeArgs& arg) {
  To7Machine* m = machineArg(arg);
  int32_t drive = arg.i(1);
  // Drive 1 on a live machine gives &m->disks[1]. A drive of 2, a negative drive or a nil argument
  // gives nullptr, which callers turn into nil. Nil is tested on its own, before the integer is
  // trusted.
  return m && !arg.isNil(1) && (drive == 0 || drive == 1) ? &m->disks[drive] : nullptr;
}

int to7GetDsk(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  to7::Disk* d = driveArg(arg);
  if (!d) return arg.retNil();
  // Fetching the image clears the modified flag. After that, to7CheckDsk reports only writes made
  // since this call.
  d->modified = 0;
  return arg.retString(d->image, d->size);
}

int to7CheckDsk(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  to7::Disk* d = driveArg(arg);
  if (!d) return arg.retNil();
  // Read-and-clear: after one disk write, two calls in a row return 1 then 0.
  int32_t flag = d->modified;
  d->modified = 0;
  return arg.retInt(flag);
}

int to7GetK7(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  To7Machine* m = machineArg(arg);
  if (!m) return arg.retNil();
  // Applies the same read-and-clear rule as to7GetDsk, here to the cassette's flag.
  m->cassetteModified = 0;
  // A null cassette pointer is returned with length 0, so the script gets an empty string, not
  // nil.
  return arg.retString(m->cassette, m->cassette ? m->cassetteSize : 0);
}

int to7CheckK7(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  To7Machine* m = machineArg(arg);
  if (!m) return arg.retNil();
  // Read-and-clear, as in to7CheckDsk: a second call with no write in between returns 0.
  int32_t flag = m->cassetteModified;
  m->cassetteModified = 0;
  return arg.retInt(flag);
}

int to7Image(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  To7Machine* m = machineArg(arg);
  if (!m) return arg.retNil();
  // The snapshot is built as a std::string, and retString copies it into a VM string.
  std::string image = to7::machineImage(m);
  return arg.retString(image.data(), int64_t(image.size()));
}

int to7FromImage(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg image = arg.str(0);
  // A nil snapshot string is refused here without calling the loader. A malformed one is refused
  // by machineFromImage returning nullptr.
  To7Machine* m = image ? to7::machineFromImage(bytesOf(image), image.length) : nullptr;
  return m ? retMachine(arg, m) : arg.retNil();
}

int to7GetVersion(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  To7Machine* m = machineArg(arg);
  if (!m) return arg.retNil();
  // The two kept values become the tuple [model patches].
  arg.keep(mkInt(m->model));
  arg.keep(mkInt(m->patches));
  return arg.retTuple(2);
}

int to7GetLed(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  To7Machine* m = machineArg(arg);
  // Returns nil only when argument 0 is not a machine.
  return m ? arg.retInt(to7::machineLed(m)) : arg.retNil();
}

// Registration table for the type, the constants and the natives. Each key code is 0x10000 plus
// column times 16 plus row. For example, EMUKEY_RETURN 0x10014 is column 1, row 4, and EMUKEY_6
// 0x10077 is column 7, row 7.
const NativeRow TO7_ROWS[] = {
    typeDecl("To7", 0, "a TO7, TO7/70 or MO5 computer"),
    intConst("TO7", to7::MODEL_TO7, "model: the TO7"),
    intConst("TO770", to7::MODEL_TO770, "model: the TO7/70"),
    intConst("MO5", to7::MODEL_MO5, "model: the MO5"),
    intConst("PATCH_TO7SD", to7::PATCH_TO7SD,
     "to7AddRom patch: single-density disk controller ROM"),
    intConst("PATCH_TO7DD", to7::PATCH_TO7DD,
     "to7AddRom patch: double-density disk controller ROM"),
    intConst("EMUKEY_SHIFT", 0x10000, "key at column 0, row 0 of the keyboard"),
    intConst("EMUKEY_BASIC", 0x10001, "key at column 0, row 1 of the keyboard"),
    intConst("EMUKEY_W", 0x10010, "key at column 1, row 0 of the keyboard"),
    intConst("EMUKEY_UP", 0x10011, "key at column 1, row 1 of the keyboard"),
    intConst("EMUKEY_C", 0x10012, "key at column 1, row 2 of the keyboard"),
    intConst("EMUKEY_RAZ", 0x10013, "key at column 1, row 3 of the keyboard"),
    intConst("EMUKEY_RETURN", 0x10014, "key at column 1, row 4 of the keyboard"),
    intConst("EMUKEY_CNT", 0x10015, "key at column 1, row 5 of the keyboard"),
    intConst("EMUKEY_ACC", 0x10016, "key at column 1, row 6 of the keyboard"),
    intConst("EMUKEY_STOP", 0x10017, "key at column 1, row 7 of the keyboard"),
    intConst("EMUKEY_X", 0x10020, "key at column 2, row 0 of the keyboard"),
    intConst("EMUKEY_LEFT", 0x10021, "key at column 2, row 1 of the keyboard"),
    intConst("EMUKEY_V", 0x10022, "key at column 2, row 2 of the keyboard"),
    intConst("EMUKEY_Q", 0x10023, "key at column 2, row 3 of the keyboard"),
    intConst("EMUKEY_MUL", 0x10024, "key at column 2, row 4 of the keyboard"),
    intConst("EMUKEY_A", 0x10025, "key at column 2, row 5 of the keyboard"),
    intConst("EMUKEY_PLUS", 0x10026, "key at column 2, row 6 of the keyboard"),
    intConst("EMUKEY_1", 0x10027, "key at column 2, row 7 of the keyboard"),
    intConst("EMUKEY_SPACE", 0x10030, "key at column 3, row 0 of the keyboard"),
    intConst("EMUKEY_DOWN", 0x10031, "key at column 3, row 1 of the keyboard"),
    intConst("EMUKEY_B", 0x10032, "key at column 3, row 2 of the keyboard"),
    intConst("EMUKEY_S", 0x10033, "key at column 3, row 3 of the keyboard"),
    intConst("EMUKEY_DIV", 0x10034, "key at column 3, row 4 of the keyboard"),
    intConst("EMUKEY_Z", 0x10035, "key at column 3, row 5 of the keyboard"),
    intConst("EMUKEY_MINUS", 0x10036, "key at column 3, row 6 of the keyboard"),
    intConst("EMUKEY_2", 0x10037, "key at column 3, row 7 of the keyboard"),
    intConst("EMUKEY_AT", 0x10040, "key at column 4, row 0 of the keyboard"),
    intConst("EMUKEY_RIGHT", 0x10041, "key at column 4, row 1 of the keyboard"),
    intConst("EMUKEY_M", 0x10042, "key at column 4, row 2 of the keyboard"),
    intConst("EMUKEY_D", 0x10043, "key at column 4, row 3 of the keyboard"),
    intConst("EMUKEY_P", 0x10044, "key at column 4, row 4 of the keyboard"),
    intConst("EMUKEY_E", 0x10045, "key at column 4, row 5 of the keyboard"),
    intConst("EMUKEY_0", 0x10046, "key at column 4, row 6 of the keyboard"),
    intConst("EMUKEY_3", 0x10047, "key at column 4, row 7 of the keyboard"),
    intConst("EMUKEY_DOT", 0x10050, "key at column 5, row 0 of the keyboard"),
    intConst("EMUKEY_HOME", 0x10051, "key at column 5, row 1 of the keyboard"),
    intConst("EMUKEY_L", 0x10052, "key at column 5, row 2 of the keyboard"),
    intConst("EMUKEY_F", 0x10053, "key at column 5, row 3 of the keyboard"),
    intConst("EMUKEY_O", 0x10054, "key at column 5, row 4 of the keyboard"),
    intConst("EMUKEY_R", 0x10055, "key at column 5, row 5 of the keyboard"),
    intConst("EMUKEY_9", 0x10056, "key at column 5, row 6 of the keyboard"),
    intConst("EMUKEY_4", 0x10057, "key at column 5, row 7 of the keyboard"),
    intConst("EMUKEY_COMMA", 0x10060, "key at column 6, row 0 of the keyboard"),
    intConst("EMUKEY_INS", 0x10061, "key at column 6, row 1 of the keyboard"),
    intConst("EMUKEY_K", 0x10062, "key at column 6, row 2 of the keyboard"),
    intConst("EMUKEY_G", 0x10063, "key at column 6, row 3 of the keyboard"),
    intConst("EMUKEY_I", 0x10064, "key at column 6, row 4 of the keyboard"),
    intConst("EMUKEY_T", 0x10065, "key at column 6, row 5 of the keyboard"),
    intConst("EMUKEY_8", 0x10066, "key at column 6, row 6 of the keyboard"),
    intConst("EMUKEY_5", 0x10067, "key at column 6, row 7 of the keyboard"),
    intConst("EMUKEY_N", 0x10070, "key at column 7, row 0 of the keyboard"),
    intConst("EMUKEY_EFF", 0x10071, "key at column 7, row 1 of the keyboard"),
    intConst("EMUKEY_J", 0x10072, "key at column 7, row 2 of the keyboard"),
    intConst("EMUKEY_H", 0x10073, "key at column 7, row 3 of the keyboard"),
    intConst("EMUKEY_U", 0x10074, "key at column 7, row 4 of the keyboard"),
    intConst("EMUKEY_Y", 0x10075, "key at column 7, row 5 of the keyboard"),
    intConst("EMUKEY_7", 0x10076, "key at column 7, row 6 of the keyboard"),
    intConst("EMUKEY_6", 0x10077, "key at column 7, row 7 of the keyboard"),
    fn("to7Create", "fun[S I]To7", to7Create,
     "a new machine of model m with system ROM r; nil when r is nil or larger than the model's ROM area"),
    fn("to7AddRom", "fun[To7 S I I]To7", to7AddRom,
     "copies a ROM image at an address and applies a PATCH_ (any other value: none); refused past 0xFFFF"),
    fn("to7AddMemo7", "fun[To7 S I]To7", to7AddMemo7,
     "inserts a cartridge (TO: up to 64 KB in 16 KB banks; MO5: copied at 0xB000); the integer is unused"),
    fn("to7AddK7", "fun[To7 S]To7", to7AddK7, "inserts a cassette image at its start; nil: none"),
    fn("to7AddDsk", "fun[To7 S I I]To7", to7AddDsk,
     "inserts a disk image (81920 or 163840 bytes) into drive 0 or 1, write-protected when the last is not 0"),
    fn("to7GetFreq", "fun[]I", to7GetFreq, "processor cycles per second: 1000000"),
    fn("to7GetAudioFreq", "fun[]I", to7GetAudioFreq, "sound samples per second: 44100"),
    fn("to7GetResolution", "fun[][I I]", to7GetResolution,
     "the screen's size with its border: [340 220]"),
    fn("to7Reset", "fun[To7]To7", to7Reset, "restarts the processor at the model's start address"),
    fn("to7Run", "fun[To7 B Bitmap]To7", to7Run,
     "runs the machine for the buffer's duration, filling it with sound, and draws the screen into a 340k x 220k bitmap"),
    fn("to7Pencil", "fun[To7 I I I]To7", to7Pencil,
     "light pen at screen pixel (x, y), button pressed when the last is not 0"),
    fn("to7KeyDown", "fun[To7 I]To7", to7KeyDown, "presses an EMUKEY_ key; 0 releases every key"),
    fn("to7KeyUp", "fun[To7 I]To7", to7KeyUp, "releases an EMUKEY_ key"),
    fn("to7GetK7Count", "fun[To7]I", to7GetK7Count, "the cassette's position in bytes"),
    fn("to7SetK7Count", "fun[To7 I]To7", to7SetK7Count,
     "moves the cassette to a position, kept within its data"),
    fn("to7Joystick", "fun[To7 I I I I I I]To7", to7Joystick,
     "joystick n (0 or 1): four direction flags and the fire flag, non-zero when held"),
    fn("to7GetDsk", "fun[To7 I]S", to7GetDsk,
     "the image of drive 0 or 1 (empty without a disk), clearing its modified flag; nil for other drives"),
    fn("to7Image", "fun[To7]S", to7Image, "a snapshot of the whole machine with its media"),
    fn("to7FromImage", "fun[S]To7", to7FromImage,
     "a new machine restored from a snapshot; nil when it is malformed"),
    fn("to7GetK7", "fun[To7]S", to7GetK7,
     "the cassette's bytes (empty without one), clearing its modified flag"),
    fn("to7GetVersion", "fun[To7][I I]", to7GetVersion, "[model, applied disk patches (bit 0 SD, bit 1 DD)]"),
    fn("to7CheckK7", "fun[To7]I", to7CheckK7, "1 when the cassette was written since last asked, else 0"),
    fn("to7CheckDsk", "fun[To7 I]I", to7CheckDsk,
     "1 when drive 0 or 1 was written since last asked, else 0; nil for other drives"),
    fn("to7GetLed", "fun[To7]I", to7GetLed, "the TO models' keyboard light (0 or 1); 0 on the MO5"),
};

}  // namespace

// Defined extern because a const at namespace scope would otherwise have internal linkage, while
// the header declares it for other files. It binds the package name TO7 to the rows above.
extern const NativePackage TO7_PACKAGE{"TO7", TO7_ROWS};

}  // namespace velta
