// Registration of the input classes.
#pragma once

namespace vorn {
struct EnumItemDesc;
}

namespace vorn::input {

/// Registers UserInputService, ContextActionService and the input object classes.
void registerClasses();

/// Records a key (an item of enum KeyCode) as held or released.
void setKeyHeld(const EnumItemDesc* key, bool held);
/// Records mouse button 1, 2 or 3 as held or released; other numbers are ignored.
void setMouseButtonHeld(int button, bool held);
/// Releases every key and button (focus lost).
void releaseAll();

}  // namespace vorn::input
