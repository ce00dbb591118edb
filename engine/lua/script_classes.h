// Object types of the script containers and value objects, and the argument copy that the
// bindable calls use.
#pragma once

#include <string>
#include <string_view>

#include "object/instance.h"
#include "object/value.h"
#include "vuvu/vuvu.h"

namespace vorn {

struct EnumItemDesc;

/// An object that holds script text (Script, LocalScript, ModuleScript).
class LuaSourceContainer : public Instance {
 public:
  using Instance::Instance;

  std::string source;  ///< property Source; hidden from scripts
};

/// A Script or LocalScript.
class BaseScript : public LuaSourceContainer {
 public:
  /// Enabled, RunContext Legacy, not started.
  explicit BaseScript(const ClassDescriptor& cls);

  bool enabled = true;                         ///< property Enabled
  const EnumItemDesc* runContext = nullptr;    ///< property RunContext (enum RunContext)
  bool started = false;                        ///< set once by Runtime::runScript; never copied
};

/// A ModuleScript: loaded by require.
class ModuleScript : public LuaSourceContainer {
 public:
  using LuaSourceContainer::LuaSourceContainer;
};

/// The object type of the value classes (IntValue, StringValue, ...).
class ValueBase : public Instance {
 public:
  using Instance::Instance;

  /// "Changed" carries the new value and fires for Value only; every name gets its own signal.
  void propertyChanged(std::string_view name) override;

  Value value;  ///< property Value; the factory sets the class default
};

}  // namespace vorn

namespace vorn::lua {

/// Converts the values at first..last of `from` (none when last < first) and pushes them
/// onto `to` in order; returns how many. Raises on `from` when a value cannot convert.
int copyArguments(lua_State* from, int first, int last, lua_State* to);

}  // namespace vorn::lua
