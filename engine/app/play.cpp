// Play mode, until the game path (window, renderer, runtime, connection, frame loop) lands.
#include "app/play.h"

#include "app/startup.h"

namespace vorn::app {

int play(const PlayOptions& options) {
  (void)options;
  return reportStartFailure("playing a game is not available in this build yet", 1);
}

}  // namespace vorn::app
