// Registration of the input classes.
#pragma once

namespace vorn {
struct ClassDescriptor;
struct EnumItemDesc;
}

namespace vorn::input {

/// Adds the input-state methods to UserInputService's class and defines InputObject.
void registerClasses(ClassDescriptor& userInputService);

/// Records a key (an item of enum KeyCode) as held or released.
void setKeyHeld(const EnumItemDesc* key, bool held);
/// Records mouse button 1, 2 or 3 as held or released; other numbers are ignored.
void setMouseButtonHeld(int button, bool held);
/// Releases every key and button (focus lost).
void releaseAll();

}  // namespace vorn::input
