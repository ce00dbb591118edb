// "TestThing": a class with one property of each interesting kind and flag, a callback member
// and methods that fail in the ways engine operations do. Defined once per process, after the
// engine classes.
#pragma once

#include <memory>

#include "object/instance.h"

namespace vorn::lua::test {

/// Registers TestThing (once) and returns a new unparented one named "Thing".
std::shared_ptr<Instance> makeTestThing();

}  // namespace vorn::lua::test
