// Kept apart from the tests: Xlib's macros (None, Status, Bool) clash with other headers.
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vorn::test {

namespace {

// Calls `act` for every top-level window titled `title`; false without a display or a match.
template <class Act>
bool forWindowsTitled(const std::string& title, Act act) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  Window rootOut = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool done = false;
  if (XQueryTree(display, root, &rootOut, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      char* name = nullptr;
      if (!XFetchName(display, children[i], &name) || !name) continue;
      const bool match = title == name;
      XFree(name);
      if (match) done = act(display, children[i]) || done;
    }
    if (children) XFree(children);
  }
  XFlush(display);
  XCloseDisplay(display);
  return done;
}

}  // namespace

bool closeWindowTitled(const std::string& title) {
  return forWindowsTitled(title, [](Display* display, Window window) {
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    return XSendEvent(display, window, False, NoEventMask, &event) != 0;
  });
}

bool resizeWindowTitled(const std::string& title, int width, int height) {
  return forWindowsTitled(title, [width, height](Display* display, Window window) {
    XResizeWindow(display, window, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    return true;
  });
}

}  // namespace vorn::test
