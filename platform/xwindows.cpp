// Windows on an X display, spoken to as messages of our own.
#include "platform/xwindows.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/library.hpp"

namespace velta::platform {

namespace {

// The X libraries, opened with the first window: linked in, they would be
// mapped and relocated at every start of the machine.
#define VELTA_X11_FUNCTIONS(X) X(XChangeProperty) X(XCheckTypedWindowEvent) X(XCloseDisplay) X(XConvertSelection) \
  X(XCreateBitmapFromData) X(XCreateColormap) X(XCreateFontCursor) X(XCreatePixmapCursor) X(XCreateSimpleWindow) X(XCreateWindow)     \
  X(XDefineCursor) X(XDestroyWindow) X(XFlush) X(XFree) X(XFreeColormap) X(XFreeCursor) X(XFreeEventData) X(XFreePixmap)            \
  X(XGetEventData) X(XGetSelectionOwner) X(XGetWMNormalHints) X(XGetWindowAttributes) X(XGetWindowProperty)        \
  X(XInitImage) X(XInternAtoms) X(XLookupString) X(XMapWindow) X(XMaxRequestSize) X(XExtendedMaxRequestSize) X(XMoveResizeWindow) X(XSelectInput)             \
  X(XNextEvent) X(XOpenDisplay) X(XPending) X(XPutImage) X(XQLength) X(XQueryBestCursor) X(XQueryExtension)        \
  X(XQueryPointer) X(XRaiseWindow) X(XSendEvent) X(XSetErrorHandler) X(XSetInputFocus) X(XSetSelectionOwner)       \
  X(XSetTransientForHint) X(XSetWMNormalHints) X(XSetWMProtocols) X(XStoreName) X(XSync) X(XTranslateCoordinates)  \
  X(XUnmapWindow) X(XkbSetDetectableAutoRepeat)
// Each of these three libraries is opened on its own in xOpen and may be absent; a null handle
// turns its feature off.
#define VELTA_XEXT_FUNCTIONS(X) X(XShmAttach) X(XShmDetach) X(XShmPutImage) X(XShmQueryVersion)
#define VELTA_XI_FUNCTIONS(X) X(XIQueryVersion) X(XISelectEvents)
#define VELTA_XRANDR_FUNCTIONS(X) X(XRRConfigCurrentConfiguration) X(XRRConfigSizes) X(XRRFreeScreenConfigInfo) \
  X(XRRGetScreenInfo) X(XRRQueryExtension) X(XRRSetScreenConfig)

// xOpen fails without this library, unlike the other three.
struct X11Library {
  VELTA_LIBRARY_MEMBERS(VELTA_X11_FUNCTIONS)
};
struct XextLibrary {
  VELTA_LIBRARY_MEMBERS(VELTA_XEXT_FUNCTIONS)
};
struct XiLibrary {
  VELTA_LIBRARY_MEMBERS(VELTA_XI_FUNCTIONS)
};
struct XrandrLibrary {
  VELTA_LIBRARY_MEMBERS(VELTA_XRANDR_FUNCTIONS)
};

// Errors of requests on windows that went away meanwhile are expected; the
// default handler would end the process.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

// Our record of one X window, keyed by our own id in XSession::windows; `parent` holds our id, not
// an X id.
struct PWin {
  Window xid;
  uint32_t parent;      // 0 for a top-level window
  int x = 0, y = 0, w = 0, h = 0;  // last client rectangle reported
  // False until x, y, w and h hold a real rectangle; while it is false, onConfigure reports both a
  // Size and a Move.
  bool known = false;
  // One tracker per window, so two presses on different windows never make a double click.
  ClickTracker clicks;
};

// `id` is the XInput2 touch detail, and `window` is our id of the window that first received the
// touch.
struct ActiveTouch {
  int id;
  uint32_t window;
  TouchPoint at;
};

// The order must match ATOM_NAMES entry for entry, since the enum values index both arrays and
// ATOM_COUNT sizes them.
enum AtomName {
  A_WM_PROTOCOLS, A_WM_DELETE_WINDOW, A_NET_WM_STATE, A_NET_WM_STATE_FULLSCREEN, A_NET_WM_STATE_MAXIMIZED_VERT,
  A_NET_WM_STATE_MAXIMIZED_HORZ, A_MOTIF_WM_HINTS, A_NET_WM_NAME, A_UTF8_STRING, A_CLIPBOARD, A_TARGETS, A_TEXT,
  A_VELTA_CLIP, A_XdndAware, A_XdndEnter, A_XdndPosition, A_XdndStatus, A_XdndLeave, A_XdndDrop, A_XdndFinished,
  A_XdndSelection, A_XdndTypeList, A_XdndActionCopy, A_URI_LIST, A_VELTA_DROP, A_INCR, ATOM_COUNT
};
// All of these are interned in a single XInternAtoms call in xOpen.
const char* const ATOM_NAMES[ATOM_COUNT] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_STATE_MAXIMIZED_HORZ", "_MOTIF_WM_HINTS", "_NET_WM_NAME", "UTF8_STRING", "CLIPBOARD", "TARGETS", "TEXT",
    "VELTA_CLIP", "XdndAware", "XdndEnter", "XdndPosition", "XdndStatus", "XdndLeave", "XdndDrop", "XdndFinished",
    "XdndSelection", "XdndTypeList", "XdndActionCopy", "text/uri-list", "VELTA_DROP", "INCR"};

// A clipboard text too large for one request, served in pieces (INCR): a
// piece each time the requestor deletes the property, then an empty one.
struct Transfer {
  Window requestor;
  Atom property;
  Atom type;
  std::shared_ptr<const std::string> text;  // as it was when asked for
  // The smaller of PIECE and the request limit the requestor's display allows.
  size_t piece;  // bytes a request may carry, up to PIECE
  // Bytes already written into the property; when it reaches the text's size, the next deletion
  // gets the empty piece.
  size_t sent = 0;
  // startTransfer drops any transfer whose last piece is older than TRANSFER_PATIENCE.
  std::chrono::steady_clock::time_point lastPiece;
};

// A drag over one of our windows (XDND).
struct Drag {
  // None while no drag is in progress.
  Window source = None;
  uint32_t target = 0;
  // Taken from the top byte of XdndEnter's second word.
  int version = 0;
  // Computed once at XdndEnter: whether the source offers text/uri-list.
  bool accept = false;
  // The last XdndPosition, in root coordinates.
  int rootX = 0, rootY = 0;
};

}  // namespace

// A System V shared-memory segment mapped both here and by the X server; `session` lets xShareFree
// detach it on the right display.
struct SharedPixels {
  XSession* session;
  XShmSegmentInfo info;
  size_t bytes;
};

// The state of one display connection. `windows` and `byXid` map ids in both directions, and
// xCreateWindow and forgetTree keep them in step.
struct XSession {
  X11Library x11;
  XextLibrary xext;     // none: no shared memory
  XiLibrary xi;         // none: no touch
  XrandrLibrary xrandr; // none: no display modes
  Display* dpy = nullptr;
  int screen = 0;
  Window root = None;
  Visual* visual = nullptr;
  int depth = 0;
  GC gc = nullptr;
  XSessionHooks hooks{};
  Atom atoms[ATOM_COUNT]{};
  std::unordered_map<uint32_t, PWin> windows;
  std::unordered_map<Window, uint32_t> byXid;
  // Ids start at 1 and skip 0 when they wrap, since 0 means "no window" to idOf and to `parent`.
  uint32_t nextId = 1;
  std::vector<uint32_t> pendingDestroy;  // Destroy messages still to deliver
  // Set when settle has asked the owner to pump and cleared at the start of xPump, so each pump is
  // asked for at most once.
  bool wakePending = false;
  Window helper = None;  // owns the clipboard and receives conversions
  std::shared_ptr<const std::string> clipboard;  // none while we do not own it
  std::vector<Transfer> transfers;
  // Whether MIT-SHM was found and VELTA_NO_SHM did not turn it off.
  bool shm = false;
  // -1 when XInput 2.2 touch events are not available.
  int xiOpcode = -1;
  std::vector<ActiveTouch> touches;
  Drag drag;
  // `shared` is the cursor set by xSetCursor; `blank` is created on first use.
  Cursor arrow = None, blank = None, shared = None;
  // The cursor is hidden while this is negative; it starts at 0, which means shown.
  int showCount = 0;
  // The screen size in force before a program's first mode change.
  bool modeChanged = false;
  // Saved only by the first successful change, so xRestoreMode returns to the size in force before
  // any change.
  SizeID originalSize = 0;
  Rotation originalRotation = RR_Rotate_0;
  std::string hostName;
  // One colormap for each visual other than the default that windows asked for.
  std::vector<std::pair<Visual*, Colormap>> colormaps;

  Atom atom(AtomName n) const { return atoms[n]; }
  // The pointer stays valid until that window is erased, but any deliver call may destroy it, so
  // callers look the id up again after delivering.
  PWin* find(uint32_t id) {
    auto it = windows.find(id);
    return it == windows.end() ? nullptr : &it->second;
  }
  uint32_t idOf(Window xid) const {
    auto it = byXid.find(xid);
    return it == byXid.end() ? 0 : it->second;
  }
};

namespace {

// After a call that may have read events into Xlib's queue: the descriptor
// will not show them, so ask the owner to pump. Xlib reads on every flush
// too, so the queue is looked at after the flush, never before.
void settle(XSession* s) {
  s->x11.XFlush(s->dpy);
  // Queued Destroy messages count as well, because they wait for xPump and the descriptor will
  // never signal them.
  if ((s->x11.XQLength(s->dpy) > 0 || !s->pendingDestroy.empty()) && !s->wakePending) {
    s->wakePending = true;
    s->hooks.wake(s->hooks.user);
  }
}

// The window procedure may re-enter the session, creating or destroying windows, so any PWin* held
// across this call can dangle.
bool deliver(XSession* s, const WinMessage& m) { return s->hooks.proc(s->hooks.user, m); }

// Button3 is the right button. Of the modifiers, only Shift and Control are reported here;
// xPointer adds Mod1 on its own.
uint32_t keyFlagsOf(unsigned state) {
  uint32_t f = 0;
  if (state & Button1Mask) f |= MK_LBUTTON;
  if (state & Button3Mask) f |= MK_RBUTTON;
  if (state & Button2Mask) f |= MK_MBUTTON;
  if (state & ShiftMask) f |= MK_SHIFT;
  if (state & ControlMask) f |= MK_CONTROL;
  return f;
}

// With an empty event mask, the X server sends the event to the client that created the
// destination window.
void sendClientMessage(XSession* s, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = s->dpy;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = l0;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  s->x11.XSendEvent(s->dpy, to, False, NoEventMask, &e);
}

// Forgets a window and its descendants; the descendants' Destroy messages wait.
void forgetTree(XSession* s, uint32_t id, bool queueSelf) {
  // The children are collected before recursing, because erasing from `windows` while iterating
  // over it would invalidate the iteration. Descendants always queue their Destroy; the window
  // itself queues one only when asked, since callers deliver it themselves.
  std::vector<uint32_t> children;
  for (auto& [cid, w] : s->windows)
    if (w.parent == id) children.push_back(cid);
  for (uint32_t c : children) forgetTree(s, c, true);
  if (PWin* w = s->find(id)) {
    s->byXid.erase(w->xid);
    s->windows.erase(id);
  }
  // Touches and a drag that name this window are dropped, so later events cannot refer to a dead
  // id.
  s->touches.erase(std::remove_if(s->touches.begin(), s->touches.end(),
                                  [id](const ActiveTouch& t) { return t.window == id; }),
                   s->touches.end());
  if (s->drag.target == id) s->drag = Drag{};
  if (queueSelf) s->pendingDestroy.push_back(id);
}

// The client origin of a window in its parent's coordinates (the screen's for a top-level one).
bool clientOrigin(XSession* s, const PWin& w, int* x, int* y) {
  // The offset of the window's (0, 0) in its parent, as the server reports it. It fails when our
  // record of the parent is gone.
  Window parentXid = s->root;
  if (w.parent) {
    PWin* p = s->find(w.parent);
    if (!p) return false;
    parentXid = p->xid;
  }
  Window child;
  return s->x11.XTranslateCoordinates(s->dpy, w.xid, parentXid, 0, 0, x, y, &child);
}

// ---- keyboard and pointer --------------------------------------------------------

void onKey(XSession* s, uint32_t id, XKeyEvent* e) {
  // `n` is the number of bytes XLookupString wrote into `text`.
  char text[16];
  KeySym keysym = NoSymbol;
  int n = s->x11.XLookupString(e, text, sizeof text, &keysym, nullptr);
  // KeyDown and KeyUp go out for every key; a key with no keysym maps to VK_OTHER.
  WinMessage m{e->type == KeyPress ? WinMsg::KeyDown : WinMsg::KeyUp, id};
  m.virtualKey = virtualKeyOf(uint32_t(keysym));
  m.key = int(e->keycode);
  deliver(s, m);
  // A Char follows only a press of a character key that produced exactly one byte, and only if the
  // KeyDown handler left the window alive.
  if (e->type == KeyPress && keyMakesCharacters(m.virtualKey) && n == 1 && s->find(id)) {
    WinMessage c{WinMsg::Char, id};
    // The uint8_t cast keeps bytes above 127 in the range 128..255 instead of making them
    // negative.
    c.character = uint8_t(text[0]);
    c.key = int(e->keycode);
    deliver(s, c);
  }
}

// The event's state is the one from before the event, so a press adds its own button bit and a
// release clears it: a left press with no button held reports MK_LBUTTON.
void onButton(XSession* s, uint32_t id, PWin* w, XButtonEvent* e) {
  WinMessage m{WinMsg::ButtonDown, id};
  m.x = e->x;
  m.y = e->y;
  m.keyFlags = keyFlagsOf(e->state);
  bool press = e->type == ButtonPress;
  switch (e->button) {
    case Button1:
    case Button3: {
      m.button = e->button == Button1 ? 0 : 1;
      uint32_t bit = m.button ? MK_RBUTTON : MK_LBUTTON;
      if (press) {
        m.keyFlags |= bit;
        // A completed double click replaces the ButtonDown; the tracker uses server time, not
        // local time.
        if (w->clicks.press(m.button, uint32_t(e->time), e->x, e->y)) m.type = WinMsg::DoubleClick;
      } else {
        m.keyFlags &= ~bit;
        m.type = WinMsg::ButtonUp;
      }
      deliver(s, m);
      return;
    }
    case Button4:
    case Button5:
    case 6:
    case 7:
      // The wheel buttons also send releases; only presses count, each as one step. Button4 and
      // button 7 give +120, and Button5 and button 6 give -120.
      if (!press) return;
      m.type = e->button <= Button5 ? WinMsg::Wheel : WinMsg::HWheel;
      m.delta = e->button == Button4 || e->button == 7 ? WHEEL_DELTA : -WHEEL_DELTA;
      deliver(s, m);
      return;
    default:
      return;  // the middle button reaches no program
  }
}

// The origin comes from the server through clientOrigin, not from the event. When it cannot be
// read, nothing is stored or reported.
void onConfigure(XSession* s, uint32_t id, PWin* w, XConfigureEvent* e) {
  int x = 0, y = 0;
  if (!clientOrigin(s, *w, &x, &y)) return;
  bool moved = !w->known || x != w->x || y != w->y;
  bool sized = !w->known || e->width != w->w || e->height != w->h;
  w->known = true;
  w->x = x;
  w->y = y;
  w->w = e->width;
  w->h = e->height;
  // Size goes first; the Move is sent only if the Size handler left the window alive.
  if (sized) {
    WinMessage m{WinMsg::Size, id};
    m.x = e->width;
    m.y = e->height;
    deliver(s, m);
  }
  if (moved && s->find(id)) {
    WinMessage m{WinMsg::Move, id};
    m.x = x;
    m.y = y;
    deliver(s, m);
  }
}

// ---- touch (XInput2) ---------------------------------------------------------------

void onTouch(XSession* s, XIDeviceEvent* e) {
  // Touches on windows we do not know are ignored.
  uint32_t id = s->idOf(e->event);
  if (!id) return;
  // Touches are matched by their detail alone, whatever window they are on.
  auto it = std::find_if(s->touches.begin(), s->touches.end(), [&](const ActiveTouch& t) { return t.id == e->detail; });
  TouchPoint at{int32_t(e->event_x), int32_t(e->event_y)};
  if (e->evtype == XI_TouchEnd) {
    if (it != s->touches.end()) s->touches.erase(it);
  } else if (it != s->touches.end()) {
    it->at = at;
  } else {
    s->touches.push_back({e->detail, id, at});
  }
  // Each Touch message lists every active touch on this window, capped at 16. `points` lives only
  // for this call, so the handler must copy what it keeps.
  std::vector<TouchPoint> points;
  for (const ActiveTouch& t : s->touches)
    if (t.window == id && points.size() < 16) points.push_back(t.at);
  WinMessage m{WinMsg::Touch, id};
  m.touches = points.data();
  m.touchCount = int(points.size());
  deliver(s, m);
  // Selecting touch events takes the emulated pointer events away: make them
  // here, as the desktop makes mouse messages from the first touch.
  if (!(e->flags & XITouchEmulatingPointer) || !s->find(id)) return;
  WinMessage p{WinMsg::MouseMove, id};
  p.x = at.x;
  p.y = at.y;
  p.keyFlags = MK_LBUTTON;
  // A TouchUpdate stays a MouseMove with MK_LBUTTON held; `button` keeps its default 0, the left
  // button.
  if (e->evtype == XI_TouchBegin) p.type = WinMsg::ButtonDown;
  if (e->evtype == XI_TouchEnd) {
    p.type = WinMsg::ButtonUp;
    p.keyFlags = 0;
  }
  deliver(s, p);
}

// ---- clipboard -------------------------------------------------------------------------

// Bytes in each piece of a transfer, where requests may be that large.
constexpr size_t PIECE = 256 * 1024;
// A transfer whose requestor took no piece for this long is given up.
constexpr auto TRANSFER_PATIENCE = std::chrono::seconds(60);

// Stops listening to a requestor's window once no transfer goes there.
void forgetTransfers(XSession* s, Window requestor, Atom property, bool everyProperty) {
  // With everyProperty set, every transfer to the requestor goes, as when its window was
  // destroyed.
  auto gone = [&](const Transfer& t) { return t.requestor == requestor && (everyProperty || t.property == property); };
  s->transfers.erase(std::remove_if(s->transfers.begin(), s->transfers.end(), gone), s->transfers.end());
  // Listening to the other client's window is how its property deletions reach us, so it stops
  // only when no transfer remains there.
  if (std::none_of(s->transfers.begin(), s->transfers.end(),
                   [&](const Transfer& t) { return t.requestor == requestor; }))
    s->x11.XSelectInput(s->dpy, requestor, NoEventMask);
}

// Announces a transfer: the property holds INCR and the text's size, and the
// requestor's deletions of it are watched from now on.
void startTransfer(XSession* s, Window requestor, Atom property, Atom type, size_t maxBytes) {
  // Stale transfers are swept only here. They are copied first because forgetTransfers erases from
  // `transfers`.
  auto now = std::chrono::steady_clock::now();
  std::vector<Transfer> stale;
  for (const Transfer& t : s->transfers)
    if (now - t.lastPiece > TRANSFER_PATIENCE || (t.requestor == requestor && t.property == property))
      stale.push_back(t);
  for (const Transfer& t : stale) forgetTransfers(s, t.requestor, t.property, false);
  // The transfer holds the shared text, so a later xClipboardSet does not change a transfer in
  // progress.
  s->transfers.push_back({requestor, property, type, s->clipboard, std::min(PIECE, maxBytes), 0, now});
  // Events are selected before the INCR property is written, so the requestor's first deletion
  // cannot be missed.
  s->x11.XSelectInput(s->dpy, requestor, PropertyChangeMask | StructureNotifyMask);
  // The size is capped to fit one 32-bit item; Xlib takes format-32 data as an array of long.
  long size = long(std::min<size_t>(s->clipboard->size(), 0x7FFFFFFF));
  s->x11.XChangeProperty(s->dpy, requestor, property, s->atom(A_INCR), 32, PropModeReplace,
                         reinterpret_cast<unsigned char*>(&size), 1);
}

// An event on a requestor's window: the next piece when it took the last one,
// the end when the window went. False for windows with no transfer.
bool onTransferEvent(XSession* s, XEvent* e) {
  // A PropertyNotify must also match the property; a DestroyNotify matches by window alone.
  Window w = e->xany.window;
  auto it = std::find_if(s->transfers.begin(), s->transfers.end(), [&](const Transfer& t) {
    return t.requestor == w && (e->type != PropertyNotify || t.property == e->xproperty.atom);
  });
  if (it == s->transfers.end()) return false;
  if (e->type == DestroyNotify) {
    // Only the destruction of the requestor's window itself ends its transfers. The event is
    // consumed either way.
    if (e->xdestroywindow.window == w) forgetTransfers(s, w, None, true);
  } else if (e->type == PropertyNotify && e->xproperty.state == PropertyDelete) {
    // The rest of the text, capped at `piece`: 600 KB in 256 KB pieces goes as 256, 256 and 88 KB,
    // and then a 0 that ends the transfer.
    size_t n = std::min(it->piece, it->text->size() - it->sent);
    s->x11.XChangeProperty(s->dpy, w, it->property, it->type, 8, PropModeReplace,
                           reinterpret_cast<const unsigned char*>(it->text->data() + it->sent), int(n));
    it->sent += n;
    it->lastPiece = std::chrono::steady_clock::now();
    if (n == 0) forgetTransfers(s, w, it->property, false);
  }
  return true;
}

void onSelectionRequest(XSession* s, XSelectionRequestEvent* r) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.requestor = r->requestor;
  reply.xselection.selection = r->selection;
  reply.xselection.target = r->target;
  reply.xselection.time = r->time;
  reply.xselection.property = None;
  // A requestor that names no property gets the reply in the property named by the target.
  Atom property = r->property != None ? r->property : r->target;
  bool text = r->target == s->atom(A_UTF8_STRING) || r->target == XA_STRING || r->target == s->atom(A_TEXT);
  long maxWords = s->x11.XExtendedMaxRequestSize(s->dpy);
  // The request limit in 4-byte units, less 64 bytes of room for the request itself: 65535 units
  // give 262076 bytes.
  long maxBytes = (maxWords ? maxWords : s->x11.XMaxRequestSize(s->dpy)) * 4 - 64;
  // TARGETS is answered whether or not we hold any text.
  if (r->selection == s->atom(A_CLIPBOARD) && r->target == s->atom(A_TARGETS)) {
    Atom targets[] = {s->atom(A_TARGETS), s->atom(A_UTF8_STRING), XA_STRING, s->atom(A_TEXT)};
    s->x11.XChangeProperty(s->dpy, r->requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(targets), 4);
    reply.xselection.property = property;
  } else if (r->selection == s->atom(A_CLIPBOARD) && text && s->clipboard) {
    // TEXT is served with type STRING; the bytes are the same.
    Atom type = r->target == s->atom(A_TEXT) ? XA_STRING : r->target;
    if (long(s->clipboard->size()) <= maxBytes)
      s->x11.XChangeProperty(s->dpy, r->requestor, property, type, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*>(s->clipboard->data()), int(s->clipboard->size()));
    else
      startTransfer(s, r->requestor, property, type, size_t(maxBytes));
    reply.xselection.property = property;
  }
  s->x11.XSendEvent(s->dpy, r->requestor, False, NoEventMask, &reply);
}

// The whole of a property as bytes (format 8), deleting it; false when absent or of another form.
bool takeProperty(XSession* s, Window w, Atom property, Atom* type, std::string* out) {
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Up to 0x7FFFFFF 32-bit units are read, and the property is deleted (True). For INCR, that
  // deletion asks the owner for the next piece.
  if (s->x11.XGetWindowProperty(s->dpy, w, property, 0, 0x7FFFFFF, True, AnyPropertyType, type, &format, &count, &after,
                         &data) != Success)
    return false;
  // Even on a false result, *type is filled: callers use it to recognise an INCR reply, which has
  // format 32, or an absent property (None).
  bool ok = format == 8;
  // Absent data yields an empty string.
  if (ok) out->assign(data ? reinterpret_cast<char*>(data) : "", data ? count : 0);
  if (data) s->x11.XFree(data);
  return ok;
}

// Waits for the SelectionNotify of a conversion to window w, up to a second.
bool awaitSelection(XSession* s, Window w, XEvent* out) {
  // 100 turns of up to 10 ms each. Other events stay in Xlib's queue for xPump to handle later,
  // and the caller's settle asks for that pump.
  for (int turns = 0; turns < 100; turns++) {
    if (s->x11.XCheckTypedWindowEvent(s->dpy, w, SelectionNotify, out)) return true;
    pollfd p{ConnectionNumber(s->dpy), POLLIN, 0};
    poll(&p, 1, 10);
  }
  return false;
}

// A large text comes in pieces (INCR): each a new value of the property,
// taken (deleted) to ask for the next, until an empty one. The notice of the
// INCR property itself may still be queued: a notice finds no property then.
bool readIncrementally(XSession* s, Atom property, std::string* text) {
  text->clear();
  // Reset with each piece, so the one-second limit applies per piece, not to the whole text.
  int idle = 0;
  while (idle < 100) {
    XEvent e;
    if (!s->x11.XCheckTypedWindowEvent(s->dpy, s->helper, PropertyNotify, &e)) {
      pollfd p{ConnectionNumber(s->dpy), POLLIN, 0};
      poll(&p, 1, 10);
      idle++;
      continue;
    }
    // Deletions, our own included, and notices of other properties are skipped.
    if (e.xproperty.atom != property || e.xproperty.state != PropertyNewValue) continue;
    idle = 0;
    std::string piece;
    Atom type = None;
    if (!takeProperty(s, s->helper, property, &type, &piece)) {
      // A None type means no property was there, the queued notice of the INCR property; any other
      // format fails the read.
      if (type == None) continue;
      return false;
    }
    if (piece.empty()) return true;
    text->append(piece);
  }
  return false;
}

// ---- drops (XDND) ------------------------------------------------------------------------

bool sourceOffersUris(XSession* s, const XClientMessageEvent& e) {
  // If bit 0 of the second word is clear, the source lists at most three types in words 2 to 4;
  // otherwise it lists them in XdndTypeList on its window.
  Window source = Window(e.data.l[0]);
  if (!(e.data.l[1] & 1)) {
    for (int i = 2; i <= 4; i++)
      if (Atom(e.data.l[i]) == s->atom(A_URI_LIST)) return true;
    return false;
  }
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  bool found = false;
  // At most 1024 atoms of the list are read.
  if (s->x11.XGetWindowProperty(s->dpy, source, s->atom(A_XdndTypeList), 0, 1024, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data && format == 32) {
    auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; i++) found |= atoms[i] == s->atom(A_URI_LIST);
  }
  if (data) s->x11.XFree(data);
  return found;
}

// Tells the source the drop is over; the target window may be gone by now.
void finishDrop(XSession* s, const Drag& drag, Window target, bool accepted) {
  // The target is passed in because our record of the window may already be gone.
  sendClientMessage(s, drag.source, s->atom(A_XdndFinished), long(target), accepted ? 1 : 0,
                    accepted ? long(s->atom(A_XdndActionCopy)) : long(None), 0, 0);
  // The drag is cleared only if it still belongs to this source; a new XdndEnter may have replaced
  // it during delivery.
  if (s->drag.source == drag.source) s->drag = Drag{};
}

void onXdnd(XSession* s, uint32_t id, PWin* w, const XClientMessageEvent& e) {
  Atom t = e.message_type;
  if (t == s->atom(A_XdndEnter)) {
    // An XdndEnter starts a new drag, replacing any other. A second word of 0x05000000 gives
    // version 5.
    s->drag = Drag{Window(e.data.l[0]), id, int(uint32_t(e.data.l[1]) >> 24), sourceOffersUris(s, e)};
  } else if (t == s->atom(A_XdndPosition) && Window(e.data.l[0]) == s->drag.source) {
    // The third word packs root x in its high 16 bits and root y in its low 16 bits: 0x00640032
    // gives x = 100 and y = 50. The int16_t casts keep negative coordinates.
    s->drag.rootX = int16_t(uint32_t(e.data.l[2]) >> 16);
    s->drag.rootY = int16_t(uint32_t(e.data.l[2]) & 0xFFFF);
    // Every position is answered with the accept flag in the second word and the copy action in
    // the fifth.
    sendClientMessage(s, s->drag.source, s->atom(A_XdndStatus), long(w->xid), s->drag.accept ? 1 : 0, 0, 0,
                      s->drag.accept ? long(s->atom(A_XdndActionCopy)) : long(None));
  } else if (t == s->atom(A_XdndLeave)) {
    s->drag = Drag{};
  } else if (t == s->atom(A_XdndDrop) && Window(e.data.l[0]) == s->drag.source) {
    if (!s->drag.accept) {
      finishDrop(s, s->drag, w->xid, false);
      return;
    }
    // Drops of version 1 and later carry their timestamp in the third word.
    Time time = s->drag.version >= 1 ? Time(e.data.l[2]) : CurrentTime;
    // The data is asked for into VELTA_DROP on the target window; the SelectionNotify that answers
    // it reaches onDropData through dispatch.
    s->x11.XConvertSelection(s->dpy, s->atom(A_XdndSelection), s->atom(A_URI_LIST), s->atom(A_VELTA_DROP), w->xid, time);
  }
}

// The dropped data arrived: one Drop message, then the source hears we are done.
void onDropData(XSession* s, uint32_t id, PWin* w, const XSelectionEvent& e) {
  // A conversion that arrives after the drag was left, or moved to another window, is ignored
  // without finishing.
  if (s->drag.source == None || s->drag.target != id) return;
  // The drag is copied because the Drop handler may change s->drag.
  Drag drag = s->drag;
  Window target = w->xid;
  std::string text;
  Atom type;
  bool ok = e.property != None && takeProperty(s, w->xid, e.property, &type, &text);
  if (ok) {
    WinMessage m{WinMsg::Drop, id};
    // `paths` lives only for this call, as does the pointer to it in the message.
    std::vector<std::string> paths = pathsFromUriList(text, s->hostName);
    m.paths = &paths;
    Window child;
    // The last root position becomes client coordinates of the target window.
    s->x11.XTranslateCoordinates(s->dpy, s->root, w->xid, s->drag.rootX, s->drag.rootY, &m.x, &m.y, &child);
    deliver(s, m);
  }
  // The source is told every time; the drop counts as accepted only when the property was read.
  finishDrop(s, drag, target, ok);
}

void onClientMessage(XSession* s, uint32_t id, PWin* w, const XClientMessageEvent& e) {
  // A close request from the window manager becomes Close. If that is not handled and the window
  // still exists, it is destroyed with a Destroy message.
  if (e.message_type == s->atom(A_WM_PROTOCOLS) && Atom(e.data.l[0]) == s->atom(A_WM_DELETE_WINDOW)) {
    WinMessage m{WinMsg::Close, id};
    if (!deliver(s, m) && s->find(id)) xDestroyWindow(s, id, true);
    return;
  }
  onXdnd(s, id, w, e);
}

void dispatch(XSession* s, XEvent* e) {
  // XInput events are cookies: their data is valid only between XGetEventData and XFreeEventData.
  if (e->type == GenericEvent && e->xcookie.extension == s->xiOpcode) {
    if (s->x11.XGetEventData(s->dpy, &e->xcookie)) {
      int t = e->xcookie.evtype;
      if (t == XI_TouchBegin || t == XI_TouchUpdate || t == XI_TouchEnd)
        onTouch(s, static_cast<XIDeviceEvent*>(e->xcookie.data));
      s->x11.XFreeEventData(s->dpy, &e->xcookie);
    }
    return;
  }
  if (e->type == SelectionRequest) {
    onSelectionRequest(s, &e->xselectionrequest);
    return;
  }
  if (e->type == SelectionClear) {
    // Once another client owns the clipboard, our text is dropped and xClipboardGet asks the new
    // owner.
    if (e->xselectionclear.window == s->helper) s->clipboard.reset();
    return;
  }
  // Transfer events arrive on other clients' windows, so they are checked before the window
  // lookup.
  if ((e->type == PropertyNotify || e->type == DestroyNotify) && onTransferEvent(s, e)) return;
  uint32_t id = s->idOf(e->xany.window);
  PWin* w = id ? s->find(id) : nullptr;
  // Events on windows without an id are dropped here, the helper's included, except for the
  // selection events handled above.
  if (!w) return;
  switch (e->type) {
    case KeyPress:
    case KeyRelease:
      onKey(s, id, &e->xkey);
      break;
    case ButtonPress:
    case ButtonRelease:
      onButton(s, id, w, &e->xbutton);
      break;
    case MotionNotify: {
      WinMessage m{WinMsg::MouseMove, id};
      m.x = e->xmotion.x;
      m.y = e->xmotion.y;
      m.keyFlags = keyFlagsOf(e->xmotion.state);
      deliver(s, m);
      break;
    }
    case Expose:
      // A count of 0 marks the last Expose of a series, so each series gives one Paint.
      if (e->xexpose.count == 0) deliver(s, WinMessage{WinMsg::Paint, id});
      break;
    case ConfigureNotify:
      // Only the window's own configuration is reported.
      if (e->xconfigure.window == w->xid) onConfigure(s, id, w, &e->xconfigure);
      break;
    case ClientMessage:
      onClientMessage(s, id, w, e->xclient);
      break;
    case SelectionNotify:
      if (e->xselection.selection == s->atom(A_XdndSelection)) onDropData(s, id, w, e->xselection);
      break;
    case DestroyNotify:
      // Destroyed by another client: the program hears of it as of any destruction.
      if (e->xdestroywindow.window == w->xid) {
        // Destroy is delivered before the window is forgotten, so its handler can still find it;
        // its descendants' Destroy messages are queued.
        deliver(s, WinMessage{WinMsg::Destroy, id});
        forgetTree(s, id, false);
      }
      break;
    default:
      break;
  }
}

// This replaces the whole state list; xCreateWindow sets it before mapping the window.
void setWmState(XSession* s, Window xid, std::initializer_list<Atom> states) {
  std::vector<Atom> list(states);
  s->x11.XChangeProperty(s->dpy, xid, s->atom(A_NET_WM_STATE), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(list.data()), int(list.size()));
}

// A 1 × 1 zero bitmap serves as both source and mask, so nothing is drawn. The cursor is made once
// and kept until xClose.
Cursor blankCursor(XSession* s) {
  if (s->blank == None) {
    char zero = 0;
    Pixmap p = s->x11.XCreateBitmapFromData(s->dpy, s->root, &zero, 1, 1);
    XColor black{};
    s->blank = s->x11.XCreatePixmapCursor(s->dpy, p, p, &black, &black, 0, 0);
    s->x11.XFreePixmap(s->dpy, p);
  }
  return s->blank;
}

Cursor currentCursor(XSession* s) {
  // Hiding takes precedence over any cursor set by xSetCursor.
  if (s->showCount < 0) return blankCursor(s);
  return s->shared != None ? s->shared : s->arrow;
}

}  // namespace

// ---- session ---------------------------------------------------------------------------

XSession* xOpen(const XSessionHooks& hooks, std::string* why) {
  // DISPLAY is checked before libX11 is loaded, so a run without a display fails without loading
  // it.
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    *why = "no display (DISPLAY is not set)";
    return nullptr;
  }
  auto* s = new XSession;
  Display* dpy = nullptr;
  if (VELTA_OPEN_LIBRARY(s->x11, "libX11.so.6", VELTA_X11_FUNCTIONS, why)) {
    dpy = s->x11.XOpenDisplay(name);
    if (!dpy) *why = std::string("cannot open display ") + name;
  }
  // On failure, *why holds the reason and nothing is kept.
  if (!dpy) {
    closeLibrary(&s->x11.handle);
    delete s;
    return nullptr;
  }
  // Each extension's library is optional: without it, its feature is missing.
  std::string missing;
  // Failures of the optional libraries are collected in `missing`, which is discarded.
  VELTA_OPEN_LIBRARY(s->xext, "libXext.so.6", VELTA_XEXT_FUNCTIONS, &missing);
  VELTA_OPEN_LIBRARY(s->xi, "libXi.so.6", VELTA_XI_FUNCTIONS, &missing);
  VELTA_OPEN_LIBRARY(s->xrandr, "libXrandr.so.2", VELTA_XRANDR_FUNCTIONS, &missing);
  s->x11.XSetErrorHandler(ignoreXError);
  s->dpy = dpy;
  s->hooks = hooks;
  s->screen = DefaultScreen(dpy);
  s->root = RootWindow(dpy, s->screen);
  s->visual = DefaultVisual(dpy, s->screen);
  s->depth = DefaultDepth(dpy, s->screen);
  s->gc = DefaultGC(dpy, s->screen);
  // All the atoms are interned in one round trip and are created when absent (False).
  s->x11.XInternAtoms(dpy, const_cast<char**>(ATOM_NAMES), ATOM_COUNT, False, s->atoms);
  Bool detectable = False;
  // With detectable auto-repeat, a held key repeats KeyPress without an interleaved KeyRelease.
  // The result is not checked.
  s->x11.XkbSetDetectableAutoRepeat(dpy, True, &detectable);
  s->arrow = s->x11.XCreateFontCursor(dpy, 68);  // the left pointer of the cursor font
  // The helper is never mapped and has no id.
  s->helper = s->x11.XCreateSimpleWindow(dpy, s->root, -10, -10, 1, 1, 0, 0, 0);
  s->x11.XSelectInput(dpy, s->helper, PropertyChangeMask);  // pieces of large pastes
  char host[256] = {};
  // The buffer is zeroed and one byte is kept back, so a truncated host name stays terminated.
  gethostname(host, sizeof host - 1);
  s->hostName = host;
  const char* noShm = std::getenv("VELTA_NO_SHM");
  int major, minor;
  Bool pixmaps;
  // Any non-empty VELTA_NO_SHM turns shared memory off.
  s->shm = !(noShm && *noShm) && s->xext.handle && s->xext.XShmQueryVersion(dpy, &major, &minor, &pixmaps);
  int event, error;
  if (s->xi.handle && s->x11.XQueryExtension(dpy, "XInputExtension", &s->xiOpcode, &event, &error)) {
    int xiMajor = 2, xiMinor = 2;
    // Touch needs XInput 2.2, encoded here as 202: a server with 2.1 gives 201, and touch stays
    // off.
    if (s->xi.XIQueryVersion(dpy, &xiMajor, &xiMinor) != Success || xiMajor * 100 + xiMinor < 202) s->xiOpcode = -1;
  } else {
    s->xiOpcode = -1;
  }
  settle(s);
  return s;
}

void xClose(XSession* s) {
  if (!s) return;
  // The screen mode is restored first, while the display is still open.
  xRestoreMode(s);
  // Windows are destroyed without Destroy messages. A cursor set by xSetCursor is the caller's to
  // free with xFreeCursor.
  for (auto& [id, w] : s->windows) s->x11.XDestroyWindow(s->dpy, w.xid);
  if (s->helper) s->x11.XDestroyWindow(s->dpy, s->helper);
  for (Cursor c : {s->arrow, s->blank})
    if (c != None) s->x11.XFreeCursor(s->dpy, c);
  for (auto& [visual, map] : s->colormaps) s->x11.XFreeColormap(s->dpy, map);
  s->x11.XCloseDisplay(s->dpy);
  // The display is closed before the libraries, since closing it runs libX11 code.
  for (void** handle : {&s->xrandr.handle, &s->xi.handle, &s->xext.handle, &s->x11.handle}) closeLibrary(handle);
  delete s;
}

int xFd(const XSession* s) { return ConnectionNumber(s->dpy); }

void xPump(XSession* s) {
  // Cleared first, so a settle during dispatch can ask for another pump.
  s->wakePending = false;
  for (;;) {
    // Queued Destroy messages go one at a time, in order, before the next event, since their
    // handlers may queue more.
    if (!s->pendingDestroy.empty()) {
      uint32_t id = s->pendingDestroy.front();
      s->pendingDestroy.erase(s->pendingDestroy.begin());
      deliver(s, WinMessage{WinMsg::Destroy, id});
      continue;
    }
    if (!s->x11.XPending(s->dpy)) break;
    XEvent e;
    s->x11.XNextEvent(s->dpy, &e);
    dispatch(s, &e);
  }
  // XPending has flushed. A flush after it could read an event that came
  // meanwhile into the queue, where the loop would not see it until the
  // display sent something else.
}

// ---- windows ---------------------------------------------------------------------------

namespace {

// One colormap per visual (AllocNone), kept until xClose.
Colormap colormapOf(XSession* s, Visual* visual) {
  for (auto& [v, map] : s->colormaps)
    if (v == visual) return map;
  Colormap map = s->x11.XCreateColormap(s->dpy, s->root, visual, AllocNone);
  s->colormaps.emplace_back(visual, map);
  return map;
}

}  // namespace

uint32_t xCreateWindow(XSession* s, const WindowSpec& want) {
  Window parent = s->root;
  PWin* parentWin = want.parent ? s->find(want.parent) : nullptr;
  // An unknown parent id fails with 0.
  if (want.parent && !parentWin) return 0;
  if (parentWin) parent = parentWin->xid;
  XSetWindowAttributes a{};
  unsigned long mask = CWEventMask | CWBackPixel | CWCursor | CWBorderPixel;
  a.background_pixel = 0xD4D0C8;  // the menu colour of a classic desktop
  a.border_pixel = 0;
  a.cursor = currentCursor(s);
  a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                 ExposureMask | StructureNotifyMask | FocusChangeMask;
  // Popups are override-redirect, so no window manager frames them; they are raised explicitly
  // after mapping.
  bool popup = want.frame == Frame::Popup || want.frame == Frame::PopupResizable;
  if (popup) {
    a.override_redirect = True;
    mask |= CWOverrideRedirect;
  }
  // Sizes below 1 are raised to 1, because X rejects a zero width or height.
  int w = std::max(want.width, 1), h = std::max(want.height, 1);
  // A default position puts the window at 0, 0 and gives no position hints.
  int x = want.defaultPosition ? 0 : want.x, y = want.defaultPosition ? 0 : want.y;
  // Only child windows that ask for a border get one: 1 pixel of border_pixel 0.
  unsigned border = want.frame == Frame::Child && want.border ? 1 : 0;
  int depth = CopyFromParent;
  Visual* visual = CopyFromParent;
  // A visual other than the parent's needs its own depth and a colormap of that visual, or X
  // refuses the window.
  if (want.visual) {
    visual = static_cast<Visual*>(want.visual);
    depth = want.depth;
    a.colormap = colormapOf(s, visual);
    mask |= CWColormap;
  }
  Window xid = s->x11.XCreateWindow(s->dpy, parent, x, y, unsigned(w), unsigned(h), border, depth, InputOutput,
                             visual, mask, &a);
  if (!xid) return 0;
  uint32_t id = s->nextId++;
  if (s->nextId == 0) s->nextId = 1;
  PWin& win = s->windows[id];
  win.xid = xid;
  win.parent = want.parent;
  s->byXid[xid] = id;
  // Only frames other than Child get close protocols, titles, size hints, window states and the
  // XdndAware property.
  if (want.frame != Frame::Child) {
    Atom protocols[] = {s->atom(A_WM_DELETE_WINDOW)};
    s->x11.XSetWMProtocols(s->dpy, xid, protocols, 1);
    xSetTitle(s, id, want.title);
    XSizeHints hints{};
    hints.flags = PSize;
    if (!want.defaultPosition) hints.flags |= PPosition | USPosition;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    // Caption and Popup frames are fixed in size, with equal minimum and maximum hints;
    // xMoveResize keeps those hints in step.
    if (want.frame == Frame::Caption || want.frame == Frame::Popup) {
      hints.flags |= PMinSize | PMaxSize;
      hints.min_width = hints.max_width = w;
      hints.min_height = hints.max_height = h;
    }
    s->x11.XSetWMNormalHints(s->dpy, xid, &hints);
    if (want.frame == Frame::FullScreen) setWmState(s, xid, {s->atom(A_NET_WM_STATE_FULLSCREEN)});
    if (want.maximize)
      setWmState(s, xid, {s->atom(A_NET_WM_STATE_MAXIMIZED_VERT), s->atom(A_NET_WM_STATE_MAXIMIZED_HORZ)});
    if (want.owner)
      if (PWin* owner = s->find(want.owner)) s->x11.XSetTransientForHint(s->dpy, xid, owner->xid);
    // XdndAware version 5 is set only on windows that are not children, so drops onto a child
    // arrive with the id of that outer window.
    long version = 5;
    s->x11.XChangeProperty(s->dpy, xid, s->atom(A_XdndAware), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&version), 1);
  }
  // Touch events are selected on every window when XInput 2.2 is available.
  if (s->xiOpcode >= 0) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_TouchBegin);
    XISetMask(bits, XI_TouchUpdate);
    XISetMask(bits, XI_TouchEnd);
    XIEventMask em{XIAllMasterDevices, int(sizeof bits), bits};
    s->xi.XISelectEvents(s->dpy, xid, &em, 1);
  }
  s->x11.XMapWindow(s->dpy, xid);
  if (popup) s->x11.XRaiseWindow(s->dpy, xid);
  // Where it is now, so that only later changes are reported as moves and sizes.
  PWin& made = s->windows[id];
  // When the origin cannot be read, `known` stays false and the first ConfigureNotify reports both
  // Size and Move.
  made.known = clientOrigin(s, made, &made.x, &made.y);
  made.w = w;
  made.h = h;
  settle(s);
  return id;
}

void xDestroyWindow(XSession* s, uint32_t id, bool notify) {
  PWin* w = s->find(id);
  if (!w) return;
  Window xid = w->xid;
  // With notify false, the window goes silently; its descendants' Destroy messages are queued in
  // either case.
  if (notify) deliver(s, WinMessage{WinMsg::Destroy, id});
  if (!s->find(id)) return;  // its Destroy handler destroyed it already
  // The descendants' queued Destroy messages are delivered by xPump, which the settle below asks
  // for.
  forgetTree(s, id, false);
  s->x11.XDestroyWindow(s->dpy, xid);
  settle(s);
}

void* xDisplay(XSession* s) { return s->dpy; }

// 0 for an unknown id.
unsigned long xNativeWindow(XSession* s, uint32_t id) {
  PWin* w = s->find(id);
  return w ? w->xid : 0;
}

void xFree(XSession* s, void* data) { s->x11.XFree(data); }

// False for a null session.
bool xWindowExists(const XSession* s, uint32_t id) { return s && s->windows.count(id); }

bool xClientRect(XSession* s, uint32_t id, int* x, int* y, int* w, int* h) {
  PWin* win = s->find(id);
  if (!win) return false;
  XWindowAttributes a;
  // The size comes from the window's attributes and the origin from clientOrigin; *w and *h are
  // written only when both succeed.
  bool ok = s->x11.XGetWindowAttributes(s->dpy, win->xid, &a) && clientOrigin(s, *win, x, y);
  if (ok) {
    *w = a.width;
    *h = a.height;
  }
  settle(s);
  return ok;
}

void xShow(XSession* s, uint32_t id, bool show) {
  if (PWin* w = s->find(id)) {
    if (show)
      s->x11.XMapWindow(s->dpy, w->xid);
    else
      s->x11.XUnmapWindow(s->dpy, w->xid);
    settle(s);
  }
}

void xFocus(XSession* s, uint32_t id) {
  if (PWin* w = s->find(id)) {
    // An error, such as one for an unmapped window, goes to ignoreXError.
    s->x11.XSetInputFocus(s->dpy, w->xid, RevertToParent, CurrentTime);
    settle(s);
  }
}

void xSetTitle(XSession* s, uint32_t id, const std::string& title) {
  PWin* w = s->find(id);
  if (!w) return;
  // Both WM_NAME and the UTF-8 _NET_WM_NAME are set.
  s->x11.XStoreName(s->dpy, w->xid, title.c_str());
  s->x11.XChangeProperty(s->dpy, w->xid, s->atom(A_NET_WM_NAME), s->atom(A_UTF8_STRING), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
  settle(s);
}

void xMoveResize(XSession* s, uint32_t id, int x, int y, int w, int h) {
  PWin* win = s->find(id);
  if (!win) return;
  // A fixed-size frame keeps its hints in step with the new size.
  XSizeHints hints{};
  long supplied = 0;
  // Only windows carrying both minimum and maximum hints, as xCreateWindow gives Caption and Popup
  // frames, have their hints rewritten.
  if (s->x11.XGetWMNormalHints(s->dpy, win->xid, &hints, &supplied) && (hints.flags & PMinSize) &&
      (hints.flags & PMaxSize)) {
    hints.min_width = hints.max_width = std::max(w, 1);
    hints.min_height = hints.max_height = std::max(h, 1);
    s->x11.XSetWMNormalHints(s->dpy, win->xid, &hints);
  }
  // Sizes below 1 are raised to 1, as in xCreateWindow.
  s->x11.XMoveResizeWindow(s->dpy, win->xid, x, y, unsigned(std::max(w, 1)), unsigned(std::max(h, 1)));
  settle(s);
}

// ---- images ------------------------------------------------------------------------------

SharedPixels* xShareAlloc(XSession* s, size_t bytes) {
  // No segment is made without MIT-SHM or for zero bytes; callers then pass no segment to
  // xPutImage.
  if (!s->shm || bytes == 0) return nullptr;
  auto* p = new SharedPixels{s, {}, bytes};
  // A new private segment that only this user can access (0600).
  p->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (p->info.shmid < 0) {
    delete p;
    return nullptr;
  }
  p->info.shmaddr = static_cast<char*>(shmat(p->info.shmid, nullptr, 0));
  // The server only reads the pixels.
  p->info.readOnly = True;
  bool attached = p->info.shmaddr != reinterpret_cast<char*>(-1) && s->xext.XShmAttach(s->dpy, &p->info);
  // The round trip lets the server attach before the segment is marked for removal below.
  if (attached) s->x11.XSync(s->dpy, False);
  // Freed by the system once both sides have detached.
  shmctl(p->info.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (p->info.shmaddr != reinterpret_cast<char*>(-1)) shmdt(p->info.shmaddr);
    delete p;
    return nullptr;
  }
  settle(s);
  return p;
}

// The bytes stay mapped in this process until xShareFree.
uint8_t* xSharedBytes(SharedPixels* p) { return reinterpret_cast<uint8_t*>(p->info.shmaddr); }

void xShareFree(SharedPixels* p) {
  XSession* s = p->session;
  // The server detaches first, and the sync makes sure it has finished before our own shmdt; the
  // segment is already marked for removal.
  s->xext.XShmDetach(s->dpy, &p->info);
  s->x11.XSync(s->dpy, False);
  shmdt(p->info.shmaddr);
  settle(p->session);
  delete p;
}

// `pixels` holds width × height pixels of 32 bits, `stride` bytes per row. The part at sx, sy of
// size w × h is drawn at dx, dy.
void xPutImage(XSession* s, uint32_t id, int dx, int dy, const uint8_t* pixels, int stride, int width, int height,
               int sx, int sy, int w, int h, SharedPixels* shared) {
  PWin* win = s->find(id);
  // Only depths 24 and 32 are served, since the image always has 32 bits per pixel.
  if (!win || w <= 0 || h <= 0 || (s->depth != 24 && s->depth != 32)) return;
  XImage img{};
  img.width = width;
  img.height = height;
  img.format = ZPixmap;
  // The image describes the caller's pixels in place.
  img.data = const_cast<char*>(reinterpret_cast<const char*>(pixels));
  img.byte_order = LSBFirst;
  img.bitmap_unit = 32;
  img.bitmap_bit_order = LSBFirst;
  img.bitmap_pad = 32;
  img.depth = s->depth;
  img.bytes_per_line = stride;
  img.bits_per_pixel = 32;
  img.red_mask = s->visual->red_mask;
  img.green_mask = s->visual->green_mask;
  img.blue_mask = s->visual->blue_mask;
  if (!s->x11.XInitImage(&img)) return;
  if (shared) {
    // Through obdata the image names the segment, so `pixels` must be the segment's bytes from
    // xSharedBytes.
    img.obdata = reinterpret_cast<char*>(&shared->info);
    s->xext.XShmPutImage(s->dpy, win->xid, s->gc, &img, sx, sy, dx, dy, unsigned(w), unsigned(h), False);
    // The program may draw into the pixels as soon as this returns.
    s->x11.XSync(s->dpy, False);
  } else {
    s->x11.XPutImage(s->dpy, win->xid, s->gc, &img, sx, sy, dx, dy, unsigned(w), unsigned(h));
  }
  settle(s);
}

// ---- cursors, pointer, screen ----------------------------------------------------------

void xCursorSize(XSession* s, int* w, int* h) {
  unsigned bw = 32, bh = 32;
  // 32 × 32 is asked for, and the server's best size is returned; 32 × 32 is used when the query
  // fails.
  if (!s->x11.XQueryBestCursor(s->dpy, s->root, 32, 32, &bw, &bh)) bw = bh = 32;
  *w = int(bw);
  *h = int(bh);
  settle(s);
}

// The planes come in the form cursorPlanes makes: `white` is the source, drawn white, and `shape`
// is the mask, so masked pixels that are not white show black. The hotspot is clamped into the
// cursor, and xFreeCursor frees the result.
uintptr_t xCreateCursor(XSession* s, const uint8_t* shape, const uint8_t* white, int w, int h, int hotX, int hotY) {
  Pixmap source = s->x11.XCreateBitmapFromData(s->dpy, s->root, reinterpret_cast<const char*>(white), unsigned(w),
                                        unsigned(h));
  Pixmap mask = s->x11.XCreateBitmapFromData(s->dpy, s->root, reinterpret_cast<const char*>(shape), unsigned(w),
                                      unsigned(h));
  XColor fg{}, bg{};
  // The foreground is white; the background stays zero, which is black.
  fg.red = fg.green = fg.blue = 0xFFFF;
  fg.flags = bg.flags = DoRed | DoGreen | DoBlue;
  Cursor c = s->x11.XCreatePixmapCursor(s->dpy, source, mask, &fg, &bg, unsigned(std::clamp(hotX, 0, w - 1)),
                                 unsigned(std::clamp(hotY, 0, h - 1)));
  s->x11.XFreePixmap(s->dpy, source);
  s->x11.XFreePixmap(s->dpy, mask);
  settle(s);
  return c;
}

void xFreeCursor(XSession* s, uintptr_t cursor) {
  // Freeing the current shared cursor first returns every window to the arrow.
  if (s->shared == Cursor(cursor)) xSetCursor(s, 0);
  s->x11.XFreeCursor(s->dpy, Cursor(cursor));
  settle(s);
}

void xSetCursor(XSession* s, uintptr_t cursor) {
  s->shared = Cursor(cursor);
  Cursor c = currentCursor(s);
  // Applied to every window, children included; new windows get it in xCreateWindow through
  // currentCursor.
  for (auto& [id, w] : s->windows) s->x11.XDefineCursor(s->dpy, w.xid, c);
  settle(s);
}

int xShowCursor(XSession* s, bool show) {
  // A counter: the cursor is hidden while it is below zero, so two hides need two shows (0, -1,
  // -2, then -1, 0).
  s->showCount += show ? 1 : -1;
  Cursor c = currentCursor(s);
  for (auto& [id, w] : s->windows) s->x11.XDefineCursor(s->dpy, w.xid, c);
  settle(s);
  return s->showCount;
}

bool xPointer(XSession* s, int* x, int* y, uint32_t* modifiers) {
  Window rootOut, child;
  int wx, wy;
  unsigned mask = 0;
  bool ok = s->x11.XQueryPointer(s->dpy, s->root, &rootOut, &child, x, y, &wx, &wy, &mask);
  *modifiers = keyFlagsOf(mask) | ((mask & Mod1Mask) ? 0x100 : 0);
  settle(s);
  return ok;
}

void xScreenSize(XSession* s, int* w, int* h) {
  XWindowAttributes a;
  // The root window's attributes give the current size, also after a mode change; the size known
  // at connection is the fallback.
  if (s->x11.XGetWindowAttributes(s->dpy, s->root, &a)) {
    *w = a.width;
    *h = a.height;
  } else {
    *w = DisplayWidth(s->dpy, s->screen);
    *h = DisplayHeight(s->dpy, s->screen);
  }
  settle(s);
}

// Looks for a RandR size of exactly w × h and keeps the rotation. It is true when that size is
// already current, and false when there is no RandR or no matching size.
bool xSetMode(XSession* s, int w, int h) {
  int event, error;
  if (!s->xrandr.handle || !s->xrandr.XRRQueryExtension(s->dpy, &event, &error)) return false;
  XRRScreenConfiguration* conf = s->xrandr.XRRGetScreenInfo(s->dpy, s->root);
  if (!conf) return false;
  int count = 0;
  XRRScreenSize* sizes = s->xrandr.XRRConfigSizes(conf, &count);
  Rotation rotation;
  SizeID current = s->xrandr.XRRConfigCurrentConfiguration(conf, &rotation);
  bool ok = false;
  for (int i = 0; i < count; i++) {
    if (sizes[i].width != w || sizes[i].height != h) continue;
    if (SizeID(i) == current) {
      ok = true;
      break;
    }
    if (!s->modeChanged) {
      s->originalSize = current;
      s->originalRotation = rotation;
    }
    ok = s->xrandr.XRRSetScreenConfig(s->dpy, conf, s->root, SizeID(i), rotation, CurrentTime) == Success;
    if (ok) s->modeChanged = true;
    break;
  }
  s->xrandr.XRRFreeScreenConfigInfo(conf);
  settle(s);
  return ok;
}

void xRestoreMode(XSession* s) {
  // The flag is cleared first, so restoring happens at most once per change.
  if (!s->modeChanged) return;
  s->modeChanged = false;
  if (XRRScreenConfiguration* conf = s->xrandr.XRRGetScreenInfo(s->dpy, s->root)) {
    s->xrandr.XRRSetScreenConfig(s->dpy, conf, s->root, s->originalSize, s->originalRotation, CurrentTime);
    s->xrandr.XRRFreeScreenConfigInfo(conf);
  }
  // The sync makes the restore reach the server before xClose closes the display.
  s->x11.XSync(s->dpy, False);
}

// ---- clipboard -------------------------------------------------------------------------

bool xClipboardSet(XSession* s, const std::string& text) {
  // The text is copied into a new shared string; transfers in progress keep the text they started
  // with.
  s->clipboard = std::make_shared<const std::string>(text);
  s->x11.XSetSelectionOwner(s->dpy, s->atom(A_CLIPBOARD), s->helper, CurrentTime);
  // Ownership is confirmed by asking the server, because XSetSelectionOwner reports no result.
  bool ok = s->x11.XGetSelectionOwner(s->dpy, s->atom(A_CLIPBOARD)) == s->helper;
  settle(s);
  return ok;
}

bool xClipboardGet(XSession* s, std::string* text) {
  Window owner = s->x11.XGetSelectionOwner(s->dpy, s->atom(A_CLIPBOARD));
  bool ok = false;
  if (owner == s->helper) {
    *text = s->clipboard ? *s->clipboard : std::string();
    ok = true;
  } else if (owner != None) {
    // UTF8_STRING is tried first, then STRING. A refusal (property None) moves on to the next
    // target; a timeout ends the attempt.
    for (Atom target : {s->atom(A_UTF8_STRING), Atom(XA_STRING)}) {
      s->x11.XConvertSelection(s->dpy, s->atom(A_CLIPBOARD), target, s->atom(A_VELTA_CLIP), s->helper, CurrentTime);
      XEvent e;
      if (!awaitSelection(s, s->helper, &e)) break;
      Atom type = None;
      if (e.xselection.property == None) continue;
      bool got = takeProperty(s, s->helper, e.xselection.property, &type, text);
      // An INCR reply has format 32, so takeProperty returns false with type INCR, and the pieces
      // are read instead.
      if (type == s->atom(A_INCR)) got = readIncrementally(s, e.xselection.property, text);
      if (got) {
        ok = true;
        break;
      }
    }
  }
  // The text is cut at its first NUL.
  if (ok) text->resize(std::strlen(text->c_str()));
  settle(s);
  return ok;
}

}  // namespace velta::platform
