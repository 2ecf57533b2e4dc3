// The window package: its state, the display session, the natives and the table.
#include "ui/windows.hpp"

#include <sys/epoll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "runtime/collector.hpp"
#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "ui/bitmap.hpp"
#include "ui/window.hpp"

namespace velta {

namespace {

// The finalizer of Window values: it releases OpenGL first, then destroys the system window only
// while the record still names one and the session is open, so windows already zeroed by
// windowGone are not destroyed twice. The record is always deleted.
void windowForget(VmInstance* vm, void* host) {
  auto* rec = static_cast<WindowRecord*>(host);
  logPrint(vm, LOG_DEBUG, "destroy window %d\n", int(rec->id));
  windowReleaseGl(rec);
  WindowState* st = rec->state;
  // The display mode is restored only for the one window recorded in modeWindow, which is the
  // first full-screen window whose mode change succeeded.
  if (rec->id && st->session) {
    if (st->modeWindow == rec->id) {
      st->modeWindow = 0;
      platform::xRestoreMode(st->session);
    }
    platform::xDestroyWindow(st->session, rec->id, false);
  }
  delete rec;
}

// The mark hook of WINDOW_TYPE: it hands every callback slot and glKept to writeBarrier, because
// these values are reachable only through the host record.
void windowMark(VmInstance* vm, void* host) {
  auto* rec = static_cast<WindowRecord*>(host);
  for (Value v : rec->callbacks) writeBarrier(vm, v);
  writeBarrier(vm, rec->glKept);
}

// Host data of a Cursor value: the state, whose session is needed again when the cursor is freed,
// and the platform cursor handle.
struct CursorRecord {
  WindowState* state;
  uintptr_t cursor;
};

// Once freeState has closed the session, the platform cursor is not freed and only the record is
// deleted.
void cursorForget(VmInstance* vm, void* host) {
  auto* rec = static_cast<CursorRecord*>(host);
  logPrint(vm, LOG_DEBUG, "Forget cursor %d\n", ptrLow(host));
  if (rec->state->session) platform::xFreeCursor(rec->state->session, rec->cursor);
  delete rec;
}

// There is no mark hook, because a CursorRecord holds no VM values.
const ForeignType CURSOR_TYPE{"cursor", cursorForget, nullptr};

// ---- the display connection in the event loop -------------------------------------

void onDisplayReadable(VmInstance*, void* userData, int, uint32_t) {
  // The epoll handler that windowSession installs through watched; each readable event pumps the
  // session, which was opened with windowProc as its message procedure.
  auto* st = static_cast<WindowState*>(userData);
  if (st->session) platform::xPump(st->session);
}

// Handler for wakeMessage, registered in makeState; a post from wake ends up here, and the session
// is pumped as for a readable descriptor.
int onWake(VmInstance*, void* userData, int, intptr_t, intptr_t) {
  auto* st = static_cast<WindowState*>(userData);
  if (st->session) platform::xPump(st->session);
  return 1;
}

// The wake callback given to xOpen. It posts wakeMessage to the VM's hook window so that onWake
// pumps the session later; without a hook window nothing is posted.
void wake(void* user) {
  auto* st = static_cast<WindowState*>(user);
  if (st->vm->hookWindow) hookPost(st->vm->hookWindow, st->wakeMessage, 0, 0);
}

// ---- creation ------------------------------------------------------------------------

constexpr int32_t WINDOW_GL = 8;

// Makes the system window of a request, with the OpenGL visual when the flags
// ask for OpenGL; 0 when it cannot be made.
uint32_t createSystemWindow(WindowState* st, platform::WindowSpec* want, int32_t flags) {
  // prepare receives the request itself, so it can change want before xCreateWindow sees it; a
  // missing or failing prepare hook makes the result 0.
  if (flags & WINDOW_GL) {
    if (!st->gl.prepare) {
      logPrint(st->vm, LOG_RESOURCE, "no OpenGL for windows\n");
      return 0;
    }
    if (!st->gl.prepare(st->gl.user, want)) return 0;
  }
  return platform::xCreateWindow(st->session, *want);
}

// Makes the record, the Window value and its event entry for a new system
// window (with its OpenGL context when the flags ask for one); the Window is
// the result.
int finishWindow(NativeArgs& arg, WindowState* st, uint32_t id, int32_t flags) {
  // Id 0 is how createSystemWindow reports failure, so every creation native can pass its result
  // here unchecked.
  if (!id) {
    logPrint(arg.vm(), LOG_RESOURCE, "cannot create window\n");
    return arg.retNil();
  }
  // If the record cannot be allocated, the system window is destroyed here, since nothing else
  // would own it.
  auto* rec = new (std::nothrow) WindowRecord;
  if (rec) {
    rec->state = st;
    rec->id = id;
    rec->style = flags;
  } else {
    platform::xDestroyWindow(st->session, id, false);
    return arg.retNil();
  }
  // Every slot starts as NIL, which windowProc reads as "no callback".
  std::fill(std::begin(rec->callbacks), std::end(rec->callbacks), NIL);
  logPrint(arg.vm(), LOG_DEBUG, "create window %d\n", int(id));
  // From here the Window value owns the record, so a later OpenGL failure kills the value instead
  // of deleting the record directly.
  Value v = vmPushForeign(arg.ctx(), rec, &WINDOW_TYPE);
  if (!v) return arg.retNil();
  if ((flags & WINDOW_GL) && !st->gl.attach(st->gl.user, rec)) {
    foreignKill(arg.vm(), v, WINDOW_TYPE);
    return arg.retNil();
  }
  // This entry maps the system id to the window under eventKind; windowProc and windowDestroy find
  // the window through eventFind with the same kind.
  eventRegister(id, arg.ctx(), st->eventKind);
  return arg.ret(v);
}

// The size and position arguments at index `first` (x, y, w, h) into a window request.
void readGeometry(const NativeArgs& arg, int first, platform::WindowSpec* want) {
  // The position defaults when either x or y is nil. Negative sizes become 0, so w = -5 asks for
  // width 0.
  want->defaultPosition = arg.isNil(first) || arg.isNil(first + 1);
  want->x = arg.i(first);
  want->y = arg.i(first + 1);
  want->width = std::max(arg.i(first + 2), 0);
  want->height = std::max(arg.i(first + 3), 0);
}

// Argument i as a std::string, or `otherwise` when the argument is not a string.
std::string titleOf(const NativeArgs& arg, int i, const char* otherwise) {
  StrArg s = arg.str(i);
  return s ? std::string(s.view()) : std::string(otherwise);
}

// Arguments: x, y, w, h, flags, title. The display session is opened on first use; after a failed
// open, each call logs the stored reason and returns nil.
int windowCreate(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 6);
  auto* st = static_cast<WindowState*>(ud);
  platform::XSession* s = windowSession(st);
  if (!s) {
    logPrint(arg.vm(), LOG_RESOURCE, "windowCreate: %s\n", st->openError.c_str());
    return arg.retNil();
  }
  platform::WindowSpec want;
  readGeometry(arg, 0, &want);
  int32_t flags = arg.i(4);
  // Only the low three bits choose the frame, and 0, 5, 6 and 7 all give Caption. For example,
  // flags 0x19 (16 + 8 + 1) gives a resizable, maximised OpenGL window.
  switch (flags & 7) {
    case 1: want.frame = platform::Frame::Resizable; break;
    case 2: want.frame = platform::Frame::Popup; break;
    case 3: want.frame = platform::Frame::PopupResizable; break;
    case 4: want.frame = platform::Frame::FullScreen; break;
    default: want.frame = platform::Frame::Caption; break;
  }
  bool fullScreen = want.frame == platform::Frame::FullScreen;
  // A full-screen window is pinned to 0,0. The screen size is used only when both sizes are 0; a
  // request of 800 × 0 keeps its 800 and 0.
  if (fullScreen) {
    want.defaultPosition = false;
    want.x = want.y = 0;
    if (want.width == 0 && want.height == 0) platform::xScreenSize(s, &want.width, &want.height);
  }
  want.maximize = flags & 16;
  want.title = titleOf(arg, 5, "Velta");
  uint32_t id = createSystemWindow(st, &want, flags);
  // The mode is switched only after the window exists. Only the first successful full-screen
  // window becomes modeWindow, and a later one does not replace it while it lives.
  if (id && fullScreen) {
    int result = platform::xSetMode(s, want.width, want.height) ? 1 : 0;
    if (result && !st->modeWindow) st->modeWindow = id;
    logPrint(arg.vm(), LOG_MACHINE, "fullscreen result=%d (%d,%d)\n", result, want.width, want.height);
  }
  return finishWindow(arg, st, id, flags);
}

// The live record of argument i with its system window still there, or none.
WindowRecord* liveWindow(const NativeArgs& arg, int i) {
  // Null when the argument is no Window, when windowGone has zeroed its id, when the session is
  // closed, or when the platform no longer has that window.
  auto* rec = arg.foreign<WindowRecord>(i, WINDOW_TYPE);
  return rec && rec->id && rec->state->session && platform::xWindowExists(rec->state->session, rec->id) ? rec
                                                                                                       : nullptr;
}

// Arguments: owner, x, y, w, h, flags, title. Unlike windowCreate, the whole flag value is
// compared, so flags 9 (GL + 1) gives Caption with OpenGL, not Resizable.
int windowCreatePopup(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 7);
  auto* st = static_cast<WindowState*>(ud);
  WindowRecord* parent = liveWindow(arg, 0);
  if (!parent) return arg.retNil();
  platform::WindowSpec want;
  readGeometry(arg, 1, &want);
  int32_t flags = arg.i(5);
  want.frame = flags == 1   ? platform::Frame::Resizable
               : flags == 2 ? platform::Frame::Popup
               : flags == 3 ? platform::Frame::PopupResizable
                            : platform::Frame::Caption;
  want.owner = parent->id;
  want.title = titleOf(arg, 6, "Velta");
  return finishWindow(arg, st, createSystemWindow(st, &want, flags), flags);
}

// Arguments: parent, x, y, w, h, flags. The frame is always Child, flag bit 4 adds a border, bit 8
// still asks for OpenGL, and the title is fixed.
int windowCreateChild(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 6);
  auto* st = static_cast<WindowState*>(ud);
  WindowRecord* parent = liveWindow(arg, 0);
  if (!parent) return arg.retNil();
  platform::WindowSpec want;
  readGeometry(arg, 1, &want);
  int32_t flags = arg.i(5);
  want.frame = platform::Frame::Child;
  want.border = flags & 4;
  want.parent = parent->id;
  want.title = "velta";
  return finishWindow(arg, st, createSystemWindow(st, &want, flags), flags);
}

// The event entry is dropped before the value is killed, so windowProc can no longer find this
// window and no destroy callback runs. Any argument is returned as given.
int windowDestroy(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  auto* st = static_cast<WindowState*>(ud);
  if (auto* rec = arg.foreign<WindowRecord>(0, WINDOW_TYPE)) {
    if (Value r = eventFind(st->eventKind, rec->id, arg.vm())) eventForget(arg.vm(), r);
    foreignKill(arg.vm(), arg[0], WINDOW_TYPE);
  }
  return arg.ret(arg[0]);
}

// One instantiation per callback slot. A nil function clears the slot, and the barrier covers the
// new value stored into the record.
template <WindowCallback C>
int windowSetCallback(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (auto* rec = arg.foreign<WindowRecord>(0, WINDOW_TYPE)) {
    rec->callbacks[C] = arg[1];
    writeBarrier(arg.vm(), arg[1]);
  }
  return arg.ret(arg[0]);
}

// ---- queries and commands -----------------------------------------------------------

enum class Side { X, Y, W, H };

// One template serves windowX, windowY, windowW and windowH; each returns nil for a dead window or
// when the client rectangle cannot be read.
template <Side S>
int windowSide(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  WindowRecord* rec = liveWindow(arg, 0);
  int x, y, w, h;
  if (!rec || !platform::xClientRect(rec->state->session, rec->id, &x, &y, &w, &h)) return arg.retNil();
  return arg.retInt(S == Side::X ? x : S == Side::Y ? y : S == Side::W ? w : h);
}

// It starts from the current client rectangle and replaces only the non-nil arguments. For
// example, (win, nil, nil, 300, nil) keeps x, y and h and sets the width to 300; a negative final
// width or height skips the move.
int windowSetPlacement(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 5);
  WindowRecord* rec = liveWindow(arg, 0);
  int x, y, w, h;
  if (!rec || !platform::xClientRect(rec->state->session, rec->id, &x, &y, &w, &h)) return arg.ret(arg[0]);
  if (!arg.isNil(1)) x = arg.i(1);
  if (!arg.isNil(2)) y = arg.i(2);
  if (!arg.isNil(3)) w = arg.i(3);
  if (!arg.isNil(4)) h = arg.i(4);
  if (w >= 0 && h >= 0) platform::xMoveResize(rec->state->session, rec->id, x, y, w, h);
  return arg.ret(arg[0]);
}

enum class Command { Show, Hide, Focus };

// Focus goes to xFocus; Show and Hide share xShow with a flag. Dead windows are ignored.
template <Command C>
int windowCommand(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (WindowRecord* rec = liveWindow(arg, 0)) {
    if (C == Command::Focus)
      platform::xFocus(rec->state->session, rec->id);
    else
      platform::xShow(rec->state->session, rec->id, C == Command::Show);
  }
  return arg.ret(arg[0]);
}

// The title is not changed when the window is dead or the second argument is not a string.
int windowSetName(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  WindowRecord* rec = liveWindow(arg, 0);
  StrArg name = arg.str(1);
  if (rec && name) platform::xSetTitle(rec->state->session, rec->id, std::string(name.view()));
  return arg.ret(arg[0]);
}

// Shift adds 1, Control adds 4 and the 0x100 modifier bit adds 2, so Shift with Control gives 5.
// Without a session or a pointer reading the result is 0.
int keyboardState(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  platform::XSession* s = windowSession(static_cast<WindowState*>(ud));
  int x, y;
  uint32_t mods = 0;
  if (!s || !platform::xPointer(s, &x, &y, &mods)) return arg.retInt(0);
  return arg.retInt((mods & platform::MK_SHIFT ? 1 : 0) + (mods & platform::MK_CONTROL ? 4 : 0) +
                    (mods & 0x100 ? 2 : 0));
}

// Both integers are kept on the native's stack before retTuple(2) gathers them into one [a b]
// value.
int retPair(NativeArgs& arg, int a, int b) {
  arg.keep(mkInt(a));
  arg.keep(mkInt(b));
  return arg.retTuple(2);
}

// Nil when there is no session or the pointer cannot be read.
int mousePosition(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  platform::XSession* s = windowSession(static_cast<WindowState*>(ud));
  int x, y;
  uint32_t mods;
  if (!s || !platform::xPointer(s, &x, &y, &mods)) return arg.retNil();
  return retPair(arg, x, y);
}

int screenSize(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  platform::XSession* s = windowSession(static_cast<WindowState*>(ud));
  if (!s) return arg.retNil();
  int w, h;
  platform::xScreenSize(s, &w, &h);
  return retPair(arg, w, h);
}

// ---- cursors ------------------------------------------------------------------------------

int cursorSize(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  platform::XSession* s = windowSession(static_cast<WindowState*>(ud));
  if (!s) return arg.retNil();
  int w, h;
  platform::xCursorSize(s, &w, &h);
  return retPair(arg, w, h);
}

// Arguments: bitmap, hot spot x, hot spot y. The bitmap must match the cursor size exactly.
// cursorPlanes splits its pixels into the shape and white planes; if the record cannot be
// allocated, the platform cursor is freed here.
int cursorCreate(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 3);
  auto* st = static_cast<WindowState*>(ud);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  platform::XSession* s = b ? windowSession(st) : nullptr;
  if (!s) return arg.retNil();
  int w, h;
  platform::xCursorSize(s, &w, &h);
  if (b->width != w || b->height != h) return arg.retNil();
  std::vector<uint8_t> shape, white;
  platform::cursorPlanes(b->pixels, b->stride, w, h, &shape, &white);
  uintptr_t cursor = platform::xCreateCursor(s, shape.data(), white.data(), w, h, arg.i(1), arg.i(2));
  if (!cursor) return arg.retNil();
  auto* rec = new (std::nothrow) CursorRecord{st, cursor};
  if (!rec) {
    platform::xFreeCursor(s, cursor);
    return arg.retNil();
  }
  Value v = vmPushForeign(ctx, rec, &CURSOR_TYPE);
  return arg.ret(v ? v : NIL);
}

// The window only gates the call, because xSetCursor takes no window id. A nil or non-Cursor
// second argument passes 0.
int cursorSet(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  WindowRecord* rec = liveWindow(arg, 0);
  auto* cursor = arg.foreign<CursorRecord>(1, CURSOR_TYPE);
  if (rec) platform::xSetCursor(rec->state->session, cursor ? cursor->cursor : 0);
  return arg.ret(arg[0]);
}

// This frees the cursor at once through CURSOR_TYPE instead of waiting for the collector.
int cursorDestroy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  foreignKill(arg.vm(), arg[0], CURSOR_TYPE);
  return arg.ret(arg[0]);
}

// Without a session nothing happens; the argument is returned either way.
int cursorShow(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  if (platform::XSession* s = windowSession(static_cast<WindowState*>(ud))) platform::xShowCursor(s, arg.i(0) != 0);
  return arg.ret(arg[0]);
}

// ---- devices ------------------------------------------------------------------------------

int joystick(ExecContext* ctx, void* ud) {
  // Only joysticks 0 and 1 are read; anything else, or a failed read, gives nil. Otherwise the
  // result is [x y z buttons].
  NativeArgs arg(ctx, 1);
  int n = arg.i(0);
  platform::JoystickReading r;
  if (n < 0 || n > 1 || !static_cast<WindowState*>(ud)->joysticks[n].read(n, &r)) return arg.retNil();
  for (int32_t v : {r.x, r.y, r.z, int32_t(r.buttons)}) arg.keep(mkInt(v));
  return arg.retTuple(4);
}

// Up to `visible` points, capped at 16, are listed. Each point is built from two pushed integers
// into a tuple; vmDrop pops one value once the point is in the list, and a failed allocation gives
// nil.
int multitouchGet(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  const TouchState& t = static_cast<WindowState*>(ud)->touch;
  ListBuilder list(ctx);
  for (int i = 0; i < t.visible && i < 16; i++) {
    vmPush(ctx, mkInt(t.x[i]));
    vmPush(ctx, mkInt(t.y[i]));
    Value point = vmMakeTuple(ctx, 2);
    if (!point || !list.append(point)) return arg.retNil();
    vmDrop(ctx, 1);
  }
  return arg.ret(list.list());
}

// ---- sleep notices ------------------------------------------------------------------------

// The machine goes to sleep (type 4, as the desktop's suspend broadcast) or
// woke up (0x12, its automatic resume): the line the power hook prints, then
// the program's callback.
void powerNotice(void* user, bool sleeping) {
  // No notice reaches the program once the VM has a stop code.
  auto* st = static_cast<WindowState*>(user);
  VmInstance* vm = st->vm;
  if (vm->stopCode) return;
  std::fprintf(vm->logger->outputStream(), "%x (%x/%x)", sleeping ? 4 : 0x12, 0x12, 4);
  // Slot 0 holds the sleep callback and slot 1 the resume callback, in the order powerCb stores
  // its two arguments.
  Value f = arraySlots(vm, st->powerCallbacks)[sleeping ? 0 : 1];
  if (f != NIL) callbackRun(vm, 0, f, nullptr);
}

// The descriptor is unwatched before the bus closes, and the pointer is cleared so that freeState
// does not close it again.
void closeSleepBus(WindowState* st) {
  loopUnwatchFd(st->vm, platform::sleepBusFd(st->sleepBus));
  platform::sleepBusClose(st->sleepBus);
  st->sleepBus = nullptr;
}

// A false return from the pump means the bus is gone. Setting sleepBusFailed stops listenForSleep
// from ever reopening it.
void pumpSleepBus(WindowState* st) {
  if (!st->sleepBus || platform::sleepBusPump(st->sleepBus)) return;
  logPrint(st->vm, LOG_RESOURCE, "no more sleep notices: the bus went away\n");
  closeSleepBus(st);
  st->sleepBusFailed = true;
}

// The epoll handler installed for the bus by listenForSleep.
void onSleepBusReadable(VmInstance*, void* userData, int, uint32_t) {
  pumpSleepBus(static_cast<WindowState*>(userData));
}

// Handler for sleepMessage, posted by sleepBusWake.
int onSleepBusWake(VmInstance*, void* userData, int, intptr_t, intptr_t) {
  pumpSleepBus(static_cast<WindowState*>(userData));
  return 1;
}

// The wake callback given to sleepBusOpen; like wake, it needs the hook window.
void sleepBusWake(void* user) {
  auto* st = static_cast<WindowState*>(user);
  if (st->vm->hookWindow) hookPost(st->vm->hookWindow, st->sleepMessage, 0, 0);
}

// A connection just opened (or none), its descriptor now in the loop; none,
// the connection closed and *why said, when the loop cannot watch it.
template <class Connection>
Connection* watched(WindowState* st, Connection* c, int (*fdOf)(const Connection*), void (*close)(Connection*),
                    FdHandler onReadable, const char* what, std::string* why) {
  // A null connection passes through untouched, with *why left as the opener set it. A connection
  // the loop cannot watch is closed and *why is overwritten.
  if (!c || loopWatchFd(st->vm, fdOf(c), EPOLLIN, onReadable, st) == OK) return c;
  close(c);
  *why = std::string("cannot watch the ") + what;
  return nullptr;
}

// Listens for sleep notices from the first power callback on; without a bus,
// says why once.
void listenForSleep(WindowState* st) {
  // There is at most one bus, and a failure is final, so later powerCb calls neither retry nor log
  // again.
  if (st->sleepBus || st->sleepBusFailed) return;
  std::string why;
  platform::SleepBus* b = watched(st, platform::sleepBusOpen({powerNotice, sleepBusWake, st}, &why),
                                  platform::sleepBusFd, platform::sleepBusClose, onSleepBusReadable,
                                  "bus connection", &why);
  if (!b) {
    st->sleepBusFailed = true;
    logPrint(st->vm, LOG_RESOURCE, "no sleep notices: %s\n", why.c_str());
    return;
  }
  st->sleepBus = b;
}

// Both slots are overwritten on every call. Passing nil for both clears them but leaves an open
// bus listening.
int powerCb(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  auto* st = static_cast<WindowState*>(ud);
  storeSlot(arg[0], arg.vm(), 0, st->powerCallbacks);
  storeSlot(arg[1], arg.vm(), 1, st->powerCallbacks);
  if (!arg.isNil(0) || !arg.isNil(1)) listenForSleep(st);
  return arg.retInt(0);
}

// Sensors and on-screen keyboards that desktops do not have.
int nothing(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retNil(); }
// The constant 0 for queries with no device behind them.
int zero(ExecContext* ctx, void*) { return NativeArgs(ctx, 0).retInt(0); }
// Returns its one argument unchanged.
int same(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  return arg.ret(arg[0]);
}

// ---- package ------------------------------------------------------------------------------

int makeState(VmInstance* vm, void** userData) {
  // The power array is registered as a root so the stored callbacks survive collection; failing to
  // make it fails the whole package with ERR_MEMORY.
  auto* st = new (std::nothrow) WindowState;
  if (!st) return ERR_MEMORY;
  st->vm = vm;
  st->eventKind = takeEventKind(vm);
  st->wakeMessage = addMessageHandler(vm, st, onWake);
  st->sleepMessage = addMessageHandler(vm, st, onSleepBusWake);
  Value power = heapAlloc(KIND_ARRAY, 2, vm);
  if (!power || registerRoot(vm, power) != OK) {
    delete st;
    return ERR_MEMORY;
  }
  st->powerCallbacks = power;
  // The VM keeps this pointer until freeState clears it.
  vm->windowPackage = st;
  *userData = st;
  return OK;
}

// The session and bus descriptors are unwatched before their connections close. The state is
// deleted after the VM pointer is cleared.
void freeState(VmInstance* vm, void* userData) {
  auto* st = static_cast<WindowState*>(userData);
  if (st->session) {
    loopUnwatchFd(vm, platform::xFd(st->session));
    platform::xClose(st->session);
  }
  if (st->sleepBus) closeSleepBus(st);
  vm->windowPackage = nullptr;
  delete st;
}

constexpr const char* CB_DOC = "sets the callback; returns the window";

// Each native row gives a name, its type signature, the function, two zero fields and a doc
// string. intConst and typeDecl rows add constants and the Cursor type.
const NativeRow WINDOW_ROWS[] = {
    {"windowCreate", "fun[I I I I I S]Window", windowCreate, 0, 0,
     "opens a window at x, y of client size w × h with flags and a title; nil without a display"},
    {"windowDestroy", "fun[Window]Window", windowDestroy, 0, 0, "closes a window now, without its destroy callback"},
    {"windowCbClick", "fun[Window fun[Window I I I]I]Window", windowSetCallback<CB_CLICK>, 0, 0,
     "button press callback (window, x, y, button: 0 left, 1 right)"},
    {"windowCbDclick", "fun[Window fun[Window I I I]I]Window", windowSetCallback<CB_DCLICK>, 0, 0,
     "double-click callback (window, x, y, button)"},
    {"windowCbUnclick", "fun[Window fun[Window I I I]I]Window", windowSetCallback<CB_UNCLICK>, 0, 0,
     "button release callback (window, x, y, button)"},
    {"windowCbMousemove", "fun[Window fun[Window I I]I]Window", windowSetCallback<CB_MOUSEMOVE>, 0, 0,
     "mouse move callback (window, x, y)"},
    {"windowCbPaint", "fun[Window fun[Window]I]Window", windowSetCallback<CB_PAINT>, 0, 0,
     "callback when the window must be drawn again"},
    {"windowCbMove", "fun[Window fun[Window I I]I]Window", windowSetCallback<CB_MOVE>, 0, 0,
     "callback when the window moved (window, x, y)"},
    {"windowCbSize", "fun[Window fun[Window I I]I]Window", windowSetCallback<CB_SIZE>, 0, 0,
     "callback when the client area changed size (window, w, h)"},
    {"windowW", "fun[Window]I", windowSide<Side::W>, 0, 0, "client area width"},
    {"windowH", "fun[Window]I", windowSide<Side::H>, 0, 0, "client area height"},
    {"windowSetPlacement", "fun[Window I I I I]Window", windowSetPlacement, 0, 0,
     "moves and resizes a window (x, y, client w, h; nil keeps a value)"},
    {"windowX", "fun[Window]I", windowSide<Side::X>, 0, 0, "left of the client area in the parent's coordinates"},
    {"windowY", "fun[Window]I", windowSide<Side::Y>, 0, 0, "top of the client area in the parent's coordinates"},
    {"windowCbDestroy", "fun[Window fun[Window]I]Window", windowSetCallback<CB_DESTROY>, 0, 0,
     "callback when the window is destroyed"},
    {"windowCbClose", "fun[Window fun[Window]I]Window", windowSetCallback<CB_CLOSE>, 0, 0,
     "callback when the user closes the window: non-zero lets it close"},
    intConst("WINDOW_NORMAL", 0, "a fixed-size window with a caption"),
    intConst("WINDOW_RESIZE", 1, "a resizable window with a caption"),
    intConst("WINDOW_NOMENU", 2, "a window without frame or caption"),
    intConst("WINDOW_NOMENU_RESIZE", 3, "a resizable window without caption"),
    {"windowCreatePopup", "fun[Window I I I I I S]Window", windowCreatePopup, 0, 0,
     "a top-level window owned by another; nil if the owner is nil or dead"},
    {"windowCreateChild", "fun[Window I I I I I]Window", windowCreateChild, 0, 0,
     "a window inside another; nil if the parent is nil or dead"},
    intConst("CHILD_NORMAL", 0, "a child window without border"),
    intConst("CHILD_BORDER", 4, "a child window with a border"),
    {"windowShow", "fun[Window]Window", windowCommand<Command::Show>, 0, 0, "shows a window"},
    {"windowHide", "fun[Window]Window", windowCommand<Command::Hide>, 0, 0, "hides a window"},
    {"windowCbKeydown", "fun[Window fun[Window I]I]Window", windowSetCallback<CB_KEYDOWN>, 0, 0,
     "key press callback (window, character or key code)"},
    {"windowCbKeyup", "fun[Window fun[Window I]I]Window", windowSetCallback<CB_KEYUP>, 0, 0,
     "key release callback (window, character or key code)"},
    intConst("XK_Caps_Lock", XK_CAPS_LOCK, "key code of Caps Lock"),
    intConst("XK_Delete", XK_DELETE, "key code of Delete"),
    intConst("XK_Insert", XK_INSERT, "key code of Insert"),
    intConst("XK_Home", XK_HOME, "key code of Home"),
    intConst("XK_End", XK_END, "key code of End"),
    intConst("XK_Prior", XK_PAGE_UP, "key code of Page Up"),
    intConst("XK_Page_Up", XK_PAGE_UP, "key code of Page Up"),
    intConst("XK_Next", XK_PAGE_DOWN, "key code of Page Down"),
    intConst("XK_Page_Down", XK_PAGE_DOWN, "key code of Page Down"),
    intConst("XK_Left", XK_LEFT, "key code of the left arrow"),
    intConst("XK_Up", XK_UP, "key code of the up arrow"),
    intConst("XK_Right", XK_RIGHT, "key code of the right arrow"),
    intConst("XK_Down", XK_DOWN, "key code of the down arrow"),
    intConst("XK_F1", XK_F1, "key code of F1"),
    intConst("XK_F2", XK_F1 + 1, "key code of F2"),
    intConst("XK_F3", XK_F1 + 2, "key code of F3"),
    intConst("XK_F4", XK_F1 + 3, "key code of F4"),
    intConst("XK_F5", XK_F1 + 4, "key code of F5"),
    intConst("XK_F6", XK_F1 + 5, "key code of F6"),
    intConst("XK_F7", XK_F1 + 6, "key code of F7"),
    intConst("XK_F8", XK_F1 + 7, "key code of F8"),
    intConst("XK_F9", XK_F1 + 8, "key code of F9"),
    intConst("XK_F10", XK_F1 + 9, "key code of F10"),
    intConst("XK_F11", XK_F1 + 10, "key code of F11"),
    intConst("XK_F12", XK_F1 + 11, "key code of F12"),
    intConst("XK_Num_Lock", XK_NUM_LOCK, "key code of Num Lock"),
    intConst("XK_Scroll_Lock", XK_SCROLL_LOCK, "key code of Scroll Lock"),
    intConst("XK_Sys_Req", XK_SYS_REQ, "key code of Print Screen"),
    intConst("XK_Pause", XK_PAUSE, "key code of Pause"),
    {"windowFocus", "fun[Window]Window", windowCommand<Command::Focus>, 0, 0, "gives the keyboard to a window"},
    intConst("KS_Shift", 1, "Shift is down (keyboardState)"),
    intConst("KS_Alt", 2, "Alt is down"),
    intConst("KS_Control", 4, "Control is down"),
    intConst("KS_Meta", 8, "Meta (never reported)"),
    {"keyboardState", "fun[]I", keyboardState, 0, 0, "the modifier keys down: KS_Shift + KS_Alt + KS_Control"},
    {"mousePosition", "fun[][I I]", mousePosition, 0, 0, "the mouse position on the screen"},
    {"windowCbMousewheel", "fun[Window fun[Window I I I I]I]Window", windowSetCallback<CB_MOUSEWHEEL>, 0, 0,
     "wheel callback (window, notches, key flags, x, y)"},
    {"windowCbMousehwheel", "fun[Window fun[Window I I I I]I]Window", windowSetCallback<CB_MOUSEHWHEEL>, 0, 0,
     "horizontal wheel callback (window, notches, key flags, x, y)"},
    {"screenSize", "fun[][I I]", screenSize, 0, 0, "width and height of the screen"},
    intConst("WINDOW_FULLSCREEN", 4, "a full-screen window; the display mode follows"),
    intConst("WINDOW_MAXIMIZE", 16, "opens the window maximised"),
    typeDecl("Cursor", 0, "a mouse cursor shape"),
    {"cursorSize", "fun[][I I]", cursorSize, 0, 0, "the size of cursor bitmaps"},
    {"cursorCreate", "fun[Bitmap I I]Cursor", cursorCreate, 0, 0,
     "a cursor from a bitmap of cursorSize and a hot spot; nil for another size"},
    {"cursorSet", "fun[Window Cursor]Window", cursorSet, 0, 0,
     "the cursor of every window (nil: the arrow); returns the window"},
    {"cursorDestroy", "fun[Cursor]Cursor", cursorDestroy, 0, 0, "frees a cursor now"},
    intConst("WINDOW_GL", 8, "a window for OpenGL drawing"),
    {"windowSetName", "fun[Window S]Window", windowSetName, 0, 0, "sets the window's title"},
    {"cursorShow", "fun[I]I", cursorShow, 0, 0, "non-zero shows the cursor, 0 hides it (counted); returns n"},
    {"joystick", "fun[I][I I I I]", joystick, 0, 0, "joystick 0 or 1: [x y z buttons], axes 0 to 65535; nil if none"},
    {"orientationGet", "fun[]I", nothing, 0, 0, "nil: no orientation sensor"},
    {"accelerometerSet", "fun[F]F", same, 0, 0, "does nothing; returns its argument"},
    {"accelerometerGet", "fun[][F F F]", nothing, 0, 0, "nil: no accelerometer"},
    {"accelerometerGetRel", "fun[][F F F]", nothing, 0, 0, "nil: no accelerometer"},
    {"keyboardShow", "fun[]I", nothing, 0, 0, "nil: no on-screen keyboard"},
    {"keyboardHide", "fun[]I", nothing, 0, 0, "nil: no on-screen keyboard"},
    {"multitouchGet", "fun[]list[I I]", multitouchGet, 0, 0, "the touch points [x y] on the screen now"},
    {"windowCbDrop", "fun[Window fun[Window I I list S]I]Window", windowSetCallback<CB_DROP>, 0, 0,
     "file drop callback (window, x, y, paths; folders end in /)"},
    {"powerCb", "fun[fun[]I fun[]I]I", powerCb, 0, 0, "sets the suspend and resume callbacks; returns 0"},
    {"keyboardHeight", "fun[]I", zero, 0, 0, "0: no on-screen keyboard"},
};

}  // namespace

// The mark hook is needed here, unlike for cursors, because window records hold callbacks.
const ForeignType WINDOW_TYPE{"window", windowForget, windowMark};

// The session opens lazily on first use. The first failure is kept in openFailed and openError, so
// later calls return null at once without retrying.
platform::XSession* windowSession(WindowState* st) {
  if (st->session || st->openFailed) return st->session;
  std::string why;
  platform::XSession* s = watched(st, platform::xOpen({windowProc, st, wake}, &why), platform::xFd,
                                  platform::xClose, onDisplayReadable, "display connection", &why);
  if (!s) {
    st->openFailed = true;
    st->openError = why;
    logPrint(st->vm, LOG_RESOURCE, "%s\n", why.c_str());
    return nullptr;
  }
  st->session = s;
  return s;
}

namespace {

// The freeSystem hook of bitmaps whose pixels were moved into a shared block.
void freeShared(Bitmap* b) { platform::xShareFree(static_cast<platform::SharedPixels*>(b->systemBitmap)); }

}  // namespace

// A negative source offset moves the destination instead. For example, sx = -10, x = 5, w = 100
// gives x = 15, w = 90, sx = 0; the size is then clipped to the bitmap, so with width 50 the width
// becomes 50. The int64_t arithmetic keeps width - sx from overflowing.
void windowShowBitmap(WindowRecord* rec, Bitmap* b, int x, int y, int sx, int sy, int w, int h) {
  platform::XSession* s = rec->state->session;
  if (w < 0 || h < 0 || !rec->id || !s || !platform::xWindowExists(s, rec->id)) return;
  if (sx < 0) {
    x -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    y -= sy;
    h += sy;
    sy = 0;
  }
  w = std::min<int64_t>(w, int64_t(b->width) - sx);
  h = std::min<int64_t>(h, int64_t(b->height) - sy);
  if (w <= 0 || h <= 0) return;
  // On the first display, the pixels are copied into a shared block, the old buffer is released
  // with std::free, and pixels then points into that block. If the block cannot be made, plain
  // pixels are sent with a null shared pointer.
  if (!b->systemBitmap) {
    size_t bytes = size_t(b->stride) * size_t(b->height);
    if (platform::SharedPixels* shared = platform::xShareAlloc(s, bytes)) {
      std::memcpy(platform::xSharedBytes(shared), b->pixels, bytes);
      std::free(b->pixels);
      b->pixels = platform::xSharedBytes(shared);
      b->systemBitmap = shared;
      b->freeSystem = freeShared;
    }
  }
  platform::xPutImage(s, rec->id, x, y, b->pixels, b->stride, b->width, b->height, sx, sy, w, h,
                      static_cast<platform::SharedPixels*>(b->systemBitmap));
}

// Binds the row table to makeState and freeState under the package name.
extern const NativePackage WINDOW_PACKAGE{"windows", WINDOW_ROWS, makeState, freeState};

}  // namespace velta
