// What another X client does to our windows, for the window tests:
//   xtool close XID             asks the window to close (WM_DELETE_WINDOW)
//   xtool drop XID X Y URI...   drags a text/uri-list onto it and drops it at
//                               root position X, Y; prints "finished N" with
//                               the target's acceptance, or "no finish"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void send(Display* d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = to;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  long l[5] = {l0, l1, l2, l3, l4};
  for (int i = 0; i < 5; i++) e.xclient.data.l[i] = l[i];
  XSendEvent(d, to, False, NoEventMask, &e);
  XFlush(d);
}

// Waits up to thirty seconds for an event (the machine may be busy with other tests).
bool next(Display* d, XEvent* e) {
  for (int i = 0; i < 3000; i++) {
    if (XPending(d)) {
      XNextEvent(d, e);
      return true;
    }
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    poll(&p, 1, 10);
  }
  return false;
}

int drop(Display* d, Window target, int x, int y, const std::string& uris) {
  Window me = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  Atom sel = XInternAtom(d, "XdndSelection", False), uriList = XInternAtom(d, "text/uri-list", False);
  Atom copy = XInternAtom(d, "XdndActionCopy", False);
  XSetSelectionOwner(d, sel, me, CurrentTime);
  send(d, target, XInternAtom(d, "XdndEnter", False), long(me), 5L << 24, long(uriList), 0, 0);
  send(d, target, XInternAtom(d, "XdndPosition", False), long(me), 0, (long(x) << 16) | y, CurrentTime, long(copy));
  XEvent e;
  bool dropped = false;
  while (next(d, &e)) {
    if (e.type == ClientMessage && e.xclient.message_type == XInternAtom(d, "XdndStatus", False) && !dropped) {
      dropped = true;
      send(d, target, XInternAtom(d, "XdndDrop", False), long(me), 0, CurrentTime, 0, 0);
    } else if (e.type == SelectionRequest) {
      XSelectionRequestEvent& r = e.xselectionrequest;
      XChangeProperty(d, r.requestor, r.property, uriList, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(uris.data()), int(uris.size()));
      XEvent n{};
      n.xselection.type = SelectionNotify;
      n.xselection.requestor = r.requestor;
      n.xselection.selection = r.selection;
      n.xselection.target = r.target;
      n.xselection.property = r.property;
      n.xselection.time = r.time;
      XSendEvent(d, r.requestor, False, NoEventMask, &n);
      XFlush(d);
    } else if (e.type == ClientMessage && e.xclient.message_type == XInternAtom(d, "XdndFinished", False)) {
      std::printf("finished %ld\n", e.xclient.data.l[1] & 1);
      return 0;
    }
  }
  std::printf("no finish\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (!d || argc < 3) return 2;
  Window target = Window(std::strtoul(argv[2], nullptr, 0));
  if (!std::strcmp(argv[1], "close")) {
    send(d, target, XInternAtom(d, "WM_PROTOCOLS", False), long(XInternAtom(d, "WM_DELETE_WINDOW", False)),
         CurrentTime, 0, 0, 0);
    XCloseDisplay(d);
    return 0;
  }
  if (!std::strcmp(argv[1], "drop") && argc >= 5) {
    std::string uris;
    for (int i = 5; i < argc; i++) uris += std::string(argv[i]) + "\r\n";
    int status = drop(d, target, std::atoi(argv[3]), std::atoi(argv[4]), uris);
    std::fflush(stdout);
    XCloseDisplay(d);
    return status;
  }
  return 2;
}
