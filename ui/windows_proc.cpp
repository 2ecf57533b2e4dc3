// The window procedure of program windows: messages of the window layer
// turned into the program's callbacks.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "runtime/events.hpp"
#include "ui/window.hpp"
#include "ui/windows.hpp"

namespace velta {

using platform::WinMessage;
using platform::WinMsg;

// Shifts the later entries down over entry i, keeping their order.
void CharKeyTable::forget(int i) {
  for (int j = i + 1; j < count; j++) {
    character[j - 1] = character[j];
    key[j - 1] = key[j];
  }
  count--;
}

// A key already present only gets its new character. When the table is full, the oldest entry at
// index 0 is dropped first.
void CharKeyTable::remember(int k, int c) {
  for (int i = 0; i < count; i++)
    if (key[i] == k) {
      character[i] = c;
      return;
    }
  if (count == SIZE) forget(0);
  character[count] = c;
  key[count] = k;
  count++;
}

// The character remembered for key k, removed from the table, or -1 when the key is unknown.
int CharKeyTable::release(int k) {
  for (int i = 0; i < count; i++) {
    if (key[i] != k) continue;
    int c = character[i];
    forget(i);
    return c;
  }
  return -1;
}

// Stores up to 16 points and turns touch mode on; `visible` changes only on later button or move
// messages.
void TouchState::onTouch(const platform::TouchPoint* points, int n) {
  active = true;
  count = 0;
  for (int i = 0; i < n && count < 16; i++) {
    x[count] = points[i].x;
    y[count] = points[i].y;
    count++;
  }
}

// With at most one touch point, the mouse position replaces it, so count 0 becomes one point at
// the click.
void TouchState::onButtonDown(int mouseX, int mouseY) {
  if (!active) return;
  visible = count;
  if (count <= 1) {
    x[0] = mouseX;
    y[0] = mouseY;
    count = visible = 1;
  }
}

void TouchState::onButtonUp() {
  if (active) visible = count;
}

// Any move without a button ends touch mode and clears every point.
void TouchState::onMouseMove(bool buttonDown) {
  if (active && buttonDown) {
    visible = count;
  } else {
    active = false;
    count = visible = 0;
  }
}

// F keys map by offset, so VK_F1 + 3 gives XK_F1 + 3 (F4). 0 sends the key through the Char path
// instead.
int keyCodeOfVirtualKey(int vk) {
  using namespace platform;
  switch (vk) {
    case VK_PAUSE: return XK_PAUSE;
    case VK_CAPITAL: return XK_CAPS_LOCK;
    case VK_PRIOR: return XK_PAGE_UP;
    case VK_NEXT: return XK_PAGE_DOWN;
    case VK_END: return XK_END;
    case VK_HOME: return XK_HOME;
    case VK_LEFT: return XK_LEFT;
    case VK_UP: return XK_UP;
    case VK_RIGHT: return XK_RIGHT;
    case VK_DOWN: return XK_DOWN;
    case VK_SNAPSHOT: return XK_SYS_REQ;
    case VK_INSERT: return XK_INSERT;
    case VK_DELETE: return XK_DELETE;
    case VK_NUMLOCK: return XK_NUM_LOCK;
    case VK_SCROLL: return XK_SCROLL_LOCK;
    default: break;
  }
  if (vk >= VK_F1 && vk <= VK_F12) return XK_F1 + (vk - VK_F1);
  return 0;
}

namespace {

// Pushes a window and integers on the callback context.
void pushArgs(VmInstance* vm, Value window, std::initializer_list<int32_t> ints) {
  // The window always comes first, followed by the integers in order.
  vmPush(vm->callbackContext, window);
  for (int32_t n : ints) vmPush(vm->callbackContext, mkInt(n));
}

// Runs a callback with the window and integers: the interpreter's code.
int call(VmInstance* vm, Value window, Value function, std::initializer_list<int32_t> ints, Value* result = nullptr) {
  // The argument count is the integers plus one for the window.
  pushArgs(vm, window, ints);
  return callbackRun(vm, int(ints.size()) + 1, function, result);
}

// The dropped paths that exist, directories ending in "/", as the fourth
// argument on the callback context.
void pushDropList(VmInstance* vm, const std::vector<std::string>& paths) {
  // Paths that stat cannot read are skipped. A directory gets a trailing slash unless it already
  // has one, so the directory "/tmp" becomes "/tmp/".
  ExecContext* cc = vm->callbackContext;
  ListBuilder list(cc);
  for (const std::string& p : paths) {
    struct stat st;
    if (stat(p.c_str(), &st) != 0) continue;
    std::string name = S_ISDIR(st.st_mode) && (p.empty() || p.back() != '/') ? p + "/" : p;
    Value s = vmPushString(int64_t(name.size()), cc, name.data());
    if (s) list.append(s);
    vmDrop(cc, 1);
  }
}

// The window's entry in the event table is gone: a destroy callback that
// failed must not keep the loop alive for a window that no longer exists.
void windowGone(WindowState* st, uint32_t id, Value window) {
  // The id is zeroed so that liveWindow rejects the record and windowForget does not destroy the
  // window again. The display mode returns if this window held it.
  VmInstance* vm = st->vm;
  if (Value r = eventFind(st->eventKind, id, vm)) eventForget(vm, r);
  if (auto* rec = static_cast<WindowRecord*>(foreignHost(vm, window, WINDOW_TYPE))) {
    windowReleaseGl(rec);
    rec->id = 0;
  }
  if (st->modeWindow == id) {
    st->modeWindow = 0;
    if (st->session) platform::xRestoreMode(st->session);
  }
}

}  // namespace

bool windowProc(void* user, const WinMessage& m) {
  auto* st = static_cast<WindowState*>(user);
  VmInstance* vm = st->vm;
  // No callback runs after a stop code, for windows with no event entry, or when the entry's value
  // is no Window.
  if (vm->stopCode) return false;
  Value r = eventFind(st->eventKind, m.window, vm);
  if (!r) return false;
  Value win = arraySlots(vm, r)[EVENT_VALUE];
  auto* rec = static_cast<WindowRecord*>(foreignHost(vm, win, WINDOW_TYPE));
  if (!rec) return false;
  auto slot = [&](WindowCallback c) { return rec->callbacks[c]; };
  switch (m.type) {
    case WinMsg::ButtonDown:
      // Touch state is updated before the slot check, so it is tracked even without a click
      // callback.
      st->touch.onButtonDown(m.x, m.y);
      if (slot(CB_CLICK) == NIL) return false;
      call(vm, win, slot(CB_CLICK), {m.x, m.y, m.button});
      return true;
    case WinMsg::ButtonUp:
      st->touch.onButtonUp();
      if (slot(CB_UNCLICK) == NIL) return false;
      call(vm, win, slot(CB_UNCLICK), {m.x, m.y, m.button});
      return true;
    case WinMsg::DoubleClick:
      if (slot(CB_DCLICK) == NIL) return false;
      call(vm, win, slot(CB_DCLICK), {m.x, m.y, m.button});
      return true;
    case WinMsg::MouseMove:
      st->touch.onMouseMove(m.keyFlags & (platform::MK_LBUTTON | platform::MK_RBUTTON | platform::MK_MBUTTON));
      if (slot(CB_MOUSEMOVE) == NIL) return false;
      call(vm, win, slot(CB_MOUSEMOVE), {m.x, m.y});
      return true;
    case WinMsg::Wheel:
    case WinMsg::HWheel: {
      Value f = slot(m.type == WinMsg::Wheel ? CB_MOUSEWHEEL : CB_MOUSEHWHEEL);
      if (f == NIL) return false;
      // The wheel delta becomes whole notches, and the key flags are cut to their low 16 bits,
      // sign-extended.
      call(vm, win, f, {m.delta / platform::WHEEL_DELTA, int32_t(int16_t(m.keyFlags)), m.x, m.y});
      return true;
    }
    case WinMsg::KeyDown: {
      // Only keys with a key code are reported here; character keys arrive through Char.
      int code = keyCodeOfVirtualKey(m.virtualKey);
      if (!code || slot(CB_KEYDOWN) == NIL) return false;
      call(vm, win, slot(CB_KEYDOWN), {code});
      return true;
    }
    case WinMsg::Char:
      // The key's character is remembered so that KeyUp can report the same character, even with
      // no keydown callback.
      st->keys.remember(m.key, m.character);
      if (slot(CB_KEYDOWN) == NIL) return false;
      call(vm, win, slot(CB_KEYDOWN), {m.character});
      return true;
    case WinMsg::KeyUp: {
      int code = keyCodeOfVirtualKey(m.virtualKey);
      // A key with neither a key code nor a remembered character (-1) is not reported.
      if (!code) code = st->keys.release(m.key);
      if (code < 0 || slot(CB_KEYUP) == NIL) return false;
      call(vm, win, slot(CB_KEYUP), {code});
      return true;
    }
    case WinMsg::Move:
      if (slot(CB_MOVE) == NIL) return false;
      call(vm, win, slot(CB_MOVE), {m.x, m.y});
      return true;
    case WinMsg::Size:
      if (slot(CB_SIZE) == NIL) return false;
      call(vm, win, slot(CB_SIZE), {m.x, m.y});
      return true;
    case WinMsg::Paint:
      if (slot(CB_PAINT) == NIL) return false;
      // The window stays on the stack while its callback runs, whatever it does.
      vmPush(vm->callbackContext, win);
      call(vm, win, slot(CB_PAINT), {});
      vmDrop(vm->callbackContext, 1);
      return true;
    case WinMsg::Close: {
      if (slot(CB_CLOSE) == NIL) return false;
      Value result = NIL;
      // A callback that fails counts as handled.
      if (call(vm, win, slot(CB_CLOSE), {}, &result) != OK) return true;
      // False only when the result has its low bit clear and a non-zero intOf; any other result
      // returns true.
      return !((result & 1) == 0 && intOf(result) != 0);
    }
    case WinMsg::Destroy: {
      // The destroy callback runs before windowGone, and windowGone runs whether or not there is a
      // callback.
      bool ran = slot(CB_DESTROY) != NIL;
      if (ran) {
        vmPush(vm->callbackContext, win);
        call(vm, win, slot(CB_DESTROY), {});
        vmDrop(vm->callbackContext, 1);
      }
      windowGone(st, m.window, win);
      return ran;
    }
    case WinMsg::Drop: {
      // The callback gets four arguments: window, x, y and the list of existing paths.
      if (slot(CB_DROP) == NIL || !m.paths) return false;
      Value f = slot(CB_DROP);
      pushArgs(vm, win, {m.x, m.y});
      pushDropList(vm, *m.paths);
      callbackRun(vm, 4, f, nullptr);
      return true;
    }
    case WinMsg::Touch:
      // Touch points only update the state that multitouchGet reads; no callback runs.
      st->touch.onTouch(m.touches, m.touchCount);
      return true;
  }
  return false;
}

}  // namespace velta
