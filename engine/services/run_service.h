// Script functions of RunService, Debris, ContentProvider and ReplicatedFirst.
#pragma once

struct lua_State;

namespace vorn {

int runServiceIsServer(lua_State* L);
int runServiceIsClient(lua_State* L);
int runServiceBindToRenderStep(lua_State* L);
int runServiceUnbindFromRenderStep(lua_State* L);
/// Debris:AddItem(item, lifetime = 10): destroys the item after the lifetime, holding it weakly.
int debrisAddItem(lua_State* L);
int contentProviderPreloadAsync(lua_State* L);
int replicatedFirstIsFinishedReplicating(lua_State* L);

}  // namespace vorn
