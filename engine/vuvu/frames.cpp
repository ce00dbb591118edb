// Whether a yield may leave its frames: the language refuses a yield across a metamethod,
// which LuaJIT allows. A thread's frames are read directly where their layout, learnt once
// per process, checked out; otherwise through lua_getstack.
#include "vuvu/internal.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

using namespace vorn::vuvu;

namespace {
bool isMetamethodName(const char* s) { return s && s[0] == 'm' && s[1] == 'e' && s[2] == 't' && s[3] == 'a'; }
}  // namespace

int vuvu_isyieldable(lua_State* L) { return yieldableFrom(L, 0); }

namespace vorn::vuvu {

int yieldableFrom(lua_State* L, int level) {
  if (!(lua_isyieldable)(L) || L == state(L).main) return 0;
  return framesAllowYield(L, level);
}

namespace {
// Where a thread's frames and values are, learnt once per process by learnFrameLayout. A
// lookup through lua_getstack walks the frames from the top and costs more than the rest of
// a resume, and every coroutine.yield is followed by the question whether the yield passed
// a metamethod: the common answer (yield called plainly by the thread's bottom frame) is
// read from the thread instead.
struct FrameLayout {
  // Stack slot of the frame a resume starts on an empty thread. lua_getstack tells the slot
  // of the frame it found in the low 16 bits of lua_Debug.i_ci (fewer than 64K slots).
  int bottomSlot = -1;
  bool direct = false;  // the rest is known
  // Byte offsets in lua_State of the pointers to the top frame's first slot, past its last
  // value, and to slot 0.
  int baseField = 0, topField = 0, stackField = 0;
  // The top 17 bits of a table's and of a userdata's value slot.
  uint64_t tableTag = 0, userdataTag = 0;
  // The opcode of a call instruction: a continuation whose saved return address follows
  // one is a call the JIT stitched, not a metamethod's (-1 unknown).
  int callOp = -1;
};
FrameLayout learntLayout;
std::atomic<const FrameLayout*> frameLayout{nullptr};  // &learntLayout once learnt
std::once_flag learningLayout;

int bottomSlot() {
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  return f ? f->bottomSlot : -1;
}

bool isBottomFrame(const lua_Debug& ar) { return (ar.i_ci & 0xffff) == bottomSlot(); }

constexpr size_t kSlot = 8;

template <typename T>
T readAt(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The frames of a thread that yielded or is in a C function, read as the VM's own frame walk
// reads them: a frame's link is the caller's return address when a Lua function called it
// (whose call instruction says how far down the caller's frame is), else the distance down
// to the caller (a continuation, as for a metamethod or a call the JIT stitched, a C call,
// a pcall) or, for a vararg function, to the frame it was called in.
class Frames {
 public:
  Frames(lua_State* co, const FrameLayout& f) : f_(f) {
    const auto* t = reinterpret_cast<const char*>(co);
    stack_ = readAt<const char*>(t + f.stackField);
    base_ = readAt<const char*>(t + f.baseField);
    top_ = readAt<const char*>(t + f.topField);
    frame_ = base_ - kSlot;
    // A pseudo-frame holding the thread itself (a yield from a hook) is no function's, and a
    // yield or C function is never vararg: either leaves the answer to lua_getstack.
    if (functionOf(frame_) == co || (readAt<uint64_t>(frame_) & 7) == kVararg) frame_ = nullptr;
  }
  /// The values on the thread's top frame (what it yielded).
  int values() const { return int((top_ - base_) / ptrdiff_t(kSlot)); }
  /// Whether value i (from 0) is a table or a userdata.
  bool object(int i) const {
    const uint64_t tag = readAt<uint64_t>(base_ + size_t(i) * kSlot) >> 47;
    return tag == f_.tableTag || tag == f_.userdataTag;
  }
  /// The slot of the frame below the top one; -1 when there is none.
  int callerSlot() const {
    const char* caller = below(frame_);
    return caller ? int((caller - stack_) / ptrdiff_t(kSlot)) : -1;
  }
  /// Whether the top frame's caller is the thread's bottom frame: 1 yes, 0 no, -1 unknown.
  int calledByBottom() const {
    const char* caller = below(frame_);
    if (!caller) return -1;
    if (atBottom(caller)) return 1;
    if ((readAt<uint64_t>(caller) & 7) != kVararg) return 0;
    const char* called = below(caller);  // a vararg function's frame sits above its arguments
    return called && atBottom(called) ? 1 : 0;
  }
  /// Whether no frame from the top one (level 0) or its caller (level 1) down to the bottom
  /// one was called as a metamethod: 1 none was, -1 cannot tell. Frames a Lua function's
  /// call instruction, a call the JIT stitched or a pcall called are plain calls, unless a
  /// helper that calls metamethods (`callers()`, asked when first needed) called them; any
  /// other continuation may be a metamethod's.
  template <typename Callers>
  int plainCallsToBottom(int level, Callers callers) const {
    const char* frame = level == 0 ? frame_ : below(frame_);
    const void* const* helpers = nullptr;
    for (int n = 0; frame && n < kFramesRead; ++n) {
      if (atBottom(frame)) return 1;
      const uint64_t type = readAt<uint64_t>(frame) & 7;
      const bool stitched = type == kCont && stitchedCall(frame);
      if (type != kLua && type != kLuaP && type != kVararg && type != kPcall && type != kPcallHook && !stitched)
        return -1;
      const char* caller = below(frame);
      if (type == kLua || type == kLuaP || stitched) {
        if (!caller) return -1;
        if (!helpers) helpers = callers();
        const void* fn = functionOf(caller);
        for (int i = 0; i < kMetamethodCallers; ++i)
          if (fn == helpers[i]) return -1;
      }
      frame = caller;
    }
    return -1;
  }
  /// The function of a frame.
  static const void* functionOf(const char* frame) {
    return reinterpret_cast<const void*>(uintptr_t(readAt<uint64_t>(frame - kSlot) & ((uint64_t(1) << 47) - 1)));
  }

  /// Whether a continuation frame returns behind a call instruction (its return address is
  /// two slots down).
  bool stitchedCall(const char* frame) const {
    if (f_.callOp < 0) return false;
    const uint64_t pc = readAt<uint64_t>(frame - 2 * kSlot);
    if (pc < 4096 || pc >= (uint64_t(1) << 47) || pc % 4 != 0) return false;
    return int(readAt<uint32_t>(reinterpret_cast<const char*>(uintptr_t(pc)) - 4) & 0xff) == f_.callOp;
  }

 private:
  // The frame kinds a link tells (its low three bits).
  static constexpr uint64_t kLua = 0, kCont = 2, kVararg = 3, kLuaP = 4, kPcall = 6, kPcallHook = 7;
  // Frames read before the walk through lua_getstack takes over, which asks as many.
  static constexpr int kFramesRead = 200;

  bool atBottom(const char* frame) const { return frame - stack_ == ptrdiff_t(f_.bottomSlot) * ptrdiff_t(kSlot); }
  const char* below(const char* frame) const {
    if (!frame || frame <= stack_ + kSlot) return nullptr;
    const uint64_t link = readAt<uint64_t>(frame);
    const char* caller;
    if ((link & 3) == 0) {
      const uint32_t call = readAt<uint32_t>(reinterpret_cast<const char*>(uintptr_t(link)) - 4);
      caller = frame - (2 + ((call >> 8) & 0xff)) * kSlot;
    } else {
      const uint64_t delta = link & ~uint64_t(7);
      if (delta >= uint64_t(frame - stack_)) return nullptr;
      caller = frame - delta;
    }
    return caller > stack_ + kSlot ? caller : nullptr;
  }

  const FrameLayout& f_;
  const char* stack_;
  const char* base_;
  const char* top_;
  const char* frame_;
};

// The chunk learnFrameLayout checks its reading against: functions that call yield
// themselves, from one call further up, as a metamethod, and from a vararg function (which
// yields its first argument).
constexpr char kLayoutProbe[] =
    "local yield, setmetatable = ... local function deeper(a) yield(a, a, a, a) end "
    "return function() local x, y = 1, 2 yield(x, y) end, function() local x = 3 deeper(x) end, "
    "function() local o = setmetatable({}, {__index = yield}) local _ = o.x end, "
    "function(...) local x = ... yield(x) end";

// The layout as the threads of L's state show it (see FrameLayout); bottomSlot -1 when
// even that is not as expected.
FrameLayout probeLayout(lua_State* L, int vmYieldRef) {
  FrameLayout f;
  const int top = lua_gettop(L);
  struct Restore {
    lua_State* L;
    int top;
    ~Restore() { lua_settop(L, top); }
  } restore{L, top};
  // A thread whose only frame is the VM's yield: that frame is the bottom one.
  lua_State* co = lua_newthread(L);
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, vmYieldRef);
  lua_xmove(L, co, 1);
  lua_Debug ar, below;
  if ((lua_resume)(co, 0) != LUA_YIELD || !lua_getstack(co, 0, &ar) || lua_getstack(co, 1, &below) ||
      (ar.i_ci >> 16) != 0 || (ar.i_ci & 0xffff) <= 0)
    return f;
  f.bottomSlot = ar.i_ci & 0xffff;
  lua_settop(L, top);

  // The pointers of lua_State: found in threads that yielded from Lua functions, where
  // lua_getstack tells where the yield's frame is and lua_gettop how many values it holds;
  // then what the frames read directly say must agree with lua_getstack in every probe.
  if (luaL_loadbuffer(L, kLayoutProbe, sizeof kLayoutProbe - 1, kHiddenChunk) != 0) return f;
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, vmYieldRef);
  lua_getglobal(L, "setmetatable");
  constexpr int kProbes = 4;
  if (lua_pcall(L, 2, kProbes, 0) != 0) return f;
  lua_State* probes[kProbes];
  for (int i = 0; i < kProbes; ++i) {
    probes[i] = lua_newthread(L);
    lua_pushvalue(L, top + 1 + i);
    lua_newuserdata(L, 1);  // what the vararg function yields
    lua_xmove(L, probes[i], 2);
    if ((lua_resume)(probes[i], 1) != LUA_YIELD) return f;
  }
  const auto frameOf = [](lua_State* t, int level) {
    lua_Debug d;
    return lua_getstack(t, level, &d) ? d.i_ci & 0xffff : -1;
  };
  // A thread's lua_State holds more words than this, all three pointers among them.
  constexpr int kWords = 11;
  const auto word = [](lua_State* t, int i) { return readAt<uint64_t>(reinterpret_cast<const char*>(t) + size_t(i) * 8); };
  const auto fits = [&](int b, int t, int s) {
    if (b == t || b == s || t == s) return false;
    for (lua_State* p : probes) {
      const uint64_t base = word(p, b), top = word(p, t), stack = word(p, s);
      if (base <= stack || base - stack != uint64_t(frameOf(p, 0) + 1) * kSlot || top < base ||
          top - base != uint64_t(lua_gettop(p)) * kSlot)
        return false;
    }
    return true;
  };
  for (int b = 1; b < kWords && !f.direct; ++b)
    for (int t = 1; t < kWords && !f.direct; ++t)
      for (int s = 1; s < kWords && !f.direct; ++s)
        if (fits(b, t, s)) {
          f.direct = true;
          f.baseField = b * 8;
          f.topField = t * 8;
          f.stackField = s * 8;
        }
  if (!f.direct) return f;
  // The tags: the metamethod probe yielded its table, the vararg probe its userdata.
  const auto tagOf = [&](lua_State* p) {
    return readAt<uint64_t>(readAt<const char*>(reinterpret_cast<const char*>(p) + f.baseField)) >> 47;
  };
  f.tableTag = tagOf(probes[2]);
  f.userdataTag = tagOf(probes[3]);
  const auto topFrame = [&](lua_State* p) {
    return readAt<const char*>(reinterpret_cast<const char*>(p) + f.baseField) - kSlot;
  };
  {
    // The call instruction that called yield in the first probe, and the instruction before
    // the return address of the metamethod probe's continuation, which is no call.
    const uint64_t link = readAt<uint64_t>(topFrame(probes[0]));
    const uint64_t cont = readAt<uint64_t>(topFrame(probes[2]));
    if ((link & 3) == 0 && (cont & 7) == 2) {
      f.callOp = int(readAt<uint32_t>(reinterpret_cast<const char*>(uintptr_t(link)) - 4) & 0xff);
      if (Frames(probes[2], f).stitchedCall(topFrame(probes[2]))) f.callOp = -1;
    }
  }
  bool agrees = lua_type(probes[2], 1) == LUA_TTABLE && lua_type(probes[3], 1) == LUA_TUSERDATA &&
                f.tableTag != f.userdataTag;
  for (int i = 0; i < kProbes && agrees; ++i) {
    const Frames frames(probes[i], f);
    agrees = frames.callerSlot() == frameOf(probes[i], 1) && frames.values() == lua_gettop(probes[i]);
    for (int v = 0; v < frames.values() && agrees; ++v) {
      const int type = lua_type(probes[i], v + 1);
      agrees = frames.object(v) == (type == LUA_TTABLE || type == LUA_TUSERDATA);
    }
  }
  agrees = agrees && Frames(probes[0], f).calledByBottom() == 1 && Frames(probes[1], f).calledByBottom() == 0 &&
           Frames(probes[2], f).calledByBottom() == 1 && Frames(probes[3], f).calledByBottom() == 1;
  const void* const noHelpers[kMetamethodCallers] = {};
  const auto none = [&] { return noHelpers; };
  const char* stack = readAt<const char*>(reinterpret_cast<const char*>(probes[0]) + f.stackField);
  // The first two probes yielded through the VM's yield, each called by a Lua function.
  (lua_rawgeti)(L, LUA_REGISTRYINDEX, vmYieldRef);
  const void* vmYield = lua_topointer(L, -1);
  lua_pop(L, 1);
  agrees = agrees && Frames::functionOf(topFrame(probes[0])) == vmYield &&
           Frames::functionOf(topFrame(probes[1])) == vmYield;
  agrees = agrees && Frames::functionOf(stack + size_t(f.bottomSlot) * kSlot) == lua_topointer(L, top + 1) &&
           Frames(probes[0], f).plainCallsToBottom(0, none) == 1 &&
           Frames(probes[1], f).plainCallsToBottom(1, none) == 1 &&
           Frames(probes[2], f).plainCallsToBottom(0, none) == -1 &&
           Frames(probes[3], f).plainCallsToBottom(0, none) == 1;
  f.direct = agrees;
  return f;
}
}  // namespace

void learnFrameLayout(lua_State* L, int vmYieldRef) {
  std::call_once(learningLayout, [&] {
    learntLayout = probeLayout(L, vmYieldRef);
    if (learntLayout.bottomSlot >= 0) frameLayout.store(&learntLayout, std::memory_order_release);
  });
}

void readFramesDirectly(bool on) {
  // The walk alone keeps the bottom slot, as when the reading did not check out.
  static FrameLayout walkOnly;
  if (learntLayout.bottomSlot < 0) return;
  walkOnly = learntLayout;
  walkOnly.direct = false;
  frameLayout.store(on ? &learntLayout : &walkOnly, std::memory_order_release);
}

bool frameLayoutKnown() {
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  return f && f->direct;
}

const void* yieldingFunction(lua_State* co) {
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  if (!f || !f->direct) return nullptr;
  const auto* t = reinterpret_cast<const char*>(co);
  const char* stack = readAt<const char*>(t + f->stackField);
  const char* base = readAt<const char*>(t + f->baseField);
  // A yielded thread's top frame holds its function and link below its base.
  if (base < stack + 2 * kSlot) return nullptr;
  return Frames::functionOf(base - kSlot);
}

namespace {
// framesAllowYield past its first lookup: `ar` is frame `level`, which has frames below it.
[[gnu::noinline]] int framesAboveAllowYield(lua_State* L, int level, lua_Debug& ar) {
  // The VM finds a frame by walking down from the top, so each frame is looked up once: a
  // frame is asked about only when the one below it was found, and that one is asked next.
  // Only the nearest kFramesAsked are asked: a metamethod further down than that lets the
  // yield pass, as the VM itself would.
  lua_Debug below;
  for (const int last = level + kFramesAsked; level < last && lua_getstack(L, level + 1, &below);
       ++level, ar = below) {
    (lua_getinfo)(L, "n", &ar);
    if (!ar.namewhat || !*ar.namewhat) continue;
    if (isMetamethodName(ar.namewhat)) return 0;
    // `//`, `#` and generalized iteration call their metamethods from the layer's helpers.
    if (isMetamethodName(ar.name) && std::strcmp(ar.name, "metamethod") == 0 &&
        std::strcmp(ar.namewhat, "local") == 0) {
      lua_Debug caller = below;
      if ((lua_getinfo)(L, "S", &caller) && isHiddenSource(caller.source)) return 0;
    }
  }
  return 1;
}
}  // namespace

int framesAllowYield(lua_State* L, int level) {
  // LuaJIT yields across metamethods; the language does not. The bottom frame was called
  // by a resume, never as a metamethod: only the frames above it are asked. The engine's
  // waits ask from a C function, the top frame, read as a yielded thread's.
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  if (f && f->direct && level <= 1 &&
      Frames(L, *f).plainCallsToBottom(level, [L] { return state(L).metamethodCallers; }) == 1)
    return 1;
  lua_Debug ar;
  if (!lua_getstack(L, level, &ar) || isBottomFrame(ar)) return 1;
  return framesAboveAllowYield(L, level, ar);
}

// A metamethod is always given the table or userdata whose metatable holds it as its first
// or second argument, so when no such value was yielded, yield itself was called plainly
// and only the frames below it need asking. Asked after every coroutine.yield: the common
// yield, from the coroutine's own function, is answered without a lookup.
bool yieldCrossedMetamethod(lua_State* co) {
  const FrameLayout* f = frameLayout.load(std::memory_order_acquire);
  int level;
  if (f && f->direct) {
    const Frames frames(co, *f);
    const int n = frames.values();
    level = n >= 1 && (frames.object(0) || (n >= 2 && frames.object(1))) ? 0 : 1;
    if (level == 1 && frames.calledByBottom() == 1) return false;
  } else {
    const auto object = [&](int i) {
      int t = lua_type(co, i);
      return t == LUA_TTABLE || t == LUA_TUSERDATA;
    };
    const int n = lua_gettop(co);
    level = n >= 1 && (object(1) || (n >= 2 && object(2))) ? 0 : 1;
  }
  return !framesAllowYield(co, level);
}

}  // namespace vorn::vuvu
