// Script functions of CollectionService.
#pragma once

struct lua_State;

namespace vorn {

int collectionAddTag(lua_State* L);
int collectionRemoveTag(lua_State* L);
int collectionHasTag(lua_State* L);
int collectionGetTags(lua_State* L);
// Pushes one array in tree order, parents before their children; the data model itself is not in
// it.
int collectionGetTagged(lua_State* L);
int collectionGetAllTags(lua_State* L);
int collectionGetInstanceAddedSignal(lua_State* L);
int collectionGetInstanceRemovedSignal(lua_State* L);

}  // namespace vorn
