// Error messages as scripts of this language print them. LuaJIT's own are made whole (cut
// chunk names, argument errors, stack overflows, refused yields), and errors the VM raises
// itself (indexing nil, arithmetic, comparing, concatenating, calling, numeric loop set-up,
// metatable loops) are reworded. The VM's own text names the variable but not the key,
// operator or second operand; those are read back from the failing instruction, found by its
// line in the failing frame (or, when a library function's callback frame is already gone,
// from the code alone). Where nothing on the line settles it, the language's wording is kept
// with the value's type alone. All of this runs only when an error is raised.
#include "vuvu/bytecode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn::vuvu {

namespace {

bool sameKindOfError(Kind k, const std::string& verb) {
  if (verb == "index") return k == kIndexS || k == kIndexV || k == kIndexB;
  if (verb == "perform arithmetic on") return k == kArithVV || k == kArithVN || k == kArithNV || k == kUnm;
  if (verb == "compare") return k == kLess || k == kLessEq;
  if (verb == "concatenate") return k == kCat;
  return false;
}

// Type name of the value in a frame slot (0-based), for messages.
std::string slotType(lua_State* errL, lua_Debug* ar, int slot) {
  const char* name = lua_getlocal(errL, ar, slot + 1);
  if (!name) return "nil";
  std::string t = vuvu_typename(errL, -1);
  lua_pop(errL, 1);
  return t;
}

bool slotIsText(lua_State* errL, lua_Debug* ar, int slot) {
  if (!lua_getlocal(errL, ar, slot + 1)) return false;
  int t = lua_type(errL, -1);
  lua_pop(errL, 1);
  return t == LUA_TSTRING || t == LUA_TNUMBER;
}

// Key text of an index error: 'name' for a string key, else its type.
std::string keyText(lua_State* L, lua_State* errL, lua_Debug* ar, int fn, const OpInfo& info, uint32_t c) {
  if (info.kind == kIndexB) return "number";
  if (info.kind == kIndexS) {
    std::string key = constantText(L, fn, c);
    return key.empty() || key.size() > 64 ? "string" : "'" + key + "'";
  }
  if (!lua_getlocal(errL, ar, int(c) + 1)) return "nil";
  std::string key;
  if (lua_type(errL, -1) == LUA_TSTRING) {
    size_t len;
    const char* s = (lua_tolstring)(errL, -1, &len);
    if (len <= 64) key = "'" + std::string(s, len) + "'";
  }
  if (key.empty()) key = vuvu_typename(errL, -1);
  lua_pop(errL, 1);
  return key;
}

// The message of the error instruction `word` would raise with the frame's values; t1 and
// t2 get the operand types (t2 empty for an index error).
std::string describe(lua_State* S, lua_State* errL, lua_Debug* ar, int fn, uint32_t word, std::string& t1,
                     std::string& t2, std::vector<int>& slots) {
  const OpInfo& info = gOps[word & 0xff];
  const uint32_t a = (word >> 8) & 0xff, c = (word >> 16) & 0xff, b = word >> 24, d = word >> 16;
  switch (info.kind) {
    case kIndexS:
    case kIndexV:
    case kIndexB: {
      std::string key = keyText(S, errL, ar, fn, info, c);
      t1 = slotType(errL, ar, int(b));
      slots = {int(b)};
      return key.empty() ? std::string() : "attempt to index " + t1 + " with " + key;
    }
    case kArithVV:
    case kArithVN:
    case kArithNV:
    case kUnm: {
      t1 = info.kind == kUnm ? slotType(errL, ar, int(d)) : info.kind == kArithNV ? "number" : slotType(errL, ar, int(b));
      t2 = info.kind == kUnm    ? t1
           : info.kind == kArithVV ? slotType(errL, ar, int(c))
           : info.kind == kArithNV ? slotType(errL, ar, int(b))
                                   : "number";
      if (info.kind == kUnm) slots = {int(d)};
      else if (info.kind == kArithVV) slots = {int(b), int(c)};
      else slots = {int(b)};
      std::string msg = std::string("attempt to perform arithmetic (") + info.name + ") on " + t1;
      if (t2 != t1) msg += " and " + t2;
      return msg;
    }
    case kLess:
    case kLessEq:
      t1 = slotType(errL, ar, int(a));
      t2 = slotType(errL, ar, int(d));
      slots = {int(a), int(d)};
      return "attempt to compare " + t1 + (info.kind == kLess ? " < " : " <= ") + t2;
    case kCat: {
      // Joined from the right: the first pair that is not text fails.
      bool accText = slotIsText(errL, ar, int(c));
      std::string accType = slotType(errL, ar, int(c));
      for (int i = int(c) - 1; i >= int(b); --i) {
        if (!slotIsText(errL, ar, i) || !accText) {
          t1 = slotType(errL, ar, i);
          t2 = accType;
          slots = {i, i + 1};
          return "attempt to concatenate " + t1 + " with " + t2;
        }
        accType = "string";
      }
      return {};
    }
    default:
      break;
  }
  return {};
}

// The VM's name for the value in `slot` at `pc`: "local 'x'", or after the instruction
// that last wrote it "field 'k'" or "global 'g'"; empty when it has none. Without a frame
// (errL null) locals are not known: "?" or empty for them.
std::string slotName(lua_State* S, lua_State* errL, lua_Debug* ar, int fn, const std::vector<uint32_t>& code,
                     size_t pc, int slot) {
  const char* local = errL ? lua_getlocal(errL, ar, slot + 1) : nullptr;
  if (local) {
    lua_pop(errL, 1);
    if (local[0] != '(') return std::string("local '") + local + "'";
  }
  for (size_t j = pc; j-- > 0;) {
    const uint32_t w = code[j];
    if (int((w >> 8) & 0xff) != slot) continue;
    const OpInfo& info = gOps[w & 0xff];
    if (info.kind == kGlobal) return "global '" + constantText(S, fn, w >> 16) + "'";
    if (info.kind == kUpvalue) {
      std::string name;
      if (callUtil(S, "funcuvname", fn, int(w >> 16))) {
        if (lua_type(S, -1) == LUA_TSTRING) name = (lua_tolstring)(S, -1, nullptr);
        lua_pop(S, 1);
      }
      return name.empty() ? std::string() : "upvalue '" + name + "'";
    }
    if (info.kind == kIndexS && info.get) return "field '" + constantText(S, fn, (w >> 16) & 0xff) + "'";
    if (info.kind == kMove) {
      if (!errL) return "?";  // a local whose name only a live frame knows
      const char* from = lua_getlocal(errL, ar, int(w >> 16) + 1);
      if (!from) return {};
      lua_pop(errL, 1);
      return from[0] != '(' ? std::string("local '") + from + "'" : std::string();
    }
    if ((info.kind >= kIndexS && info.kind <= kIndexB && info.get) || (info.kind >= kArithVV && info.kind <= kUnm) ||
        info.kind == kCat)
      return {};
  }
  return {};
}

// Level of errL's first script frame when it stands on `line` (or has lost its line, as a
// thread that died in the VM has), with ar set to it; else -1.
int firstScriptFrame(lua_State* errL, int line, lua_Debug& ar) {
  if (!errL || line <= 0) return -1;
  for (int level = 0; lua_getstack(errL, level, &ar); ++level) {
    (lua_getinfo)(errL, "Sl", &ar);
    if (*ar.what == 'C' || isHiddenSource(ar.source)) continue;
    if (ar.currentline != line && ar.currentline > 0) return -1;
    lua_getstack(errL, level, &ar);
    (lua_getinfo)(errL, "Sl", &ar);
    return level;
  }
  return -1;
}

// Whether "t1 with t2" or "two t values", as the VM wrote it, names these operand types.
bool compareAgrees(const std::string& what, const std::string& t1, const std::string& t2) {
  if (what.compare(0, 4, "two ") == 0) return t1 == t2 && what == "two " + t1 + " values";
  return what == t1 + " with " + t2 || what == t2 + " with " + t1;
}

// The message from the failing instruction, found by its line in errL's first script
// frame; empty when no instruction on the line fits what the VM reported.
std::string fromInstruction(lua_State* L, lua_State* errL, int line, const std::string& verb, const std::string& what,
                            const std::string& variable, const std::string& type, bool vmCompare) {
  lua_Debug ar;
  if (firstScriptFrame(errL, line, ar) < 0 || !roomOn(errL, 4)) return {};
  lua_State* S = scratchThread(L);
  if (!lua_checkstack(S, 8)) return {};
  (lua_getinfo)(errL, "f", &ar);
  lua_xmove(errL, S, 1);
  const int fn = lua_gettop(S);
  // The function's code, then the first instruction of the kind on the line whose operands
  // have the type the VM reported and, where it named one, that variable: later ones on the
  // line have not run yet (their slots may hold older values).
  const bool lostPc = ar.currentline <= 0;
  std::vector<uint32_t> code;
  for (int pc = 0; pc < (1 << 16); ++pc) {
    int64_t ins = instructionAt(S, fn, pc);
    if (ins < 0) break;
    code.push_back(uint32_t(ins));
  }
  // The message of the instruction at pc when its operands fit what the VM reported. Where
  // the VM named no variable, an instruction whose operand it would have named did not fail:
  // in `o[2].x`, o's slot takes the nil o[2] gave, and the index that failed is x's. Such a
  // one is kept aside, taken only if no other fits. (A frame that lost its pc lost its
  // locals' names, so only names read from the code count there.)
  std::string namedFallback;
  auto fits = [&](size_t pc) -> std::string {
    std::string t1, t2;
    std::vector<int> slots;
    std::string msg = describe(S, errL, &ar, fn, code[pc], t1, t2, slots);
    if (msg.empty() || !(vmCompare ? compareAgrees(what, t1, t2) : (t1 == type || t2 == type))) return {};
    // A frame that died in the VM has lost its locals' names: any local fits then.
    bool named = variable.empty() || (lostPc && variable.compare(0, 7, "local '") == 0);
    bool nameable = false;
    for (int slot : slots) {
      const std::string name = slotName(S, errL, &ar, fn, code, pc, slot);
      // A value read from the layer's own upvalues (the budget test's tables) is never the
      // script's: its temporary slot may hold the failing value by now.
      if (name == "upvalue '__vuvu_sd'" || name == "upvalue '__vuvu_sf'") return {};
      named = named || name == variable;
      nameable = nameable || (!name.empty() && !(lostPc && name.compare(0, 7, "local '") == 0));
    }
    if (!named) return {};
    if (variable.empty() && nameable) {
      if (namedFallback.empty()) namedFallback = msg;
      return {};
    }
    return msg;
  };
  std::string out;
  // First the line is run through from its start, taking the branches its named locals
  // decide (`a and a.x or a.y`): the first fitting instruction reached is the one that
  // failed. A branch on anything else leaves it to the first fitting one on the line.
  size_t start = 0;
  while (start < code.size() && lineAt(S, fn, int(start)) != line) ++start;
  auto slotTruthy = [&](int slot, bool& known) {
    const char* name = lua_getlocal(errL, &ar, slot + 1);
    if (!name) return known = false;
    const bool truthy = !lua_isnil(errL, -1) && !(lua_isboolean(errL, -1) && !lua_toboolean(errL, -1));
    lua_pop(errL, 1);
    known = name[0] != '(' || lostPc;  // a frame that lost its pc has lost the names too
    return truthy;
  };
  auto jumpTarget = [&](size_t pc) { return pc + 1 + size_t(int(code[pc] >> 16) - 0x8000); };
  for (size_t pc = start, steps = 0; pc < code.size() && steps < 256 && out.empty(); ++steps) {
    if (lineAt(S, fn, int(pc)) != line) break;
    const Kind kind = gOps[code[pc] & 0xff].kind;
    if (sameKindOfError(kind, verb)) out = fits(pc);
    if (!out.empty()) break;
    if (kind == kJump) {
      pc = jumpTarget(pc);
    } else if (kind == kJumpIfTrue || kind == kJumpIfFalse) {
      bool known = false;
      const bool truthy = slotTruthy(int(code[pc] >> 16), known);
      if (!known || pc + 1 >= code.size() || gOps[code[pc + 1] & 0xff].kind != kJump) break;
      pc = truthy == (kind == kJumpIfTrue) ? jumpTarget(pc + 1) : pc + 2;
    } else if (pc + 1 < code.size() && gOps[code[pc + 1] & 0xff].kind == kJump &&
               (kind == kNone || kind == kLess || kind == kLessEq)) {
      break;  // a test this cannot decide
    } else {
      ++pc;
    }
  }
  int seen = 0;
  for (size_t pc = 0; pc < code.size() && seen < 32 && out.empty(); ++pc) {
    if (!sameKindOfError(gOps[code[pc] & 0xff].kind, verb) || lineAt(S, fn, int(pc)) != line) continue;
    ++seen;
    out = fits(pc);
  }
  if (out.empty()) out = namedFallback;
  lua_settop(S, fn - 1);
  return out;
}

// The language's wording where the failing instruction is not known: the compared types
// as the VM gave them, else the value's type alone.
std::string genericText(const std::string& verb, const std::string& what, const std::string& type, bool vmCompare) {
  if (vmCompare) {
    if (what.compare(0, 4, "two ") == 0 && what.size() > 11)
      return "attempt to compare " + what.substr(4, what.size() - 11) + " < " + what.substr(4, what.size() - 11);
    size_t with = what.find(" with ");
    return "attempt to compare " + what.substr(0, with) + " < " + what.substr(with + 6);
  }
  return "attempt to " + verb + " " + type;
}

// The message read from the code alone, for a frame the VM has unwound (a function called
// by a library function of the VM, such as a sort comparator): every instruction of the
// kind on the line, in the chunk's outermost function and the functions it holds, must
// give the same text from what the VM reported.
std::string fromCode(lua_State* L, lua_State* errL, const std::string& chunk, int line, const std::string& verb,
                     const std::string& what, const std::string& variable, const std::string& type, bool vmCompare) {
  if (!errL || line <= 0 || !roomOn(errL, 4)) return {};
  lua_Debug ar;
  int outer = -1;
  for (int level = 0; lua_getstack(errL, level, &ar); ++level) {
    (lua_getinfo)(errL, "S", &ar);
    if (*ar.what != 'C' && !isHiddenSource(ar.source) && chunk == displayChunk(ar.source)) outer = level;
  }
  if (outer < 0) return {};
  lua_State* S = scratchThread(L);
  if (!lua_checkstack(S, 16)) return {};
  lua_getstack(errL, outer, &ar);
  (lua_getinfo)(errL, "f", &ar);
  lua_xmove(errL, S, 1);
  const int base = lua_gettop(S);
  std::string out;
  bool agreed = true;
  // The functions to read: pushed on S as they are found.
  for (int fn = base; fn <= lua_gettop(S) && fn - base < 256 && agreed; ++fn) {
    std::vector<uint32_t> code;
    for (int pc = 0; pc < (1 << 16); ++pc) {
      int64_t ins = instructionAt(S, fn, pc);
      if (ins < 0) break;
      code.push_back(uint32_t(ins));
    }
    for (int k = 1; k < (1 << 16) && lua_checkstack(S, 4); ++k) {
      if (!callUtil(S, "funck", fn, -k)) break;
      if (lua_isnil(S, -1)) {
        lua_pop(S, 1);
        break;
      }
      // The functions it holds come back as prototypes, which jit.util reads as well.
      const int t = lua_type(S, -1);
      if (t == LUA_TSTRING || t == LUA_TTABLE || t == LUA_TNUMBER) lua_pop(S, 1);
    }
    for (size_t pc = 0; pc < code.size() && agreed; ++pc) {
      const uint32_t w = code[pc];
      const OpInfo& info = gOps[w & 0xff];
      if (!sameKindOfError(info.kind, verb) || lineAt(S, fn, int(pc)) != line) continue;
      const uint32_t b = w >> 24, c = (w >> 16) & 0xff, d = w >> 16;
      std::string msg;
      std::vector<int> slots;
      switch (info.kind) {
        case kIndexS:
        case kIndexB: {
          std::string key = info.kind == kIndexB ? "number" : constantText(S, fn, c);
          if (info.kind == kIndexS) key = key.empty() || key.size() > 64 ? "string" : "'" + key + "'";
          msg = "attempt to index " + type + " with " + key;
          slots = {int(b)};
          break;
        }
        case kArithVN:
        case kArithNV:
        case kUnm:
          msg = std::string("attempt to perform arithmetic (") + info.name + ") on " +
                (info.kind == kUnm ? type : info.kind == kArithVN ? type + " and number" : "number and " + type);
          if (info.kind != kUnm && type == "number") msg = {};
          slots = {int(info.kind == kUnm ? d : b)};
          break;
        case kLess:
        case kLessEq:
          if (vmCompare) msg = genericText(verb, what, type, true);
          if (info.kind == kLessEq && !msg.empty()) msg.replace(msg.rfind(" < "), 3, " <= ");
          break;
        default:
          break;
      }
      if (msg.empty()) {
        agreed = false;
        break;
      }
      bool named = variable.empty() || slots.empty();
      for (int slot : slots) {
        std::string name = slotName(S, nullptr, nullptr, fn, code, pc, slot);
        named = named || name == variable || ((name.empty() || name == "?") && variable.compare(0, 7, "local '") == 0);
      }
      if (!named) continue;
      if (!out.empty() && out != msg) agreed = false;
      out = msg;
    }
  }
  lua_settop(S, base - 1);
  return agreed ? out : std::string();
}

// "'for' initial value must be a number" and its kin, as the language words them, with
// the type of the value read from the loop's slots.
bool rewordForError(lua_State* L, lua_State* errL, std::string& text) {
  static constexpr char kForText[] = "'for' ";
  static constexpr char kTail[] = " must be a number";
  size_t at = text.find(kForText);
  if (at == std::string::npos || (at != 0 && text.compare(at - 2, 2, ": ") != 0)) return false;
  if (text.size() < sizeof kTail || text.compare(text.size() - (sizeof kTail - 1), sizeof kTail - 1, kTail) != 0)
    return false;
  const std::string what = text.substr(at + 6, text.size() - (sizeof kTail - 1) - at - 6);
  int offset = what == "initial value" ? 0 : what == "limit" ? 1 : what == "step" ? 2 : -1;
  if (offset < 0) return false;
  const int line = at == 0 ? 0 : std::atoi(text.c_str() + text.rfind(':', at - 3) + 1);
  std::string type;
  lua_Debug ar;
  int level = firstScriptFrame(errL, line, ar);
  if (level >= 0 && roomOn(errL, 4)) {
    lua_State* S = scratchThread(L);
    if (lua_checkstack(S, 8)) {
      (lua_getinfo)(errL, "f", &ar);
      lua_xmove(errL, S, 1);
      const int fn = lua_gettop(S);
      for (int pc = 0; pc < (1 << 16) && type.empty(); ++pc) {
        int64_t ins = instructionAt(S, fn, pc);
        if (ins < 0) break;
        if (gOps[ins & 0xff].kind != kFor || lineAt(S, fn, pc) != line) continue;
        std::string t = slotType(errL, &ar, int((ins >> 8) & 0xff) + offset);
        if (t != "number") type = t;
      }
      lua_settop(S, fn - 1);
    }
  }
  text = text.substr(0, at) + "invalid 'for' " + what + " (number expected" + (type.empty() ? "" : ", got " + type) + ")";
  return true;
}

}  // namespace

bool rewordVmError(lua_State* L, lua_State* errL, std::string& text, bool fromHelper) {
  if (rewordForError(L, errL, text)) return true;
  // A metatable chain that leads back to itself.
  for (const auto& [theirs, ours] : {std::pair<const char*, const char*>{"loop in gettable", "'__index' chain too long; possible loop"},
                                     {"loop in settable", "'__newindex' chain too long; possible loop"}}) {
    const size_t n = std::strlen(theirs);
    if (text.size() >= n && text.compare(text.size() - n, n, theirs) == 0 &&
        (text.size() == n || text.compare(text.size() - n - 2, 2, ": ") == 0)) {
      text.replace(text.size() - n, n, ours);
      return true;
    }
  }
  // "<chunk>:<line>: attempt to <verb> ..." as the VM writes it, or without the position
  // when a library function of the VM raised it.
  std::string prefix, rest;
  int line = 0;
  if (text.compare(0, 11, "attempt to ") == 0) {
    rest = text.substr(11);
  } else {
    size_t at = text.find(": attempt to ");
    if (at == std::string::npos) return false;
    size_t lineStart = text.rfind(':', at - 1);
    if (lineStart == std::string::npos) return false;
    line = std::atoi(text.c_str() + lineStart + 1);
    if (line <= 0) return false;
    prefix = text.substr(0, at + 2);
    rest = text.substr(at + 13);
  }
  std::string verb;
  for (const char* v : {"index", "perform arithmetic on", "compare", "concatenate", "call", "get length of"}) {
    if (rest.compare(0, std::strlen(v), v) == 0 && rest.size() > std::strlen(v) && rest[std::strlen(v)] == ' ') {
      verb = v;
      break;
    }
  }
  if (verb.empty()) return false;
  const std::string what = rest.substr(verb.size() + 1);  // "local 'x' (a nil value)" or "a nil value"
  // The variable the VM named, and the type of the value.
  std::string variable, type;
  if (what.compare(0, 2, "a ") == 0 && what.size() > 8 && what.compare(what.size() - 6, 6, " value") == 0) {
    type = what.substr(2, what.size() - 8);
  } else {
    size_t open = what.rfind(" (a ");
    if (open != std::string::npos && what.size() > open + 11 && what.compare(what.size() - 7, 7, " value)") == 0) {
      variable = what.substr(0, open);
      type = what.substr(open + 4, what.size() - open - 11);
    }
  }
  // Only the VM's own forms: a reworded message is left alone.
  const bool vmCompare = verb == "compare" && (what.find(" with ") != std::string::npos || what.compare(0, 4, "two ") == 0);
  if (type.empty() && !vmCompare) return false;
  // A local of the layer's helpers means nothing to the script.
  if (fromHelper) variable.clear();
  if (verb == "call" || verb == "get length of") {
    text = prefix + "attempt to " + verb + " a " + type + " value";
    if (!variable.empty()) text += " (" + variable + ")";
    return true;
  }
  std::string found;
  if (errL && line > 0 && !fromHelper) {
    found = fromInstruction(L, errL, line, verb, what, variable, type, vmCompare);
    if (found.empty()) {
      const std::string chunk = prefix.substr(0, prefix.rfind(':', prefix.size() - 3));
      found = fromCode(L, errL, chunk, line, verb, what, variable, type, vmCompare);
    }
  }
  text = prefix + (found.empty() ? genericText(verb, what, type, vmCompare) : found);
  return true;
}

// The VM finds a stack overflow in the header of the function being entered (on line 0 in
// compiled code) or in a library function: place it at the script line that made the call.
static bool placeStackOverflow(lua_State* errL, std::string& text) {
  static constexpr char kOverflow[] = "stack overflow";
  constexpr size_t n = sizeof kOverflow - 1;
  if (text.size() < n || text.compare(text.size() - n, n, kOverflow) != 0) return false;
  const std::string given = text.substr(0, text.size() - n);
  lua_Debug ar;
  std::string where;
  bool entered = false;  // the first script frame was just entered: its caller made the call
  for (int level = 0; level < 16 && lua_getstack(errL, level, &ar); ++level) {
    lua_getinfo(errL, "Sl", &ar);
    if (*ar.what == 'C' || isHiddenSource(ar.source)) continue;
    std::string chunk = chunkOf(ar);
    if (where.empty() && !entered) {
      // A failed thread's top frame has lost its line: the message's then stands.
      int line = ar.currentline;
      if (line <= 0 && given.compare(0, chunk.size() + 1, chunk + ":") == 0)
        line = std::atoi(given.c_str() + chunk.size() + 1);
      const std::string at = chunk + ":" + std::to_string(std::max(line, 0)) + ": ";
      if (!given.empty() && given != at && given != chunk + ":0: ") return false;  // placed by the layer already
      entered = line <= ar.linedefined;
      if (!entered) {
        where = at;
        break;
      }
      continue;
    }
    if (ar.currentline <= 0) continue;  // compiled code's frames may have lost theirs too
    where = chunk + ":" + std::to_string(ar.currentline) + ": ";
    break;
  }
  if (where.empty() || where == given) return false;
  text = where + kOverflow;
  return true;
}

void fixErrorMessage(lua_State* L, lua_State* errL) {
  constexpr size_t cut = LUA_IDSIZE - 1;
  if (lua_type(L, -1) != LUA_TSTRING) return;
  size_t len;
  const char* msg = (lua_tolstring)(L, -1, &len);
  std::string text(msg, len);
  bool changed = false;
  // An error a library function raised when a helper called it (the namecall helper, a
  // library wrapper) carries the helper's position and local name: give it the script's line
  // and the name the script called: the method's, or the outermost helper's as its caller
  // named it.
  static constexpr char kHiddenPrefix[] = "[vuvu]:";
  const bool fromHelper = text.compare(0, sizeof kHiddenPrefix - 1, kHiddenPrefix) == 0;
  if (errL && fromHelper) {
    std::string method, where, callee;
    lua_Debug ar;
    bool inHidden = false;
    for (int level = 0; lua_getstack(errL, level, &ar); ++level) {
      lua_getinfo(errL, "Sln", &ar);
      if (isHiddenSource(ar.source)) {
        const char* local = method.empty() ? lua_getlocal(errL, &ar, 2) : nullptr;
        if (local) {
          if (!std::strcmp(local, "k") && lua_type(errL, -1) == LUA_TSTRING) method = (lua_tolstring)(errL, -1, nullptr);
          lua_pop(errL, 1);
        }
        callee = ar.name ? ar.name : "";
        inHidden = true;
        continue;
      }
      if (inHidden && *ar.what != 'C' && ar.currentline > 0) {
        where = chunkOf(ar);
        where.append(":").append(std::to_string(ar.currentline)).append(": ");
        break;
      }
    }
    size_t colon = text.find(": ");
    if (!where.empty() && colon != std::string::npos) {
      text.replace(0, colon + 2, where);
      const std::string& name = method.empty() ? callee : method;
      const size_t named = text.find(" to '");
      const size_t end = named == std::string::npos ? named : text.find("' (", named + 5);
      if (!name.empty() && end != std::string::npos) text.replace(named + 5, end - named - 5, name);
      changed = true;
    }
  }
  // A library function called by a compiled method call: the VM has no name for it.
  const size_t unnamed = text.find(" to '?' (");
  if (errL && unnamed != std::string::npos) {
    lua_Debug ar;
    for (int level = 0; level < 8 && lua_getstack(errL, level, &ar); ++level) {
      lua_getinfo(errL, "S", &ar);
      if (isHiddenSource(ar.source)) continue;
      if (*ar.what != 'C') break;
      const std::string method = compiledMethodName(L, errL, level);
      if (method.empty()) continue;
      text.replace(unnamed + 5, 1, method);
      changed = true;
      break;
    }
  }
  if (text.size() > cut && text[cut] == ':') {
    pushRegistryTable(L, &kLongChunksKey);
    lua_pushlstring(L, text.data(), cut);
    (lua_rawget)(L, -2);
    if (lua_type(L, -1) == LUA_TSTRING) {
      text.replace(0, cut, (lua_tolstring)(L, -1, nullptr));
      changed = true;
    }
    lua_pop(L, 2);
  }
  if (errL && placeStackOverflow(errL, text)) changed = true;
  if (unhideCalleeNames(text)) changed = true;
  if (rewordVmError(L, errL, text, fromHelper)) changed = true;
  if (fixYieldMessage(text)) changed = true;
  // LuaJIT's library functions word their argument errors differently.
  static constexpr char kTheirs[] = "bad argument #";
  size_t at = text.find(kTheirs);
  if (at != std::string::npos && (at == 0 || text.compare(at - 2, 2, ": ") == 0)) {
    static constexpr char kAbsent[] = ", got no value)";
    const size_t absent = text.find(kAbsent, at);
    const size_t rest = at + sizeof kTheirs - 1;
    // Rebuilt by appending: g++ 12 misreads in-place replace() here as overlapping copies.
    std::string fixed;
    fixed.reserve(text.size() + 8);
    fixed.append(text, 0, at);
    if (absent != std::string::npos) {
      fixed.append("missing argument #").append(text, rest, absent - rest).append(")");
      fixed.append(text, absent + sizeof kAbsent - 1, std::string::npos);
    } else {
      fixed.append("invalid argument #").append(text, rest, std::string::npos);
    }
    text.swap(fixed);
    changed = true;
  }
  if (!changed) return;
  lua_pop(L, 1);
  lua_pushlstring(L, text.data(), text.size());
}

void fixErrorChunkName(lua_State* L) { fixErrorMessage(L, nullptr); }

const char* scriptName(const char* name) {
  if (!name || std::strncmp(name, kReservedPrefix.data(), kReservedPrefix.size()) != 0) return name;
  const std::string_view n = name;
  for (std::string_view prefix : {kHeldGlobalPrefix, kHeldFieldPrefix, kHeldMethodPrefix})
    if (n.substr(0, prefix.size()) == prefix) return name + prefix.size();
  return n == kHeldCallee ? nullptr : name;
}

bool unhideCalleeNames(std::string& text) {
  bool changed = false;
  for (size_t at = text.find("'__vuvu_"); at != std::string::npos; at = text.find("'__vuvu_", at + 1)) {
    const size_t close = text.find('\'', at + 1);
    if (close == std::string::npos) break;
    const std::string name = text.substr(at + 1, close - at - 1);
    const char* shown = scriptName(name.c_str());
    if (shown == name.c_str()) continue;
    // The VM calls it a local: "call local 'h' (a nil value)", "to 'h'".
    constexpr std::string_view kLocal = "local ";
    const bool local = at >= kLocal.size() && text.compare(at - kLocal.size(), kLocal.size(), kLocal) == 0;
    if (!shown) {
      if (!local) continue;
      // No name to give: the VM's own form for a value it cannot name.
      const size_t open = text.find(" (", close);
      if (open != close + 1 || text.compare(open + 2, 2, "a ") != 0) continue;
      const size_t end = text.find(')', open);
      if (end == std::string::npos) continue;
      text.replace(at - kLocal.size(), end + 1 - (at - kLocal.size()), text.substr(open + 2, end - open - 2));
    } else {
      std::string replacement = "'" + std::string(shown) + "'";
      size_t from = at;
      if (local) {
        from = at - kLocal.size();
        replacement.insert(0, name.starts_with(kHeldGlobalPrefix)  ? "global "
                              : name.starts_with(kHeldFieldPrefix) ? "field "
                                                                   : "method ");
      }
      text.replace(from, close + 1 - from, replacement);
      at = from;
    }
    changed = true;
  }
  return changed;
}

bool fixYieldMessage(std::string& text) {
  static constexpr char kTheirs[] = "attempt to yield across C-call boundary";
  constexpr size_t n = sizeof kTheirs - 1;
  if (text.size() < n || text.compare(text.size() - n, n, kTheirs) != 0) return false;
  text.replace(text.size() - n, n, "attempt to yield across metamethod/C-call boundary");
  return true;
}

}  // namespace vorn::vuvu
