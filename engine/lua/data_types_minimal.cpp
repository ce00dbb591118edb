// Stand-in for the script value types until they are written: each tag gets its locked
// metatable with its "__type", and the keypoint lists their destructors, so that values the
// bridge pushes are typed and freed. Replaced wholesale by the value-type area.
#include <new>

#include "lua/bridge.h"
#include "lua/data_types.h"
#include "object/math.h"

namespace vorn::lua {

namespace {

template <class T>
void destroyPayload(lua_State*, void* payload) {
  static_cast<T*>(payload)->~T();
}

}  // namespace

void registerDataTypes(lua_State* L) {
  struct Entry {
    UserdataTag tag;
    const char* name;
    lua_Destructor destructor;
  };
  const Entry entries[] = {
      {UserdataTag::Vector2, "Vector2", nullptr},
      {UserdataTag::Vector3, "Vector3", nullptr},
      {UserdataTag::Vector3int16, "Vector3int16", nullptr},
      {UserdataTag::CFrame, "CFrame", nullptr},
      {UserdataTag::Color3, "Color3", nullptr},
      {UserdataTag::UDim, "UDim", nullptr},
      {UserdataTag::UDim2, "UDim2", nullptr},
      {UserdataTag::Rect, "Rect", nullptr},
      {UserdataTag::NumberRange, "NumberRange", nullptr},
      {UserdataTag::NumberSequence, "NumberSequence", destroyPayload<NumberSequence>},
      {UserdataTag::ColorSequence, "ColorSequence", destroyPayload<ColorSequence>},
      {UserdataTag::PhysicalProperties, "PhysicalProperties", nullptr},
      {UserdataTag::BrickColor, "BrickColor", nullptr},
  };
  for (const Entry& e : entries) {
    lua_createtable(L, 0, 2);
    lua_pushstring(L, e.name);
    lua_setfield(L, -2, "__type");
    lua_pushstring(L, "The metatable is locked");
    lua_setfield(L, -2, "__metatable");
    installUserdataType(L, tagOf(e.tag), e.destructor);
  }
}

}  // namespace vorn::lua
