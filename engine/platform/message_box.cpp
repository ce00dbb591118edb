// Message boxes through SDL2, which needs no SDL_Init for them.
#include "platform/message_box.h"

#include <SDL.h>

namespace vorn::platform {

void showMessage(MessageKind kind, const std::string& title, const std::string& text) {
  const Uint32 flags = kind == MessageKind::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
  (void)SDL_ShowSimpleMessageBox(flags, title.c_str(), text.c_str(), nullptr);
}

}  // namespace vorn::platform
