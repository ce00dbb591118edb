/*
 * Registers the data store and page classes and supplies the functions behind their script
 * methods. Store getters and store methods check the receiver, the getters also their names, and
 * then end in the same refusal error, so none of them returns to the script. Page objects carry
 * working logic instead: pageIndex is the shared cursor that getCurrentPage reads,
 * advanceToNextPage moves and the IsFinished property is derived from.
 */
#include "services/data_stores.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "lua/bridge.h"
#include "object/class_registry.h"
#include "object/instance.h"
#include "services/stored_helpers.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

/// What GlobalDataStore, DataStore and OrderedDataStore make: the store methods demand it.
class DataStoreObject final : public Instance {
 public:
  using Instance::Instance;
  ~DataStoreObject() override = default;
};

/// What DataStorePages makes; nothing on a client gives it pages.
class DataStorePagesObject final : public Instance {
 public:
  struct Entry {
    std::string key;
    double value = 0;
  };

  using Instance::Instance;
  ~DataStorePagesObject() override = default;

  // Outer index is the page, inner index the entry's place on it; getCurrentPage keeps that order.
  std::vector<std::vector<Entry>> pages;
  // Zero-based, and may point at nothing: with no pages it is still 0, so readers compare it with
  // pages.size() first.
  uint64_t pageIndex = 0;

  // Adds to the index instead of subtracting from the size, since an unsigned 0 - 1 would wrap.
  // With no pages 1 < 0 fails, so it is finished; with three pages, index 1 is unfinished and
  // index 2 finished.
  bool isFinished() const noexcept { return !(pageIndex + 1 < pages.size()); }
};

constexpr const char* kClientRefusal = "DataStore can't be accessed from client";

// The last step of the three DataStoreService getters. A client never holds stores.
[[noreturn]] void getDataStoreObject(lua_State* L) {
  luaL_error(L, "%s", kClientRefusal);
}

// Opens every store method: the receiver must be a store; then a client refuses.
[[noreturn]] void checkDataStore(lua_State* L) {
  // Tested before the refusal, so a call on another class of object reports its receiver and not
  // the client rule.
  if (!dynamic_cast<DataStoreObject*>(lua::checkInstance(L, 1))) {
    luaL_argerror(L, 1, "unexpected class");
  }
  luaL_error(L, "%s", kClientRefusal);
}

DataStorePagesObject& checkPages(lua_State* L) {
  auto* pages = dynamic_cast<DataStorePagesObject*>(lua::checkInstance(L, 1));
  if (!pages) luaL_argerror(L, 1, "unexpected class");
  return *pages;
}

// GetDataStore and GetOrderedDataStore.
int getDataStore(lua_State* L) {
  lua::checkInstance(L, 1);
  size_t length = 0;
  luaL_checklstring(L, 2, &length);
  // The length is in bytes, so a name of two-byte UTF-8 characters reaches the limit at 25 of
  // them.
  if (length < 1 || length > 50) luaL_error(L, "DataStore name must be 1 to 50 characters");
  if (!lua_isnoneornil(L, 3)) luaL_checklstring(L, 3, nullptr);  // the scope: any length
  getDataStoreObject(L);
}

int getGlobalDataStore(lua_State* L) {
  lua::checkInstance(L, 1);
  getDataStoreObject(L);
}

// The request type argument is not read; the answer is the same for each type.
int getRequestBudget(lua_State* L) {
  lua::checkInstance(L, 1);
  lua_pushnumber(L, 600);
  return 1;
}

int storeMethod(lua_State* L) {
  checkDataStore(L);
}

int advanceToNextPage(lua_State* L) {
  DataStorePagesObject& pages = checkPages(L);
  const uint64_t next = pages.pageIndex + 1;
  // luaL_error does not return, so a failed advance leaves the cursor on the last page.
  if (!(next < pages.pages.size())) luaL_error(L, "No pages to advance to");
  pages.pageIndex = next;
  // Announced after the cursor has moved, so that a listener reading IsFinished gets the new
  // page's answer.
  pages.propertyChanged("IsFinished");
  return 0;
}

int getCurrentPage(lua_State* L) {
  DataStorePagesObject& pages = checkPages(L);
  if (!(pages.pageIndex < pages.pages.size())) {
    lua_createtable(L, 0, 0);  // no current page: an empty one, never one past the end
    return 1;
  }
  const std::vector<DataStorePagesObject::Entry>& page = pages.pages[pages.pageIndex];
  // The count only presizes the table; it is capped first because a size_t above INT32_MAX would
  // not fit the int parameter.
  lua_createtable(L, static_cast<int>(std::min<std::size_t>(page.size(), INT32_MAX)), 0);
  int index = 0;
  for (const DataStorePagesObject::Entry& entry : page) {
    lua_createtable(L, 0, 2);
    lua_pushlstring(L, entry.key.data(), entry.key.size());
    lua_setfield(L, -2, "key");
    lua_pushnumber(L, entry.value);
    lua_setfield(L, -2, "value");
    // Each setfield popped its value, so the entry table is on top and the page table below it.
    // Incrementing first makes the script array start at 1.
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

}  // namespace

void defineDataStoreClasses() {
  addMethods(define::service("DataStoreService"),
             {{"GetDataStore", getDataStore},
              {"GetOrderedDataStore", getDataStore},
              {"GetGlobalDataStore", getGlobalDataStore},
              {"GetRequestBudgetForRequestType", getRequestBudget}});

  addMethods(define::cls<DataStoreObject>("GlobalDataStore", "Instance", true),
             {"GetAsync", "SetAsync", "UpdateAsync", "RemoveAsync", "IncrementAsync"}, storeMethod);
  // Both store subclasses use the C++ type of GlobalDataStore, so the one cast in checkDataStore
  // accepts all three.
  define::cls<DataStoreObject>("DataStore", "GlobalDataStore", true);
  define::cls<DataStoreObject>("OrderedDataStore", "GlobalDataStore", true)
      .addMethod("GetSortedAsync", storeMethod);

  ClassDescriptor& keyInfo = define::cls<Instance>("DataStoreKeyInfo", "Instance", true);
  define::readOnly(define::stored(keyInfo, "CreatedTime", PropKind::Number, Value(0.0)));
  define::readOnly(define::stored(keyInfo, "UpdatedTime", PropKind::Number, Value(0.0)));
  define::readOnly(storedString(keyInfo, "Version", ""));
  addMethods(keyInfo, {"GetUserIds", "GetMetadata"}, lua::returnEmptyTable);

  ClassDescriptor& pages = defineClass("Pages", "Instance");
  pages.addProperty(
      "IsFinished", PropKind::Bool,
      [](const Instance& instance) -> Value {
        const auto* object = dynamic_cast<const DataStorePagesObject*>(&instance);
        // An instance that is not a DataStorePagesObject has no pages to offer and counts as
        // finished.
        return Value(!object || object->isFinished());
      },
      nullptr);
  addMethods(pages, {{"GetCurrentPage", getCurrentPage},
                     {"AdvanceToNextPageAsync", advanceToNextPage}});
  define::cls<DataStorePagesObject>("DataStorePages", "Pages", true);
}

}  // namespace vorn
