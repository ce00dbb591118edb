// Simple message boxes for the user, outside any window.
#pragma once

#include <string>

namespace vorn::platform {

/// Which icon a message box shows.
enum class MessageKind { Information, Error };

/// Shows a modal box and waits until it is closed. Without a display this does nothing: callers
/// have already written the text to the terminal.
void showMessage(MessageKind kind, const std::string& title, const std::string& text);

}  // namespace vorn::platform
