// Libraries that the session in hand may never need, loaded when it does
// (serves the bus and the Wayland display).
//
// libsystemd (sd-bus, with its compression and crypto libraries behind it)
// is wanted only where a session bus answers, libwayland only in a Wayland
// session, and Xlib with Xft, XRender, XTest and XRandR only in an X11 one. In a build with lazy libraries (SVEGLO_LAZY_LIBS, x86-64)
// the program does not link them: lazy_libs.cpp defines their functions as
// stubs that jump to the library's own, bound at the first call. The places
// that open the bus and the Wayland display call Load first, so that a
// library missing from the system is a clear error there and not a failed
// call later. In a build without them the libraries are linked as usual and
// Load says yes.
#pragma once

#include <string>

namespace kit::lnx {

enum class LazyLib { SdBus, Wayland, X11 };

// Loads the library (and those of its kind: libwayland-cursor with
// libwayland-client, the X extensions' with Xlib); false, with dlerror's words in `why`, when it cannot.
// Loading again is free; a failure is not retried.
bool LoadLazy(LazyLib lib, std::string& why);

}  // namespace kit::lnx
