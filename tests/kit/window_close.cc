/*
 * Sends a window the close request of a window manager over a short-lived X connection of its own.
 */
#include "tests/kit/window_close.h"

// Xlib's macros (Status, None, Bool) stay in this file.
#include <X11/Xlib.h>

#include <cstdlib>

namespace mevrak {

bool askWindowToClose(const std::string& id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  const Window window = std::strtoul(id.c_str(), nullptr, 10);
  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.window = window;
  message.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  message.xclient.format = 32;
  message.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  message.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server hands the event to the client that created the window.
  const bool sent = XSendEvent(display, window, False, NoEventMask, &message) != 0;
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

}  // namespace mevrak
