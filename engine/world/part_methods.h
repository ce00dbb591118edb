// Script methods of PVInstance and BasePart whose bodies belong to the world classes.
#pragma once

#include "vuvu/vuvu.h"

namespace vorn {
class BasePart;
}

namespace vorn {

/// The part of argument 1 when the network-ownership API may be used on it; on a client
/// it always raises: "unexpected class", then the anchored text, then the server-only text.
BasePart& checkOwnershipPart(lua_State* L);

/// PVInstance:GetPivot() -> CFrame.
int getPivot(lua_State* L);
/// PVInstance:PivotTo(CFrame).
int pivotTo(lua_State* L);
/// BasePart:GetMass() -> number.
int getMass(lua_State* L);
/// BasePart:GetNetworkOwner(): the ownership check, which raises on a client.
int getNetworkOwner(lua_State* L);
/// BasePart:GetNetworkOwnershipAuto(): the ownership check, which raises on a client.
int getNetworkOwnershipAuto(lua_State* L);
/// BasePart:SetNetworkOwner(player): the ownership check, which raises on a client.
int setNetworkOwner(lua_State* L);
/// BasePart:SetNetworkOwnershipAuto(): the ownership check, which raises on a client.
int setNetworkOwnershipAuto(lua_State* L);
/// BasePart:CanSetNetworkOwnership() -> true, or false and the reason.
int canSetNetworkOwnership(lua_State* L);
/// BasePart:GetConnectedParts() -> the parts of its assembly in walk order.
int getConnectedParts(lua_State* L);
/// BasePart:BreakJoints(): destroys the JointInstances anywhere under the same top ancestor
/// that hold the part.
int breakJoints(lua_State* L);

/// Seat:Sit(humanoid) and VehicleSeat:Sit(humanoid).
int seatSit(lua_State* L);
/// Model:SetPrimaryPartCFrame(cframe): moves the model rigidly so that its primary part's
/// pivot lands on the CFrame.
int setPrimaryPartCFrame(lua_State* L);

}  // namespace vorn
