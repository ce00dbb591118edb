/*
 * Builds one class descriptor through the registration calls and makes instances from its factory.
 * The first request registers the engine classes, adds the members and finalizes, in that order;
 * later requests reuse the same descriptor through a function-local static, so the definition runs
 * once per process.
 */
#include "lua/support/test_class.h"

#include <stdexcept>

#include "lua/registration.h"
#include "vuvu/vuvu.h"

namespace vorn::lua::test {

namespace {

// The two failing methods throw different exception types, so a ScriptError and an ordinary
// std::runtime_error can be checked separately at the script boundary.
int failScript(lua_State*) { throw ScriptError("engine says no"); }
int failPlain(lua_State*) { throw std::runtime_error("plain failure"); }

ClassDescriptor& testClass() {
  static ClassDescriptor& cls = [&]() -> ClassDescriptor& {
    registerAllClasses();
    ClassDescriptor& c = defineClass("TestThing", "Instance");
    ClassDescriptor* self = &c;
    // The factory copies a pointer to the descriptor, so the descriptor must keep its address for
    // as long as instances are made from it.
    c.factory = [self] { return makeInstance(*self); };
    define::stored(c, "Hidden", PropKind::String, Value("")).scriptable = false;
    define::stored(c, "Locked", PropKind::Number, Value(0.0)).scriptWritable = false;
    define::readOnly(define::stored(c, "ReadOnly", PropKind::Number, Value(0.0)));
    define::stored(c, "Count", PropKind::Int, Value(0.0));
    define::stored(c, "Ratio", PropKind::Float, Value(0.0));
    define::stored(c, "Amount", PropKind::Number, Value(0.0));
    define::stored(c, "Label", PropKind::String, Value(""));
    define::stored(c, "Flag", PropKind::Bool, Value(false));
    define::stored(c, "Spot", PropKind::Vector3, Value(Vector3{}));
    define::storedObject(c, "Target", "Model");
    define::storedObject(c, "Anything", "");
    define::stored(c, "Physics", PropKind::PhysicalProperties, Value(PhysicalProperties{}));
    define::stored(c, "MaybePhysics", PropKind::PhysicalProperties, Value(PhysicalProperties{}))
        .nullable = true;
    define::storedEnum(c, "Mode", "CameraType", "Fixed");
    c.addCallback("OnInvoke");
    c.addMethod("Fail", failScript);
    c.addMethod("Throw", failPlain);
    c.addEvent("Fired");
    finalizeClasses();
    return c;
  }();
  return cls;
}

}  // namespace

std::shared_ptr<Instance> makeTestThing() {
  std::shared_ptr<Instance> thing = testClass().factory();
  thing->setName("Thing");
  return thing;
}

}  // namespace vorn::lua::test
