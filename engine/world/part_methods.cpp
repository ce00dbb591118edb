/*
 * Carries out the script calls that move, weigh, seat, connect and unjoin parts and models. Each
 * function checks its arguments on the Lua stack, hands the work to the pivot, assembly, character
 * or instance code, and returns how many results it pushed. Where that work can throw a
 * ScriptError, the function catches it and passes its text to raiseError, so the script sees an
 * ordinary Lua error. The network-ownership calls that can raise share one gate,
 * checkOwnershipPart.
 */
#include "world/part_methods.h"

#include "lua/bridge.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "world/characters.h"
#include "world/assemblies.h"

namespace vorn {

using namespace lua;

namespace {

template <class T>
T& checkClass(lua_State* L, int index) {
  Instance* instance = checkInstance(L, index);
  T* typed = dynamic_cast<T*>(instance);
  // luaL_argerror does not return, so the dereference below is reached only with a matching
  // object.
  if (!typed) luaL_argerror(L, index, "unexpected class");
  return *typed;
}

}  // namespace

BasePart& checkOwnershipPart(lua_State* L) {
  BasePart& part = checkClass<BasePart>(L, 1);
  if (part.anchored) {
    luaL_error(L, "Network Ownership API cannot be called on Anchored parts or parts welded to "
                  "Anchored parts");
  }
  // Having no current game counts as not being the server. The anchored test comes first, so an
  // anchored part on a client gets the anchored message.
  if (const GameContext* game = currentGame(); !game || !game->isServer) {
    luaL_error(L, "Network Ownership API can only be called from the server");
  }
  return part;
}

int getPivot(lua_State* L) {
  const PVInstance& pv = checkClass<PVInstance>(L, 1);
  pushValue(L, Value(pv.pivot()));
  return 1;
}

int pivotTo(lua_State* L) {
  PVInstance& pv = checkClass<PVInstance>(L, 1);
  const auto* target =
      static_cast<const CFrame*>(lua_touserdatatagged(L, 2, tagOf(UserdataTag::CFrame)));
  if (!target) luaL_typeerror(L, 2, "CFrame");
  // The move works on its own copy of the frame rather than on memory that Lua owns.
  const CFrame copy = *target;
  try {
    pv.pivotTo(copy);
  } catch (const ScriptError& e) {
    raiseError(L, e.what());
  }
  return 0;
}

int getMass(lua_State* L) {
  lua_pushnumber(L, physics::partMass(checkClass<BasePart>(L, 1)));
  return 1;
}

int getNetworkOwner(lua_State* L) {
  checkOwnershipPart(L);
  return 0;
}

int getNetworkOwnershipAuto(lua_State* L) {
  checkOwnershipPart(L);
  return 0;
}

int setNetworkOwner(lua_State* L) {
  checkOwnershipPart(L);
  return 0;
}

int setNetworkOwnershipAuto(lua_State* L) {
  checkOwnershipPart(L);
  return 0;
}

int canSetNetworkOwnership(lua_State* L) {
  const BasePart& part = checkClass<BasePart>(L, 1);
  // Unlike the calls gated by checkOwnershipPart, this one answers for an anchored part instead of
  // raising, and it does not ask whether it runs on the server.
  lua_pushboolean(L, !part.anchored);
  if (!part.anchored) return 1;
  lua_pushstring(L, "Cannot change the network ownership of an anchored part");
  return 2;
}

int getConnectedParts(lua_State* L) {
  BasePart& part = checkClass<BasePart>(L, 1);
  const physics::Assembly assembly = physics::assemblyOf(part);
  lua_createtable(L, static_cast<int>(assembly.parts.size()), 0);
  int i = 1;
  for (BasePart* p : assembly.parts) {
    pushInstance(L, p);
    // The part just pushed is on top, so the table is at -2; rawseti pops the part again.
    lua_rawseti(L, -2, i++);
  }
  return 1;
}

int breakJoints(lua_State* L) {
  Instance* part = checkInstance(L, 1);
  // The search starts from the topmost ancestor, because a joint may sit anywhere in the tree. The
  // cost therefore grows with the whole tree, not with the part's own joints.
  Instance* top = part;
  while (top->parent()) top = top->parent();
  // The list holds every descendant alive while joints are destroyed along the way.
  const std::vector<std::shared_ptr<Instance>> all = top->descendants();
  try {
    for (const auto& instance : all) {
      if (!instance->isA("JointInstance")) continue;
      const ClassDescriptor* cls = instance->classDescriptor();
      for (const char* end : {"Part0", "Part1"}) {
        const PropertyDescriptor* property = cls->findProperty(end);
        if (!property) continue;
        const Value value = property->getter(*instance);
        const auto* held = value.asIf<ValueKind::Instance>();
        if (held && held->get() == part) {
          instance->destroy();
          // One matching end is enough; going on could destroy a joint twice when both ends name
          // the part.
          break;
        }
      }
    }
  } catch (const ScriptError& e) {
    raiseError(L, e.what());
  }
  return 0;
}

int seatSit(lua_State* L) {
  Instance* self = checkInstance(L, 1);
  auto* seat = dynamic_cast<BasePart*>(self);
  // The C++ type is BasePart for both seat classes, so only the class name tells a seat from
  // another part.
  if (!seat || !(self->isA("Seat") || self->isA("VehicleSeat"))) {
    luaL_argerror(L, 1, "unexpected class");
  }
  auto* humanoid = dynamic_cast<Humanoid*>(checkInstance(L, 2));
  if (!humanoid) luaL_argerror(L, 2, "unexpected class");
  try {
    characters::sit(*seat, *humanoid);
  } catch (const ScriptError& e) {
    raiseError(L, e.what());
  }
  return 0;
}

int setPrimaryPartCFrame(lua_State* L) {
  auto* model = dynamic_cast<Model*>(checkInstance(L, 1));
  if (!model) luaL_argerror(L, 1, "unexpected class");
  if (!model->primaryPart) {
    raiseError(L, "Model:SetPrimaryPartCFrame() failed because no PrimaryPart has been set");
  }
  const auto* target =
      static_cast<const CFrame*>(lua_touserdatatagged(L, 2, tagOf(UserdataTag::CFrame)));
  if (!target) luaL_typeerror(L, 2, "CFrame");
  const CFrame copy = *target;
  try {
    model->pivotTo(copy);
  } catch (const ScriptError& e) {
    raiseError(L, e.what());
  }
  return 0;
}

}  // namespace vorn
