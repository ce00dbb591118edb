// BindableEvent:Fire and BindableFunction:Invoke.
#pragma once

#include <string>

#include "vuvu/vuvu.h"

namespace vorn::lua {

/// BindableEvent:Fire(...): queues every listener of "Event" with the arguments as Values.
int bindableFire(lua_State* L);
/// BindableFunction:Invoke(...): runs OnInvoke at once; a callback that yields suspends the
/// caller until it ends. A caller that cannot yield is refused before the callback starts.
int bindableInvoke(lua_State* L);

/// True when `L` may yield (a coroutine not behind a C-call boundary).
bool canYield(lua_State* L) noexcept;
/// Raises Vuvu's refusal to yield.
[[noreturn]] void yieldRefused(lua_State* L);
/// Text of the error value on top of `thread`, or `fallback` when it is neither a string
/// nor a number.
std::string errorText(lua_State* thread, const char* fallback);
/// Converts every value on `from` and pushes the results onto `to` under a protected call on
/// `main`; false with `error` set when a value cannot convert (nothing is then pushed).
bool copyResultsProtected(lua_State* main, lua_State* from, lua_State* to, int& count,
                          std::string& error);

}  // namespace vorn::lua
