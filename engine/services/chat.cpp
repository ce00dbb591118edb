/*
 * Script functions for text channels and chat callbacks, working on the Lua stack. Adding a user
 * or showing a system message builds local instances, and messages are announced by firing
 * signals. Callbacks sit in the target's callback table, where registering and invoking find each
 * other through callbackKey.
 */
#include "services/chat.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "enums/enum_registry.h"
#include "lua/bridge.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "vuvu/vuvu.h"

namespace vorn {

namespace {

constexpr std::string_view kCallbackPrefix = "ChatCallback:";

// With no current game this answers false, so such a runtime counts as a client.
bool isServerRuntime() {
  const GameContext* game = currentGame();
  return game && game->isServer;
}

std::string callbackKey(const EnumItemDesc& type) {
  std::string key;
  key.reserve(kCallbackPrefix.size() + type.name.size());
  key.append(kCallbackPrefix).append(type.name);
  return key;
}

// Builds an instance of a class of this area; the class table guarantees the factory.
std::shared_ptr<Instance> makeOf(const char* className) {
  return findClass(className)->factory();
}

}  // namespace

const EnumItemDesc* checkChatCallbackType(lua_State* L) {
  // Looked up once, on the first call; comparing enumType with it refuses items of other enums,
  // even same-named ones.
  static const EnumDesc* const type = findEnum("ChatCallbackType");
  const EnumItemDesc* item = lua::toEnumItem(L, 2);
  if (!item || item->enumType != type) luaL_argerror(L, 2, "Enum.ChatCallbackType expected");
  return item;
}

int textChannelAddUserAsync(lua_State* L) {
  Instance* channel = lua::checkInstance(L, 1);
  const Value userId(luaL_checknumber(L, 2));
  for (const std::shared_ptr<Instance>& child : channel->children()) {
    if (!child->isA("TextSource")) continue;
    const PropertyDescriptor* p = child->classDescriptor()->findProperty("UserId");
    // An id already present gives back its TextSource and false; a newly made one comes with true.
    if (p && p->getter && p->getter(*child) == userId) {
      lua::pushInstance(L, child.get());
      lua_pushboolean(L, false);
      return 2;
    }
  }
  std::shared_ptr<Instance> source = makeOf("TextSource");
  // Stored as given: a script's assignment would truncate the Int.
  source->storeValue(source->classDescriptor()->findProperty("UserId"), userId);
  try {
    source->setParent(channel);
  } catch (const ScriptError& e) {
    lua::raiseError(L, e.what());
  }
  lua::pushInstance(L, source.get());
  lua_pushboolean(L, true);
  return 2;
}

int textChannelDisplaySystemMessage(lua_State* L) {
  Instance* channel = lua::checkInstance(L, 1);
  size_t length = 0;
  const char* text = luaL_checklstring(L, 2, &length);
  std::shared_ptr<Instance> message = makeOf("TextChatMessage");
  const ClassDescriptor& cls = *message->classDescriptor();
  // Straight into the stored values: a new message announces no property changes.
  message->storeValue(cls.findProperty("Text"), Value(std::string(text, ::strnlen(text, length))));
  message->storeValue(cls.findProperty("TextChannel"), Value(channel->shared_from_this()));
  // The service's signal fires before the channel's; without a data model or service only the
  // channel's fires.
  if (DataModel* game = currentDataModel()) {
    if (Instance* service = game->findFirstChildOfClass("TextChatService")) {
      service->fire("MessageReceived", {Value(message)});
    }
  }
  channel->fire("MessageReceived", {Value(message)});
  lua::pushInstance(L, message.get());
  return 1;
}

int textChannelSendAsync(lua_State* L) {
  luaL_error(L, "chat messages cannot be sent in vorn yet");
}

int chatRegisterChatCallback(lua_State* L) {
  Instance* target = lua::checkInstance(L, 1);
  const EnumItemDesc* type = checkChatCallbackType(L);
  luaL_checktype(L, 3, LUA_TFUNCTION);
  // The first 8 characters pick the side: names starting with OnServer need the server, all others
  // the client.
  const bool serverType = type->name.compare(0, 8, "OnServer") == 0;
  if (serverType != isServerRuntime()) {
    luaL_error(L, "%s can only be registered on the %s", type->name.c_str(),
               serverType ? "server" : "client");
  }
  // Registering the same type again on this target replaces the earlier function.
  target->callbackFunctions()[callbackKey(*type)] = std::make_shared<lua::ScriptRef>(L, 3);
  return 0;
}

int chatInvokeChatCallback(lua_State* L) {
  Instance* target = lua::checkInstance(L, 1);
  const EnumItemDesc* type = checkChatCallbackType(L);
  const std::shared_ptr<lua::ScriptRef>* found = target->findCallbackFunction(callbackKey(*type));
  // A type with no callback gives no results, not an error.
  if (!found || !*found) return 0;
  const std::shared_ptr<lua::ScriptRef> callback = *found;  // kept while it runs
  // Target and type hold slots 1 and 2, so two arguments make the top 4. The callback goes in at
  // 3, moving them to 4 and 5. The call replaces all three with its results: three results leave
  // the top at 5 and return 3.
  const int arguments = lua_gettop(L) - 2;
  if (!lua_checkstack(L, 1)) luaL_error(L, "stack overflow");
  callback->push(L);
  lua_insert(L, 3);
  lua_call(L, arguments, LUA_MULTRET);  // errors reach the caller unchanged
  return lua_gettop(L) - 2;
}

}  // namespace vorn
