#include "platform/display/sdl_display.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/error_line.h"
#include "graph/frame_changes.h"
#include "platform/shared_library.h"
#include "platform/system_call.h"

namespace mevrak {

namespace {

/// How often input is looked for when SDL names no connection to poll: 20 times a second costs next to
/// nothing and still answers a key at once to the eye.
constexpr long pacingNanoseconds = 50'000'000;

#if defined(SDL_VIDEO_DRIVER_X11)
/// The X connection the window's events arrive on.
int x11Descriptor(const SDL_SysWMinfo& info) {
  return info.subsystem == SDL_SYSWM_X11 ? ConnectionNumber(info.info.x11.display) : -1;
}

/// How the loss of SDL's X connection (one a process) is taken. Xlib ends the process when its connection
/// breaks; from libX11 1.7 on a program may take that end over.
struct XServerLoss {
  std::atomic<Display*> display{nullptr};
  std::atomic<bool> endsPictureOnly{false};
  std::atomic<bool> lost{false};
  XIOErrorHandler xlibHandler = nullptr;
};

XServerLoss& xServerLoss() {
  static XServerLoss loss;
  return loss;
}

bool lossEndsPictureOnly(Display* display) {
  return xServerLoss().endsPictureOnly.load() && display == xServerLoss().display.load();
}

/// Xlib's message, unless the loss ends only the picture: the program says that itself.
int onXConnectionLost(Display* display) {
  if (lossEndsPictureOnly(display)) {
    xServerLoss().lost = true;
    return 0;
  }
  return xServerLoss().xlibHandler ? xServerLoss().xlibHandler(display) : 0;
}

/// Returning leaves the connection closed, and every later call on it returns at once.
void afterXConnectionLost(Display* display, void*) {
  if (lossEndsPictureOnly(display)) return;
  // As Xlib itself ends the program.
  std::exit(1);
}

/// Takes over the end that Xlib gives a lost connection, where its library can: an older one keeps ending the
/// process as before.
void watchForServerLoss(const SDL_SysWMinfo& info) {
  if (info.subsystem != SDL_SYSWM_X11) return;
  void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return;
  using SetExitHandler = void (*)(Display*, XIOErrorExitHandler, void*);
  using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
  auto setExitHandler = reinterpret_cast<SetExitHandler>(::dlsym(library, "XSetIOErrorExitHandler"));
  auto setHandler = reinterpret_cast<SetHandler>(::dlsym(library, "XSetIOErrorHandler"));
  if (setExitHandler && setHandler) {
    XServerLoss& loss = xServerLoss();
    if (loss.display.exchange(info.info.x11.display) != info.info.x11.display) {
      setExitHandler(info.info.x11.display, afterXConnectionLost, nullptr);
    }
    static const XIOErrorHandler xlibHandler = setHandler(onXConnectionLost);
    loss.xlibHandler = xlibHandler;
  }
  ::dlclose(library);
}

bool xServerLost() { return xServerLoss().lost.load(); }
void setXServerLossEndsPictureOnly(bool picture) { xServerLoss().endsPictureOnly = picture; }
#else
int x11Descriptor(const SDL_SysWMinfo&) { return -1; }
void watchForServerLoss(const SDL_SysWMinfo&) {}
bool xServerLost() { return false; }
void setXServerLossEndsPictureOnly(bool) {}
#endif

#if defined(SDL_VIDEO_DRIVER_WAYLAND)
/// The Wayland connection's descriptor, from the client library SDL has loaded already; the program does not
/// link it itself.
int waylandDescriptor(const SDL_SysWMinfo& info) {
  if (info.subsystem != SDL_SYSWM_WAYLAND) return -1;
  void* library = ::dlopen("libwayland-client.so.0", RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return -1;
  using GetFd = int (*)(struct wl_display*);
  auto getFd = reinterpret_cast<GetFd>(::dlsym(library, "wl_display_get_fd"));
  int fd = getFd ? getFd(info.info.wl.display) : -1;
  ::dlclose(library);
  return fd;
}
#else
int waylandDescriptor(const SDL_SysWMinfo&) { return -1; }
#endif

/// The SDL calls the window needs, looked up in the library when a window is first wanted, so that a logging
/// run or a PNG graph never loads SDL and the many libraries behind it.
struct SdlCalls {
  // decltype takes each type from SDL's header without using the function, so nothing here needs
  // linking against SDL.
  decltype(&SDL_CreateRGBSurfaceWithFormat) CreateRGBSurfaceWithFormat = nullptr;
  decltype(&SDL_CreateWindow) CreateWindow = nullptr;
  decltype(&SDL_DestroyWindow) DestroyWindow = nullptr;
  decltype(&SDL_FillRect) FillRect = nullptr;
  decltype(&SDL_FlushEvents) FlushEvents = nullptr;
  decltype(&SDL_FreeSurface) FreeSurface = nullptr;
  decltype(&SDL_GetDesktopDisplayMode) GetDesktopDisplayMode = nullptr;
  decltype(&SDL_GetError) GetError = nullptr;
  decltype(&SDL_GetWindowSurface) GetWindowSurface = nullptr;
  decltype(&SDL_GetWindowWMInfo) GetWindowWMInfo = nullptr;
  decltype(&SDL_InitSubSystem) InitSubSystem = nullptr;
  decltype(&SDL_MapRGB) MapRGB = nullptr;
  decltype(&SDL_PollEvent) PollEvent = nullptr;
  decltype(&SDL_PumpEvents) PumpEvents = nullptr;
  decltype(&SDL_Quit) Quit = nullptr;
  decltype(&SDL_QuitSubSystem) QuitSubSystem = nullptr;
  decltype(&SDL_SetHint) SetHint = nullptr;
  decltype(&SDL_SetSurfaceBlendMode) SetSurfaceBlendMode = nullptr;
  decltype(&SDL_SetWindowTitle) SetWindowTitle = nullptr;
  decltype(&SDL_StopTextInput) StopTextInput = nullptr;
  decltype(&SDL_UpdateWindowSurface) UpdateWindowSurface = nullptr;
  decltype(&SDL_UpdateWindowSurfaceRects) UpdateWindowSurfaceRects = nullptr;
  decltype(&SDL_UpperBlit) UpperBlit = nullptr;
  /// Not in every SDL 2: may stay null.
  decltype(&SDL_TLSCleanup) TLSCleanup = nullptr;
};

constexpr const char* sdlLibrary = "libSDL2-2.0.so.0";

/// The library, opened the first time a window is wanted.
SharedLibrary& sdlShared() {
  static SharedLibrary library(sdlLibrary);
  return library;
}

/// The calls, or null when the library cannot be loaded.
const SdlCalls* sdl() {
  // Initialised once, even with several threads calling. A failure is kept as well: later calls
  // return null without another attempt.
  static const SdlCalls* loaded = []() -> const SdlCalls* {
    SharedLibrary& library = sdlShared();
    if (!library.opened()) return nullptr;
    static SdlCalls calls;
    auto load = [&library](auto& call, const char* name) { return library.load(call, name); };
    bool complete =
        load(calls.CreateRGBSurfaceWithFormat, "SDL_CreateRGBSurfaceWithFormat") &&
        load(calls.CreateWindow, "SDL_CreateWindow") && load(calls.DestroyWindow, "SDL_DestroyWindow") &&
        load(calls.FillRect, "SDL_FillRect") && load(calls.FlushEvents, "SDL_FlushEvents") &&
        load(calls.FreeSurface, "SDL_FreeSurface") &&
        load(calls.GetDesktopDisplayMode, "SDL_GetDesktopDisplayMode") &&
        load(calls.GetError, "SDL_GetError") && load(calls.GetWindowSurface, "SDL_GetWindowSurface") &&
        load(calls.GetWindowWMInfo, "SDL_GetWindowWMInfo") &&
        load(calls.InitSubSystem, "SDL_InitSubSystem") && load(calls.MapRGB, "SDL_MapRGB") &&
        load(calls.PollEvent, "SDL_PollEvent") && load(calls.PumpEvents, "SDL_PumpEvents") &&
        load(calls.Quit, "SDL_Quit") && load(calls.QuitSubSystem, "SDL_QuitSubSystem") &&
        load(calls.SetHint, "SDL_SetHint") && load(calls.SetSurfaceBlendMode, "SDL_SetSurfaceBlendMode") &&
        load(calls.SetWindowTitle, "SDL_SetWindowTitle") && load(calls.StopTextInput, "SDL_StopTextInput") &&
        load(calls.UpdateWindowSurface, "SDL_UpdateWindowSurface") &&
        load(calls.UpdateWindowSurfaceRects, "SDL_UpdateWindowSurfaceRects") &&
        load(calls.UpperBlit, "SDL_UpperBlit");
    if (!complete) library.setFailure(std::string(sdlLibrary) + " lacks a call the window needs");
    // Loaded after `complete` is settled, so a library without it still counts as complete.
    if (complete) load(calls.TLSCleanup, "SDL_TLSCleanup");
    return complete ? &calls : nullptr;
  }();
  return loaded;
}

/// A non-blocking timer descriptor that becomes readable every `pacingNanoseconds`.
int pacingTimer() {
  SystemResult<int> made = sys::timerfdCreate(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (!made) return -1;
  itimerspec period{};
  period.it_interval.tv_nsec = pacingNanoseconds;
  period.it_value.tv_nsec = pacingNanoseconds;
  if (!sys::timerfdSettime(made.value(), 0, period)) {
    sys::close(made.value());
    return -1;
  }
  return made.value();
}

/// The display server variables that are set, for a message: "DISPLAY=:0".
std::string namedServers() {
  std::string named;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // With both set the result reads like "DISPLAY=:0, WAYLAND_DISPLAY=wayland-0".
    named += (named.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  return named.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : named;
}

}  // namespace

void SdlDisplay::reportNoWindow(const std::string& reason) {
  if (reported_) return;
  reported_ = true;
  writeErrorLine("no window could be opened (" + reason + "; " + namedServers() + "); the graph is shown " +
                 shownInstead_);
}

// The largest whole factor at which the frame fits both ways, but at least 1. For 1920 by 1080 it
// is min(3, 2) = 2; for 600 by 400 the division gives 0, raised to 1, and the frame is then cut
// off.
int wholeScaleFor(int desktopWidth, int desktopHeight) {
  return std::max(1, std::min(desktopWidth / GraphicsScreen::width, desktopHeight / GraphicsScreen::height));
}

SdlDisplay::~SdlDisplay() {
  hide();
  if (started_ == Started::notYet || !sdl()) return;
  // Closing a connection that is gone would only ask Xlib to end the process.
  if (serverLost()) return;
  if (started_ == Started::yes) sdl()->QuitSubSystem(SDL_INIT_VIDEO);
  sdl()->Quit();
}

bool SdlDisplay::serverLost() const { return started_ == Started::yes && xServerLost(); }

void SdlDisplay::takeServerLoss(ServerLoss loss) {
  setXServerLossEndsPictureOnly(loss == ServerLoss::endsPicture);
}

bool SdlDisplay::canShow() {
  if (serverLost()) {
    reportNoWindow("its display server went away");
    return false;
  }
  if (started_ == Started::notYet && !sdl()) {
    started_ = Started::failed;
    reportNoWindow(sdlShared().failure());
  }
  if (started_ == Started::notYet) {
    // The program takes its signals itself, and a graph waiting for a key need not keep the screen saver
    // away.
    sdl()->SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    sdl()->SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    sdl()->SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Only a display server shows a window: without one SDL would fall back to its offscreen driver and
    // "show" the graph where nobody sees it. SDL_VIDEODRIVER still decides.
    sdl()->SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");
    started_ = sdl()->InitSubSystem(SDL_INIT_VIDEO) == 0 ? Started::yes : Started::failed;
    if (started_ == Started::failed) reportNoWindow(std::string("SDL: ") + sdl()->GetError());
  }
  return started_ == Started::yes;
}

// For a thread that SDL did not create, which must release SDL's thread data itself before it
// ends. If no start was tried, the library is not loaded for this.
void SdlDisplay::releaseThreadData() {
  if (started_ != Started::notYet && sdl() && sdl()->TLSCleanup) sdl()->TLSCleanup();
}

void SdlDisplay::setTitle(std::string title) {
  title_ = std::move(title);
  if (window_ && !serverLost()) sdl()->SetWindowTitle(window_, title_.c_str());
}

bool SdlDisplay::show() {
  if (!canShow()) return false;
  if (window_) return true;
  SDL_DisplayMode desktop;
  int scale = sdl()->GetDesktopDisplayMode(0, &desktop) == 0 ? wholeScaleFor(desktop.w, desktop.h) : 1;
  window_ =
      sdl()->CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                          GraphicsScreen::width * scale, GraphicsScreen::height * scale, SDL_WINDOW_SHOWN);
  shownFrame_.assign(static_cast<std::size_t>(GraphicsScreen::width) * GraphicsScreen::height, colour::black);
  if (!window_ || fitWindow() == Fit::failed) {
    reportNoWindow(std::string("SDL: ") + sdl()->GetError());
    hide();
    return false;
  }
  sdl()->StopTextInput();
  findInputDescriptor();
  showWholeFrame();
  pumpEvents();
  pending_ = DisplayInput::none;
  return true;
}

void SdlDisplay::hide() {
  const bool lost = serverLost();
  if (scaledFrame_) sdl()->FreeSurface(scaledFrame_);
  // A window whose server is gone is left to the end of the process.
  if (window_ && !lost) sdl()->DestroyWindow(window_);
  scaledFrame_ = nullptr;
  window_ = nullptr;
  windowSurface_ = nullptr;
  if (pacingFd_ >= 0) sys::close(pacingFd_);
  pacingFd_ = -1;
  inputFd_ = -1;
  if (started_ == Started::yes && !lost) {
    sdl()->PumpEvents();
    sdl()->FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  pending_ = DisplayInput::none;
  shownFrame_.clear();
}

void SdlDisplay::findInputDescriptor() {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (sdl()->GetWindowWMInfo(window_, &info) == SDL_TRUE) {
    watchForServerLoss(info);
    inputFd_ = x11Descriptor(info);
    if (inputFd_ < 0) inputFd_ = waylandDescriptor(info);
  }
  if (inputFd_ < 0) {
    pacingFd_ = pacingTimer();
    inputFd_ = pacingFd_;
  }
}

void SdlDisplay::present(const GraphicsScreen& screen) {
  if (!window_ || serverLost()) return;
  std::vector<FrameArea> changed = changedAreas(shownFrame_, screen.pixels());
  if (!changed.empty()) {
    shownFrame_.assign(screen.pixels().begin(), screen.pixels().end());
    showAreas(changed);
  }
  // Drawing waits on the display server, and events that came meanwhile sit in its client's queue where
  // poll() does not see them.
  pumpEvents();
}

SdlDisplay::Fit SdlDisplay::fitWindow() {
  // Asked for anew each time, since a surface from before a resize is no longer valid.
  SDL_Surface* surface = sdl()->GetWindowSurface(window_);
  if (!surface) return Fit::failed;
  const int scale = wholeScaleFor(surface->w, surface->h);
  // Compared before the members are overwritten below. Only `same` lets showAreas rely on what the
  // window already holds.
  Fit fit = surface == windowSurface_ && surface->w == windowWidth_ && surface->h == windowHeight_ &&
                    scaledFrame_ && scale == scale_
                ? Fit::same
                : Fit::changed;
  windowSurface_ = surface;
  windowWidth_ = surface->w;
  windowHeight_ = surface->h;
  // The scaled copy depends on the scale alone, so a resize that keeps the scale keeps it too.
  if (!scaledFrame_ || scale != scale_) {
    if (scaledFrame_) sdl()->FreeSurface(scaledFrame_);
    scaledFrame_ = sdl()->CreateRGBSurfaceWithFormat(
        0, GraphicsScreen::width * scale, GraphicsScreen::height * scale, 32, SDL_PIXELFORMAT_RGB888);
    // scaledFrame_ is null here, so the next call tries again to make it.
    if (!scaledFrame_) return Fit::failed;
    sdl()->SetSurfaceBlendMode(scaledFrame_, SDL_BLENDMODE_NONE);
    scale_ = scale;
    for (std::size_t i = 0; i < vgaPalette.size(); ++i) {
      const PaletteEntry& entry = vgaPalette[i];
      // The colours are mapped once into the copy's own pixel format, so that scaleArea can store
      // them directly.
      palette_[i] = sdl()->MapRGB(scaledFrame_->format, eightBitLevel(entry.red), eightBitLevel(entry.green),
                                  eightBitLevel(entry.blue));
    }
  }
  // As a renderer scaled by whole numbers would: centred, black around it.
  left_ = (surface->w - GraphicsScreen::width * scale_) / 2;
  top_ = (surface->h - GraphicsScreen::height * scale_) / 2;
  return fit;
}

void SdlDisplay::scaleArea(const FrameArea& area) {
  auto* texels = static_cast<std::uint8_t*>(scaledFrame_->pixels);
  const int pitch = scaledFrame_->pitch;
  const std::size_t rowBytes = static_cast<std::size_t>(area.width) * scale_ * sizeof(std::uint32_t);
  for (int y = area.y; y < area.y + area.height; ++y) {
    // The pitch is in bytes and may exceed the row's pixels. At scale 2 with a pitch of 5120, the
    // point (10, 5) starts at byte 5 * 2 * 5120 + 10 * 2 * 4 = 51280.
    std::uint8_t* first = texels + static_cast<std::ptrdiff_t>(y) * scale_ * pitch +
                          static_cast<std::ptrdiff_t>(area.x) * scale_ * sizeof(std::uint32_t);
    auto* row = reinterpret_cast<std::uint32_t*>(first);
    const std::uint8_t* colours = shownFrame_.data() + static_cast<std::size_t>(y) * GraphicsScreen::width;
    for (int x = area.x; x < area.x + area.width; ++x) {
      // The mask keeps the index within the 16 palette entries.
      const std::uint32_t texel = palette_[colours[x] & 15];
      for (int copy = 0; copy < scale_; ++copy) *row++ = texel;
    }
    // The first scaled line is built pixel by pixel and then copied below itself; at scale 1 there
    // is nothing to copy.
    for (int copy = 1; copy < scale_; ++copy)
      std::memcpy(first + static_cast<std::ptrdiff_t>(copy) * pitch, first, rowBytes);
  }
}

void SdlDisplay::showWholeFrame() {
  if (fitWindow() == Fit::failed) return;
  // Where the frame does not match the window exactly, the border around it is blackened first.
  if (windowWidth_ != scaledFrame_->w || windowHeight_ != scaledFrame_->h) {
    sdl()->FillRect(windowSurface_, nullptr, sdl()->MapRGB(windowSurface_->format, 0, 0, 0));
  }
  // Refills the whole copy, which is needed after fitWindow has made a new, still empty one.
  scaleArea({0, 0, GraphicsScreen::width, GraphicsScreen::height});
  SDL_Rect into{left_, top_, 0, 0};
  sdl()->UpperBlit(scaledFrame_, nullptr, windowSurface_, &into);
  sdl()->UpdateWindowSurface(window_);
}

void SdlDisplay::showAreas(const std::vector<FrameArea>& areas) {
  Fit fit = fitWindow();
  if (fit == Fit::failed) return;
  // A window of another size holds none of the frame any more.
  if (fit == Fit::changed) return showWholeFrame();
  std::vector<SDL_Rect> sent;
  for (const FrameArea& area : areas) {
    scaleArea(area);
    // At scale 2 the area {10, 5, 4, 3} becomes {20, 10, 8, 6}; with offsets 60 and 20 it lands at
    // (80, 30).
    SDL_Rect from{area.x * scale_, area.y * scale_, area.width * scale_, area.height * scale_};
    SDL_Rect into{left_ + from.x, top_ + from.y, 0, 0};
    // The blit clips to the window and leaves in `into` what it drew.
    if (sdl()->UpperBlit(scaledFrame_, &from, windowSurface_, &into) == 0 && into.w > 0 && into.h > 0)
      sent.push_back(into);
  }
  // Areas clipped away entirely are not sent, so the list can be empty.
  if (!sent.empty()) sdl()->UpdateWindowSurfaceRects(window_, sent.data(), static_cast<int>(sent.size()));
}

void SdlDisplay::pumpEvents() {
  // Goes round again after a redraw, as drawing can itself let new events in; it ends when a batch
  // asks for no redraw.
  for (;;) {
    bool redraw = false;
    SDL_Event event;
    while (sdl()->PollEvent(&event) == 1) {
      if (event.type == SDL_KEYDOWN) {
        // A key replaces a pending close, while a close is noted only when nothing is pending, so
        // a key wins in either order.
        pending_ = DisplayInput::key;
      } else if (event.type == SDL_QUIT ||
                 (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
        if (pending_ == DisplayInput::none) pending_ = DisplayInput::closed;
      } else if (event.type == SDL_WINDOWEVENT && window_) {
        // Only noted here, so that a burst of size changes costs one redraw after the queue is
        // empty.
        redraw = redraw || event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                 event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                 event.window.event == SDL_WINDOWEVENT_RESTORED;
      }
    }
    if (!redraw) return;
    showWholeFrame();
  }
}

DisplayInput SdlDisplay::takeInput() {
  if (serverLost()) return DisplayInput::lost;
  if (pacingFd_ >= 0) {
    std::uint64_t expirations = 0;
    (void)sys::read(pacingFd_, &expirations, sizeof expirations);
  }
  pumpEvents();
  if (serverLost()) return DisplayInput::lost;
  DisplayInput input = pending_;
  pending_ = DisplayInput::none;
  return input;
}

}  // namespace mevrak
