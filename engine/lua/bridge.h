// The script value bridge: userdata tags, the one script object per instance and enum item,
// Value <-> script value conversion, property assignment conversion and ScriptRef.
//
// Every operation takes the lua_State* of the thread whose stack it works on. Operations
// that raise throw a Vuvu error and do not return.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "object/class_registry.h"
#include "object/value.h"
#include "object/value_table.h"
#include "lua/userdata_tags.h"
#include "vuvu/vuvu.h"

namespace vorn {
class Instance;
struct EnumDesc;
struct EnumItemDesc;
}  // namespace vorn

namespace vorn::lua {

/// Payload of a tag-1 userdata.
struct InstanceUserdata {
  std::shared_ptr<Instance> instance;
};

/// Keeps one script value alive for the engine through a registry reference.
///
/// Held through std::shared_ptr, never copied. Destroying it after its Vuvu state was
/// closed (closeState) is a no-op.
class ScriptRef final : public ScriptHandle {
 public:
  /// A reference to the value at `index` (which stays on the stack); nil gives the empty one.
  ScriptRef(lua_State* L, int index);
  ~ScriptRef() override;
  ScriptRef(const ScriptRef&) = delete;
  ScriptRef& operator=(const ScriptRef&) = delete;

  /// Pushes the referenced value onto `L` (nil for the empty reference or a closed state).
  void push(lua_State* L) const;
  /// The main thread of the owning state.
  lua_State* mainThread() const noexcept { return main_; }
  /// The registry reference (0 for nil).
  int ref() const noexcept { return ref_; }

 private:
  lua_State* main_;
  int ref_;
};

/// Registers a freshly made main state as live (references into it are honoured).
void markStateOpen(lua_State* main) noexcept;
/// Marks the state dead, then closes it; later reference releases are no-ops.
void closeState(lua_State* main) noexcept;
/// Whether `main` is a live state registered with markStateOpen.
bool stateIsOpen(lua_State* main) noexcept;

/// Pops the table on top: the metatable of later userdata of `tag`; a non-null destructor
/// runs with the payload when such a userdata is collected.
void installUserdataType(lua_State* L, int tag, lua_Destructor destructor);

/// Pushes the instance's one script object; nil for null.
void pushInstance(lua_State* L, Instance* instance);
/// The instance at `index`; anything else raises the argument error naming "Instance".
Instance* checkInstance(lua_State* L, int index);
/// Null for an absent or nil argument, otherwise as checkInstance.
Instance* optInstance(lua_State* L, int index);
/// The instance of a tag-1 userdata, else null; never raises.
Instance* toInstance(lua_State* L, int index) noexcept;

// Script functions for members that answer with a constant. They read no argument, so any
// receiver (or none) works the same.

/// No results.
int returnNothing(lua_State* L);
/// true.
int returnTrue(lua_State* L);
/// false.
int returnFalse(lua_State* L);
/// nil.
int returnNil(lua_State* L);
/// A new empty table.
int returnEmptyTable(lua_State* L);
/// No results, once argument 1 is an Instance (else the argument error naming "Instance").
int checkInstanceOnly(lua_State* L);

/// Pushes the item's one script object; nil for null.
void pushEnumItem(lua_State* L, const EnumItemDesc* item);
/// An item of `enumType` from an EnumItem, a number (its value) or a string (its name).
const EnumItemDesc* checkEnumItem(lua_State* L, int index, const EnumDesc& enumType);
/// The item of a tag-19 userdata, else null; never raises.
const EnumItemDesc* toEnumItem(lua_State* L, int index) noexcept;

/// Pushes exactly one script value.
void pushValue(lua_State* L, const Value& value);
/// Pushes the values in order and returns their count.
int pushValues(lua_State* L, const std::vector<Value>& values);
/// Converts any script value; unknown kinds travel as a Function value holding a ScriptRef.
Value toValue(lua_State* L, int index);
/// Converts a script table (bounded in depth and total size).
Value toValueTable(lua_State* L, int index, int depth);

/// The value at `index` converted for an assignment to `property`, or raises.
Value checkPropertyValue(lua_State* L, int index, const PropertyDescriptor& property);
/// Raises "Unable to assign property %s. %s expected, got %s".
[[noreturn]] void propertyTypeError(lua_State* L, int index, const PropertyDescriptor& property,
                                    const char* expected);
/// Raises `message` unchanged (with the calling line's position).
[[noreturn]] void raiseError(lua_State* L, const std::string& message);
/// "__type" of the value's metatable when it reads as a string, else Vuvu's type name.
const char* typeName(lua_State* L, int index);

/// Pushes `function` (when not null) and then `values` (when not null) onto `thread`; values
/// whose conversion can fail (tables, long lists) are converted under a protected call on
/// `main`, so that a conversion error never escapes into engine code. On failure nothing is pushed, `error` holds the text and the result
/// is false. `count` receives the number of values pushed after the function.
bool pushProtected(lua_State* main, lua_State* thread, const ScriptRef* function,
                   const std::vector<Value>* values, int& count, std::string& error);

/// Double to int32 for lookups: truncates toward zero; false for NaN and out-of-range values.
bool toInt32Exact(double d, int32_t& out) noexcept;

}  // namespace vorn::lua
