// Text chat as far as a client can do it alone: system messages and channel members are
// local, sending is refused, and Chat keeps the callbacks a client may register.
#pragma once

struct lua_State;

namespace vorn {

struct EnumItemDesc;

/// Argument 2 as a ChatCallbackType item; anything else is the argument error.
const EnumItemDesc* checkChatCallbackType(lua_State* L);

int textChannelAddUserAsync(lua_State* L);
int textChannelDisplaySystemMessage(lua_State* L);
int textChannelSendAsync(lua_State* L);
int chatRegisterChatCallback(lua_State* L);
int chatInvokeChatCallback(lua_State* L);

}  // namespace vorn
