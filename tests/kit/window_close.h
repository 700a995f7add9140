#pragma once

#include <string>

namespace mevrak {

/// Asks the window `id` (as xdotool prints it) on DISPLAY to close as a window manager does when its user
/// clicks the close button: the WM_DELETE_WINDOW message of WM_PROTOCOLS, which leaves to the window's client
/// what closing means (destroying the window would not). False when the request could not be sent.
bool askWindowToClose(const std::string& id);

}  // namespace mevrak
