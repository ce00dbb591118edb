// Include in exactly one source file of a test executable that opens GL windows.
//
// Three leak reports there are not ours: SDL's keyboard set-up opens a D-Bus connection
// whose buffers libdbus keeps until a dbus_shutdown that SDL never calls; Mesa's EGL keeps
// a display record when SDL falls back to its offscreen driver (no X server at all); and
// Mesa's software driver is unloaded at exit while its globals still point at live blocks.
// Keeping the driver mapped lets the leak checker see those pointers; the others are
// suppressed.
#pragma once

#include <dlfcn.h>

extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\nleak:libEGL_mesa.so\n"; }

namespace vorn::test {

__attribute__((constructor)) inline void keepSoftwareDriverMapped() {
  const char* const candidates[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                    "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"};
  for (const char* path : candidates) {
    if (dlopen(path, RTLD_LAZY | RTLD_NODELETE)) return;
  }
}

}  // namespace vorn::test
