#include "app/leak_check.h"

#if defined(VORN_SANITIZE)
#include <dlfcn.h>

// SDL's keyboard set-up keeps a D-Bus connection whose buffers libdbus frees only in a
// shutdown that SDL never calls, and Mesa's EGL keeps a display record: neither is ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libEGL_mesa.so\n";
}
#endif

namespace vorn::app {

void prepareLeakCheck() noexcept {
#if defined(VORN_SANITIZE)
  // The driver is unloaded when the context goes while its globals still point at live
  // blocks; mapped for good, those pointers stay visible to the checker.
  const char* const candidates[] = {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so",
                                    "/usr/lib64/dri/swrast_dri.so", "/usr/lib/dri/swrast_dri.so"};
  for (const char* path : candidates) {
    if (dlopen(path, RTLD_LAZY | RTLD_NODELETE)) return;
  }
#endif
}

}  // namespace vorn::app
