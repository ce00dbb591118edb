// Kept apart from the tests: Xlib's macros (None, Status, Bool) clash with other headers.
#include "x_window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace vorn::test {

namespace {

// Calls `act` for every top-level window titled `title`; false without a display or a match.
template <class Act>
bool forWindowsTitled(const std::string& title, Act act) {
  // Each call opens its own connection and closes it before returning, so no Display or Window
  // handle may be kept beyond `act`.
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Window root = DefaultRootWindow(display);
  Window rootOut = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  bool done = false;
  // Only the root's direct children are searched. That reaches application windows as long as no
  // window manager wraps them in frames of its own.
  if (XQueryTree(display, root, &rootOut, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      char* name = nullptr;
      // Windows without a name are skipped. Comparing a null name with `title` would be undefined
      // behaviour.
      if (!XFetchName(display, children[i], &name) || !name) continue;
      const bool match = title == name;
      XFree(name);
      // `act` stands on the left of `||` so that it still runs for later matches after one has
      // succeeded; swapping the operands would stop at the first success.
      if (match) done = act(display, children[i]) || done;
    }
    if (children) XFree(children);
  }
  // Requests made by `act` may still sit in Xlib's client-side buffer, so they are pushed out
  // before the connection goes.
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
    // Format 32 makes Xlib read the payload as longs, hence `data.l` below, whatever the size of a
    // long.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. A true result means the event was sent, not that the window has closed.
    return XSendEvent(display, window, False, NoEventMask, &event) != 0;
  });
}

bool readWindowTitled(const std::string& title, WindowPicture& picture) {
  return forWindowsTitled(title, [&picture](Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return false;
    // A window that goes away meanwhile is an X error, which would end the test by default.
    XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    // Brings in any outstanding error while the temporary handler is still installed. The handler
    // is global to the process, so the previous one goes back straight afterwards, before the
    // early return.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!image) return false;
    picture.width = attributes.width;
    picture.height = attributes.height;
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
    const unsigned long masks[3] = {image->red_mask, image->green_mask, image->blue_mask};
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        // Row-major index, the same formula as WindowPicture::at: with width 4, pixel (1, 2) lands
        // at 2 * 4 + 1 = 9.
        auto& out = picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
        for (int c = 0; c < 3; ++c) {
          // The mask's trailing zeros give the channel's shift: pixel 0x123456 with green mask
          // 0xFF00 gives 0x3400, shifted by 8 to 0x34 = 52. A zero mask is handled apart because
          // __builtin_ctzl(0) is undefined.
          const unsigned long mask = masks[c];
          out[static_cast<std::size_t>(c)] =
              mask ? static_cast<uint8_t>((pixel & mask) >> __builtin_ctzl(mask)) : 0;
        }
      }
    }
    XDestroyImage(image);
    return true;
  });
}

bool resizeWindowTitled(const std::string& title, int width, int height) {
  return forWindowsTitled(title, [width, height](Display* display, Window window) {
    XResizeWindow(display, window, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
    return true;
  });
}

namespace {

Display* dpy(void* d) { return static_cast<Display*>(d); }

// Unlike forWindowsTitled this stops at the first match, and returns 0 when there is none, which
// is what makes ok() false.
Window findTopLevel(Display* display, const std::string& title) {
  Window rootOut = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (XQueryTree(display, DefaultRootWindow(display), &rootOut, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (!XFetchName(display, children[i], &name) || !name) continue;
      if (title == name) found = children[i];
      XFree(name);
    }
    if (children) XFree(children);
  }
  return found;
}

}  // namespace

// Without a display or the XTest extension both members stay empty. If only the window is missing,
// the connection stays open for the destructor to close and ok() is still false.
XInput::XInput(const std::string& title) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
    XCloseDisplay(display);
    return;
  }
  display_ = display;
  window_ = findTopLevel(display, title);
}

XInput::~XInput() {
  if (!display_) return;
  if (elsewhere_) XDestroyWindow(dpy(display_), elsewhere_);
  XCloseDisplay(dpy(display_));
}

// Waits until the server has handled the requests, not just until they are sent. Nothing here
// checks `display_`, so ok() must hold before any input method is called.
void XInput::flush() { XSync(dpy(display_), False); }

void XInput::focus() {
  XRaiseWindow(dpy(display_), window_);
  XSetInputFocus(dpy(display_), window_, RevertToParent, CurrentTime);
  flush();
}

void XInput::focusElsewhere() {
  Display* display = dpy(display_);
  // Created once and then reused. It has to be mapped before it takes the focus, because the
  // server refuses focus to a window that is not viewable.
  if (!elsewhere_) {
    elsewhere_ = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 16, 16, 0, 0, 0);
    XMapWindow(display, elsewhere_);
    flush();
  }
  XSetInputFocus(display, elsewhere_, RevertToParent, CurrentTime);
  flush();
}

void XInput::moveTo(int x, int y) {
  Display* display = dpy(display_);
  int rootX = 0, rootY = 0;
  Window child = 0;
  // XTest moves the pointer in root coordinates, so the window's position is added first: (10, 5)
  // in a window at (100, 50) becomes (110, 55).
  XTranslateCoordinates(display, window_, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
  XTestFakeMotionEvent(display, DefaultScreen(display), rootX, rootY, CurrentTime);
  flush();
}

void XInput::moveBy(int dx, int dy) {
  XTestFakeRelativeMotionEvent(dpy(display_), dx, dy, CurrentTime);
  flush();
}

void XInput::button(int x11Button, bool down) {
  XTestFakeButtonEvent(dpy(display_), static_cast<unsigned int>(x11Button), down ? True : False,
                       CurrentTime);
  flush();
}

void XInput::key(const std::string& keysym, bool down) {
  Display* display = dpy(display_);
  // A keysym only selects a physical key, and no modifier is pressed for it: "E" and "e" share a
  // key, so an upper-case letter needs "Shift_L" held by the caller.
  const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysym.c_str()));
  XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
  flush();
}

void XInput::pointer(int& x, int& y) {
  Window root = 0, child = 0;
  int rootX = 0, rootY = 0;
  unsigned int mask = 0;
  // The coordinates are relative to the window's origin and go negative when the pointer is left
  // of it or above it.
  XQueryPointer(dpy(display_), window_, &root, &child, &rootX, &rootY, &x, &y, &mask);
}

}  // namespace vorn::test
