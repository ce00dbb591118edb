// CollectionService: tag methods, tagged-instance queries and the per-tag signals.
#include "services/collection_service.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lua/bridge.h"
#include "lua/signals.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "services/services.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

// Cuts the string at its first zero byte, so the bytes a, zero, b give the tag "a".
std::string checkTag(lua_State* L, int index) {
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  return std::string(s, ::strnlen(s, len));
}

// Pre-order walk without copying the tree: the data model owns every node while it runs,
// and nothing here runs a script.
template <class Visit>
void walkDescendants(const Instance& root, Visit&& visit) {
  // The root itself is not visited, and a parent comes before its children. The loop runs over the
  // live child list, so visit must not add or remove children.
  for (const auto& child : root.children()) {
    visit(*child);
    walkDescendants(*child, visit);
  }
}

// luaL_error does not return, so callers can dereference the result without a null test.
Instance* dataModelOf(lua_State* L) {
  DataModel* game = currentDataModel();
  if (!game) luaL_error(L, "the script runtime is not running");
  return game;
}

void pushStrings(lua_State* L, const std::vector<std::string>& list) {
  lua_createtable(L, static_cast<int>(list.size()), 0);
  int n = 0;
  for (const std::string& s : list) {
    lua_pushlstring(L, s.data(), s.size());
    // Storing pops the string, which leaves the table on top for the next round; ++n starts the
    // array at 1.
    lua_rawseti(L, -2, ++n);
  }
}

}  // namespace

// In a method call the service is argument 1, so the instance is at 2 and the tag at 3.
int collectionAddTag(lua_State* L) {
  Instance* instance = lua::checkInstance(L, 2);
  instance->addTag(checkTag(L, 3));
  return 0;
}

int collectionRemoveTag(lua_State* L) {
  Instance* instance = lua::checkInstance(L, 2);
  instance->removeTag(checkTag(L, 3));
  return 0;
}

int collectionHasTag(lua_State* L) {
  Instance* instance = lua::checkInstance(L, 2);
  lua_pushboolean(L, instance->hasTag(checkTag(L, 3)));
  return 1;
}

int collectionGetTags(lua_State* L) {
  pushStrings(L, lua::checkInstance(L, 2)->tags());
  return 1;
}

int collectionGetTagged(lua_State* L) {
  lua::checkInstance(L, 1);
  const std::string tag = checkTag(L, 2);
  std::vector<Instance*> found;
  walkDescendants(*dataModelOf(L), [&](Instance& i) {
    if (i.hasTag(tag)) found.push_back(&i);
  });
  // The walk holds plain pointers; take owners before the pushes may run the collector.
  std::vector<std::shared_ptr<Instance>> owned;
  owned.reserve(found.size());
  for (Instance* i : found) owned.push_back(i->shared_from_this());
  lua_createtable(L, static_cast<int>(owned.size()), 0);
  int n = 0;
  for (const auto& i : owned) {
    lua::pushInstance(L, i.get());
    lua_rawseti(L, -2, ++n);
  }
  return 1;
}

// Lists each distinct tag once, in the order the walk first meets it. The search is linear, so the
// cost grows with the number of distinct tags.
int collectionGetAllTags(lua_State* L) {
  lua::checkInstance(L, 1);
  std::vector<std::string> all;
  walkDescendants(*dataModelOf(L), [&](Instance& i) {
    for (const std::string& tag : i.tags()) {
      if (std::find(all.begin(), all.end(), tag) == all.end()) all.push_back(tag);
    }
  });
  pushStrings(L, all);
  return 1;
}

// The tag is part of the signal's name: "Door" gives "TagAdded:Door" on the service, which keeps
// listeners of different tags apart.
int collectionGetInstanceAddedSignal(lua_State* L) {
  Instance* self = lua::checkInstance(L, 1);
  lua::pushSignal(L, self, "TagAdded:" + checkTag(L, 2));
  return 1;
}

int collectionGetInstanceRemovedSignal(lua_State* L) {
  Instance* self = lua::checkInstance(L, 1);
  lua::pushSignal(L, self, "TagRemoved:" + checkTag(L, 2));
  return 1;
}

}  // namespace vorn
