// Wait tickets: the latest ticket of each thread, checked against where the thread stands.
#include "lua/wait_tickets.h"

#include <unordered_map>

namespace vorn::lua {

namespace {

// Latest ticket id per thread. A ticket holder pins its thread, so an address is not reused
// while a ticket for it can still be claimed.
std::unordered_map<lua_State*, uint64_t>& latest() {
  static std::unordered_map<lua_State*, uint64_t> map;
  return map;
}

uint64_t nextId = 1;

// Where the thread stands: the innermost frame's function and the number of frames.
void position(lua_State* L, const void*& frame, int& depth) {
  frame = nullptr;
  depth = 0;
  lua_Debug ar;
  while (lua_getstack(L, depth, &ar)) {
    if (depth == 0 && lua_checkstack(L, 1) && (lua_getinfo)(L, "f", &ar)) {
      frame = lua_topointer(L, -1);
      lua_pop(L, 1);
    }
    ++depth;
  }
}

}  // namespace

WaitTicket beginWait(lua_State* L) {
  WaitTicket ticket;
  ticket.thread = L;
  ticket.id = nextId++;
  position(L, ticket.frame, ticket.depth);
  latest()[L] = ticket.id;
  return ticket;
}

bool claimWait(const WaitTicket& ticket) {
  if (!ticket.thread) return false;
  auto& map = latest();
  auto it = map.find(ticket.thread);
  if (it == map.end() || it->second != ticket.id) return false;
  map.erase(it);
  if (lua_status(ticket.thread) != LUA_YIELD) return false;
  const void* frame = nullptr;
  int depth = 0;
  position(ticket.thread, frame, depth);
  return frame == ticket.frame && depth == ticket.depth;
}

void dropWait(const WaitTicket& ticket) noexcept {
  auto& map = latest();
  auto it = map.find(ticket.thread);
  if (it != map.end() && it->second == ticket.id) map.erase(it);
}

}  // namespace vorn::lua
