// Script containers, folders, value objects, bindables and the remote class records (the
// network area binds their methods).
#include "lua/script_classes.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "enums/enum_registry.h"
#include "lua/bindables.h"
#include "lua/bridge.h"
#include "lua/registration.h"
#include "object/class_registry.h"

namespace vorn {

// The default run context is looked up by name, so the RunContext enum has to be registered before
// a script is made.
BaseScript::BaseScript(const ClassDescriptor& cls)
    : LuaSourceContainer(cls), runContext(enumItem("RunContext", "Legacy")) {}

void ValueBase::propertyChanged(std::string_view name) {
  // Nobody listening is the common case: build no key and copy no value.
  if (!signalDispatcher) return;
  // Changed carries the new value, so the setter stores it before it calls this method. Changes to
  // other properties, such as the name, fire just their own key.
  if (name == "Value" && hasListeners("Changed")) fire("Changed", {value});
  // The per-property key is built on the stack for ordinary names.
  constexpr std::string_view prefix = "Changed:";
  // The prefix takes 8 of the 64 bytes, so names up to 56 bytes need no allocation;
  // "Changed:Value" takes 13. A longer name goes to longKey, declared out here so that the view
  // into it outlives the branch.
  char buffer[64];
  std::string longKey;
  std::string_view key;
  if (prefix.size() + name.size() <= sizeof buffer) {
    std::memcpy(buffer, prefix.data(), prefix.size());
    std::memcpy(buffer + prefix.size(), name.data(), name.size());
    key = std::string_view(buffer, prefix.size() + name.size());
  } else {
    longKey.append(prefix).append(name);
    key = longKey;
  }
  // The per-property signal passes no arguments; a listener reads the property itself.
  if (hasListeners(key)) fire(key, {});
}

namespace {

// A factory of plain instances of `cls`, renamed when `name` is given.
std::function<std::shared_ptr<Instance>()> plainFactory(ClassDescriptor& cls,
                                                        const char* name = nullptr) {
  ClassDescriptor* self = &cls;
  // The factory keeps both pointers, not copies: the descriptor must stay at its address and the
  // name must outlive the factory, as a string literal does.
  return [self, name]() -> std::shared_ptr<Instance> {
    std::shared_ptr<Instance> made = makeInstance(*self);
    if (name) made->setName(name);
    return made;
  };
}

// Defines one value class. The classes share ValueBase as their C++ type and differ in the
// property kind and the starting value held by the factory.
ClassDescriptor& valueClass(const char* className, PropKind kind, Value defaultValue) {
  ClassDescriptor& cls = defineClass(className, "ValueBase");
  ClassDescriptor* self = &cls;
  cls.factory = [self, defaultValue]() -> std::shared_ptr<Instance> {
    auto made = std::make_shared<ValueBase>(*self);
    made->setName("Value");
    // Written straight to the field, past the setter, so giving a new object its default announces
    // no change.
    made->value = defaultValue;
    return made;
  };
  // Added with a null setter, which is filled in below because the setter needs the address of the
  // descriptor that this call returns.
  PropertyDescriptor* desc = &cls.addProperty(
      "Value", kind,
      [](const Instance& instance) -> Value {
        const auto* owner = detail::asOwner<ValueBase>(instance);
        return owner ? owner->value : Value();
      },
      nullptr);
  // An object property alone may be set to nothing; the other kinds need a value.
  desc->nullable = kind == PropKind::Object;
  desc->setter = [desc](Instance& instance, const Value& v) {
    // A wrong kind from engine code is refused before anything changes.
    desc->check(v);
    auto* owner = detail::asOwner<ValueBase>(instance);
    if (!owner) detail::throwNotMemberOwner(*desc, instance);
    // Setting an equal value announces nothing: with 5 stored, writing 5 returns here, while
    // writing 6 stores it and fires Changed with 6.
    if (owner->value == v) return;
    owner->value = v;
    instance.propertyChanged("Value");
  };
  desc->copied = true;
  return cls;
}

void remoteEventClass(const char* className) {
  ClassDescriptor& cls = defineClass(className, "Instance");
  cls.factory = plainFactory(cls);
  // The remote methods are declared here, in their place, and bound by the network area.
  cls.addMethod("FireServer", nullptr);
  cls.addMethod("FireClient", nullptr);
  cls.addMethod("FireAllClients", nullptr);
  cls.addEvent("OnServerEvent");
  cls.addEvent("OnClientEvent");
}

}  // namespace

// Bases are defined ahead of the classes that name them. The enum registry must already hold
// RunContext, which is looked up on the way.
void registerScriptClasses() {
  ClassDescriptor& container = defineClass("LuaSourceContainer", "Instance");
  define::field(container, "Source", &LuaSourceContainer::source, PropKind::String).scriptable =
      false;

  ClassDescriptor& baseScript = defineClass("BaseScript", "LuaSourceContainer");
  define::field(baseScript, "Enabled", &BaseScript::enabled, PropKind::Bool);
  // Disabled has no storage of its own: reads negate the enabled field and writes go through the
  // setter of Enabled.
  PropertyDescriptor* disabled = &baseScript.addProperty(
      "Disabled", PropKind::Bool,
      [](const Instance& instance) -> Value {
        const auto* owner = detail::asOwner<BaseScript>(instance);
        return Value(owner ? !owner->enabled : false);
      },
      nullptr);
  disabled->setter = [disabled](Instance& instance, const Value& v) {
    disabled->check(v);
    // Reported under Enabled: Disabled is only its inverse.
    const PropertyDescriptor* enabled = instance.classDescriptor()->findProperty("Enabled");
    // A missing Enabled setter is reported against Disabled, the property the caller wrote.
    if (!enabled || !enabled->setter) detail::throwNotMemberOwner(*disabled, instance);
    // Disabled = true becomes Enabled = false. The kind was checked above, so reading v as a
    // boolean holds here.
    enabled->setter(instance, Value(!v.as<ValueKind::Boolean>()));
  };
  disabled->copied = false;
  disabled->deprecated = true;
  define::field(baseScript, "RunContext", &BaseScript::runContext, PropKind::Enum).enumType =
      findEnum("RunContext");

  define::cls<BaseScript>("Script", "BaseScript", true);
  // LocalScript has Script as its base, so it also inherits what is defined for Script and
  // BaseScript.
  define::cls<BaseScript>("LocalScript", "Script", true);
  define::cls<ModuleScript>("ModuleScript", "LuaSourceContainer", true);

  for (const char* name : {"Folder", "Configuration"}) {
    ClassDescriptor& cls = defineClass(name, "Instance");
    cls.factory = plainFactory(cls);
  }

  // The shared base gets no factory here; the classes below each get their own from valueClass.
  defineClass("ValueBase", "Instance");
  // IntValue starts from a double just as NumberValue does; the property kind is what tells them
  // apart.
  valueClass("IntValue", PropKind::Int, Value(0.0));
  valueClass("NumberValue", PropKind::Number, Value(0.0));
  valueClass("StringValue", PropKind::String, Value(std::string()));
  valueClass("BoolValue", PropKind::Bool, Value(false));
  // An empty Value is the default, which fits the one kind that valueClass marks nullable.
  valueClass("ObjectValue", PropKind::Object, Value());
  valueClass("Vector3Value", PropKind::Vector3, Value(Vector3{}));
  valueClass("CFrameValue", PropKind::CFrame, Value(CFrame{}));
  valueClass("Color3Value", PropKind::Color3, Value(Color3{}));
  valueClass("BrickColorValue", PropKind::BrickColor, Value(BrickColor{194}));

  ClassDescriptor& event = defineClass("BindableEvent", "Instance");
  // New instances are named "Event", not after their class; BindableFunction below likewise starts
  // as "Function".
  event.factory = plainFactory(event, "Event");
  event.addMethod("Fire", lua::bindableFire);
  event.addEvent("Event");
  ClassDescriptor& function = defineClass("BindableFunction", "Instance");
  function.factory = plainFactory(function, "Function");
  function.addMethod("Invoke", lua::bindableInvoke);
  function.addCallback("OnInvoke");

  // Both remote event classes get the same members from one helper, so a change there reaches
  // both.
  remoteEventClass("RemoteEvent");
  remoteEventClass("UnreliableRemoteEvent");
  ClassDescriptor& remoteFunction = defineClass("RemoteFunction", "Instance");
  remoteFunction.factory = plainFactory(remoteFunction);
  // Null here as in remoteEventClass: the method holds its place until the network area binds it.
  remoteFunction.addMethod("InvokeServer", nullptr);
  remoteFunction.addMethod("InvokeClient", nullptr);
  remoteFunction.addCallback("OnServerInvoke");
  remoteFunction.addCallback("OnClientInvoke");
}

}  // namespace vorn
