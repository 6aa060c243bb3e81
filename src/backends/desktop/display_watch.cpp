#include "backends/desktop/display_watch.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace gloam::desktop {

namespace {

std::atomic<bool> lost{false};

// The X library's own entry points, found in the copy SDL has loaded: the window
// needs nothing of X at build time.
using IoErrorHandler = int (*)(void* display);
using IoErrorExitHandler = void (*)(void* display, void* data);

int SayDisplayLost(void*) {
  if (!lost.exchange(true)) {
    std::fputs("gloamwick: the window's display has gone (its X server ended); the run ends here\n", stderr);
    std::fflush(stderr);
  }
  return 0;
}

// Instead of ending the process: the display is marked lost, and the program goes
// on to its end without it.
void KeepRunning(void*, void*) {}

void WaylandUnsaid(const char*, va_list) {}

}  // namespace

void QuietDisplayLibraries() {
  // The same copy SDL loads; kept loaded.
  void* wayland = ::dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_LOCAL);
  if (wayland == nullptr) return;
  using Handler = void (*)(const char*, va_list);
  auto setHandler = reinterpret_cast<void (*)(Handler)>(::dlsym(wayland, "wl_log_set_handler_client"));
  if (setHandler != nullptr) setHandler(&WaylandUnsaid);
}

std::string DisplayTrouble() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const char* x = std::getenv("DISPLAY");
  if ((x == nullptr || *x == '\0') && std::getenv("WAYLAND_DISPLAY") != nullptr && (runtime == nullptr || *runtime == '\0'))
    return "XDG_RUNTIME_DIR is not set, so the Wayland display cannot be found";
  return "";
}

void DisplayWatch::Watch(SDL_Window* window) {
  if (window == nullptr) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
#if defined(SDL_VIDEO_DRIVER_X11)
  void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  auto setHandler = reinterpret_cast<IoErrorHandler (*)(IoErrorHandler)>(::dlsym(x11, "XSetIOErrorHandler"));
  // XSetIOErrorExitHandler came with libX11 1.7; without it the process still ends,
  // with our line instead of the library's.
  auto setExitHandler =
      reinterpret_cast<void (*)(void*, IoErrorExitHandler, void*)>(::dlsym(x11, "XSetIOErrorExitHandler"));
  if (setHandler != nullptr) setHandler(&SayDisplayLost);
  if (setExitHandler != nullptr) setExitHandler(info.info.x11.display, &KeepRunning, nullptr);
  ::dlclose(x11);  // SDL keeps it loaded
#endif
}

bool DisplayWatch::Lost() { return lost.load(); }

}  // namespace gloam::desktop
