// Script bindings of the value types: registration, method tables and the helpers that
// other areas use to make and read value-type userdata.
#pragma once

#include <string_view>
#include <unordered_map>

#include "datatypes/query_types.h"
#include "object/math.h"
#include "vuvu/vuvu.h"

namespace vorn {

struct EnumItemDesc;

/// Outward unit vector of a NormalId item ("Top", "Bottom", "Back", "Front", "Right",
/// anything else is "Left").
Vector3 normalIdVector(const EnumItemDesc& item) noexcept;

}  // namespace vorn

namespace vorn::lua {

/// Installs every script value type into the main state: metatables of tags 4 to 18,
/// 22 to 26 and 28 to 30 and the global constructor tables.
void registerDataTypes(lua_State* L);

/// Member name to C function of one userdata tag (0 to 30); filled at registration.
std::unordered_map<std::string_view, lua_CFunction>& methodTable(int tag);

/// Vector3 (tag 5).
void registerVector3(lua_State* L);
/// Vector2 (tag 4).
void registerVector2(lua_State* L);
/// Vector3int16 (tag 6).
void registerVector3int16(lua_State* L);
/// CFrame (tag 7).
void registerCFrame(lua_State* L);
/// Color3 (tag 8).
void registerColor3(lua_State* L);
/// UDim, UDim2 and Rect (tags 9 to 11).
void registerUDimTypes(lua_State* L);
/// NumberRange, the sequences and their keypoints (tags 12 to 16).
void registerSequenceTypes(lua_State* L);
/// PhysicalProperties, then BrickColor (tags 17 and 18).
void registerBrickColor(lua_State* L);
/// RaycastParams, OverlapParams and RaycastResult (tags 28 to 30).
void registerQueryTypes(lua_State* L);
/// The query types, then Ray, Region3 and TweenInfo (tags 22 to 24).
void registerRayTypes(lua_State* L);
/// Random (tag 25).
void registerRandom(lua_State* L);
/// DateTime (tag 26).
void registerDateTime(lua_State* L);

/// Pushes a Vector3 property of v ("X"/"x", ..., "Magnitude", "Unit"); false for other keys.
bool pushVector3Property(lua_State* L, const Vector3& v, std::string_view key);
/// Pushes a Vector2 property of v; false for other keys.
bool pushVector2Property(lua_State* L, const Vector2& v, std::string_view key);
/// Pushes a CFrame property of cf; false for other keys.
bool pushCFrameProperty(lua_State* L, const CFrame& cf, std::string_view key);

/// The Vector3 at index, or the argument error naming "Vector3".
const Vector3& checkVector3(lua_State* L, int index);
/// Pushes a new Vector3 userdata.
void pushVector3(lua_State* L, const Vector3& v);
/// Pushes a new CFrame userdata.
void pushCFrame(lua_State* L, const CFrame& cf);

/// Destructor of NumberSequence payloads.
void destroyNumberSequence(lua_State* L, void* payload);
/// Destructor of ColorSequence payloads.
void destroyColorSequence(lua_State* L, void* payload);
/// Destructor of RaycastParams and OverlapParams payloads.
void destroyQueryParams(lua_State* L, void* payload);
/// Destructor of RaycastResult payloads.
void destroyRaycastResult(lua_State* L, void* payload);

/// Moves params into a new RaycastParams userdata; params is left empty.
void pushRaycastParams(lua_State* L, QueryParams&& params);
/// Moves params into a new OverlapParams userdata; params is left empty.
void pushOverlapParams(lua_State* L, QueryParams&& params);
/// Appends the Instance at index, or the Instances of the table at index, to the filter.
void addToFilter(lua_State* L, QueryParams& params, int index);

/// The filter of a RaycastParams at index; none or nil gives the defaults, anything else the
/// argument error naming "RaycastParams".
QueryFilter readRaycastParams(lua_State* L, int index);
/// The same for OverlapParams.
QueryFilter readOverlapParams(lua_State* L, int index);
/// A filter of `filterType` listing the Instance at index, or the Instances among a table's
/// array elements; any other value lists nothing.
QueryFilter readInstanceFilter(lua_State* L, int index, uint8_t filterType);

}  // namespace vorn::lua
