// Tickets for engine waits that end with a completion (require, Invoke, InvokeServer).
//
// A completion may run long after its thread was resumed by someone else (a script holding
// the thread can resume it) and has since yielded for another reason. A ticket names one
// suspension: it is claimed only while the thread is still suspended in the wait that took
// it, so a completion never resumes a thread that waits for something else.
#pragma once

#include <cstdint>

#include "vuvu/vuvu.h"

namespace vorn::lua {

/// One suspension of one thread in an engine wait.
struct WaitTicket {
  lua_State* thread = nullptr;
  uint64_t id = 0;
  const void* frame = nullptr;  ///< function of the innermost frame at the yield
  int depth = 0;                ///< call frames at the yield
};

/// Takes a ticket for `L`, replacing any earlier one; call right before `L` yields.
WaitTicket beginWait(lua_State* L);
/// True (once) when the thread is suspended in the wait of `ticket`; the ticket is spent.
bool claimWait(const WaitTicket& ticket);
/// Spends the ticket without looking at the thread (a wait that did not happen).
void dropWait(const WaitTicket& ticket) noexcept;

}  // namespace vorn::lua
