// Reading compiled functions through jit.util, and learning this VM's opcode numbers by
// compiling one line of each kind. Only error messages and tracebacks ask.
#include "vuvu/bytecode.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

namespace vorn::vuvu {

char kJitUtilKey;

OpInfo gOps[256];

namespace {

std::once_flag gProbed;

// Pushes jit.util's field `name`, or nothing and false.
bool pushUtil(lua_State* L, const char* name) {
  lua_pushlightuserdata(L, &kJitUtilKey);
  (lua_rawget)(L, LUA_REGISTRYINDEX);
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    return false;
  }
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  if (lua_isfunction(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

}  // namespace

// A thread of the layer's own on which jit.util is called: the failing thread may be dead
// and the main thread may be suspended in a resume. Made on the main thread and kept, so
// that asking for it pushes nothing on a thread that may have no room left.
lua_State* scratchThread(lua_State* L) {
  StateData& sd = state(L);
  if (sd.scratch) [[likely]]
    return sd.scratch;
  lua_State* M = sd.main ? sd.main : L;
  static char key;
  lua_pushlightuserdata(M, &key);
  sd.scratch = lua_newthread(M);
  (lua_rawset)(M, LUA_REGISTRYINDEX);
  return sd.scratch;
}

// Calls jit.util's `name`(function at fn, arg): true with its one result pushed.
bool callUtil(lua_State* L, const char* name, int fn, int arg) {
  if (!pushUtil(L, name)) return false;
  lua_pushvalue(L, fn);
  lua_pushinteger(L, arg);
  if (lua_pcall(L, 2, 1, 0) == 0) return true;
  lua_pop(L, 1);
  return false;
}

namespace {

// Instruction word at pc of the function at fn, or -1 past the end.
int64_t readInstruction(lua_State* L, int fn, int pc) {
  if (!callUtil(L, "funcbc", fn, pc)) return -1;
  // The word comes back as a signed 32-bit number.
  int64_t ins = lua_isnumber(L, -1) ? int64_t(uint32_t(int32_t(int64_t(lua_tonumber(L, -1))))) : -1;
  lua_pop(L, 1);
  return ins;
}

void probeOps(lua_State* L);

}  // namespace

int64_t instructionAt(lua_State* L, int fn, int pc) {
  // What each opcode does is learnt when an instruction is first read: only error messages
  // and tracebacks read them, and the probe costs a quarter of a short run's start-up. It
  // runs on the reader's thread (a layer thread), outside the script's memory budget.
  std::call_once(gProbed, [L] {
    BudgetPause pause(state(L));
    if (lua_checkstack(L, 8)) probeOps(L);
  });
  return readInstruction(L, fn, pc);
}

int lineAt(lua_State* L, int fn, int pc) {
  if (!callUtil(L, "funcinfo", fn, pc)) return -1;
  int line = -1;
  if (lua_istable(L, -1)) {
    lua_getfield(L, -1, "currentline");
    if (lua_isnumber(L, -1)) line = int(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return line;
}

// Constant string `idx` of the function at fn (as a bytecode operand names it), or empty.
std::string constantText(lua_State* L, int fn, uint32_t idx) {
  if (!callUtil(L, "funck", fn, -int(idx) - 1)) return {};
  std::string text = lua_type(L, -1) == LUA_TSTRING ? (lua_tolstring)(L, -1, nullptr) : "";
  lua_pop(L, 1);
  return text;
}

namespace {

// Opcode of the first (or last, or first not yet known) instruction on line 2 of a probe
// chunk, or of the function the chunk returns when `inner`.
enum class Pick { kFirst, kLast, kFirstNew };
int probeOp(lua_State* L, const char* text, Pick pick, bool inner = false) {
  if (luaL_loadbuffer(L, text, std::strlen(text), "=probe") != 0) {
    lua_pop(L, 1);
    return -1;
  }
  if (inner && (lua_pcall(L, 0, 1, 0) != 0 || !lua_isfunction(L, -1))) {
    lua_pop(L, 1);
    return -1;
  }
  int fn = lua_gettop(L);
  int op = -1;
  for (int pc = 0; pc < 64; ++pc) {
    int64_t ins = readInstruction(L, fn, pc);
    if (ins < 0) break;
    if (lineAt(L, fn, pc) == 2) {
      if (pick == Pick::kFirstNew && gOps[ins & 0xff].kind != kNone) continue;
      op = int(ins & 0xff);
      if (pick != Pick::kLast) break;
    }
  }
  lua_pop(L, 1);
  return op;
}

// Learns this VM's opcode numbers by compiling one line of each kind.
void probeOps(lua_State* L) {
  auto set = [&](const char* text, OpInfo info) {
    // The operands of `..` are moved into place first, and a constant operand the VM has
    // no instruction form for (`^`) is loaded first: the operation is the line's last.
    const bool last = info.kind == kCat || (info.kind >= kArithVV && info.kind <= kArithNV);
    const bool fresh = info.kind == kFor || info.kind == kJump;
    int op = probeOp(L, text, fresh ? Pick::kFirstNew : last ? Pick::kLast : Pick::kFirst);
    if (op >= 0 && gOps[op].kind == kNone) gOps[op] = info;
  };
  const char* head = "local a, b = ...\n";
  auto line = [&](const char* body) { return std::string(head) + body + "\nreturn a, b"; };
  set(line("local c = a.x").c_str(), {kIndexS, nullptr, true});
  set(line("local c = a[b]").c_str(), {kIndexV, nullptr, true});
  set(line("local c = a[1]").c_str(), {kIndexB, nullptr, true});
  set(line("a.x = b").c_str(), {kIndexS});
  set(line("a[b] = b").c_str(), {kIndexV});
  set(line("a[1] = b").c_str(), {kIndexB});
  const struct {
    const char* sym;
    const char* name;
  } ariths[] = {{"+", "add"}, {"-", "sub"}, {"*", "mul"}, {"/", "div"}, {"%", "mod"}, {"^", "pow"}};
  for (const auto& a : ariths) {
    set(line((std::string("local c = a ") + a.sym + " b").c_str()).c_str(), {kArithVV, a.name});
    set(line((std::string("local c = a ") + a.sym + " 2").c_str()).c_str(), {kArithVN, a.name});
    set(line((std::string("local c = 2 ") + a.sym + " a").c_str()).c_str(), {kArithNV, a.name});
  }
  set(line("local c = -a").c_str(), {kUnm, "unm"});
  set(line("local c = a").c_str(), {kMove});
  set(line("local c = someGlobal").c_str(), {kGlobal});
  set(line("local c = 'text'").c_str(), {kString});
  set(line("local c = a .. b").c_str(), {kCat});
  set(line("if a < b then\na = 1 end").c_str(), {kLess});
  set(line("if not (a < b) then\na = 1 end").c_str(), {kLess});
  set(line("if a <= b then\na = 1 end").c_str(), {kLessEq});
  set(line("if not (a <= b) then\na = 1 end").c_str(), {kLessEq});
  set(line("for i = a, b, a do\nend").c_str(), {kFor});
  set(line("if a then\na = 1 end").c_str(), {kJumpIfFalse});
  set(line("if not a then\na = 1 end").c_str(), {kJumpIfTrue});
  set(line("local c = a and b").c_str(), {kJumpIfFalse});
  set(line("local c = a or b").c_str(), {kJumpIfTrue});
  set(line("if a then\na = 1 end").c_str(), {kJump});  // the jump after the test  // after the moves into the loop's slots
  const char* upvalue = "local u = ... return function()\nlocal c = u\nreturn c end";
  int op = probeOp(L, upvalue, Pick::kFirst, true);
  if (op >= 0 && gOps[op].kind == kNone) gOps[op] = {kUpvalue};
}

}  // namespace

void rememberJitUtil(lua_State* L) {
  // jit.util is loaded on demand: its loader waits in the preload table.
  for (const char* table : {"_LOADED", "_PRELOAD"}) {
    lua_getfield(L, LUA_REGISTRYINDEX, table);
    if (lua_istable(L, -1)) lua_getfield(L, -1, "jit.util");
    else lua_pushnil(L);
    if (lua_isfunction(L, -1)) {
      lua_pushstring(L, "jit.util");
      if (lua_pcall(L, 1, 1, 0) != 0) lua_pushnil(L);
    }
    if (lua_istable(L, -1)) {
      lua_pushlightuserdata(L, &kJitUtilKey);
      lua_insert(L, -2);
      (lua_rawset)(L, LUA_REGISTRYINDEX);
      lua_pop(L, 1);
      break;
    }
    lua_pop(L, 2);
  }
}

}  // namespace vorn::vuvu
