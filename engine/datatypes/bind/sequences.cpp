// NumberRange, NumberSequence, ColorSequence and their keypoints.
#include <vector>

#include "datatypes/bind/binding.h"
#include "datatypes/sequences.h"

namespace vorn::lua {

using namespace bind;

namespace {

// Gives scripts constructors, readable properties, equality and, for ranges, text for immutable
// range and curve values. Each type has a traits struct holding its payload, tag, name and
// property reader, which the shared index, namecall and equality templates are built from.
// Constructors check stack arguments, then leave one tagged userdata on the stack. Keypoints are
// made first and gathered into sequences through a table, or a sequence builds its own two from
// plain values. Sequences hold a vector, so they are constructed in place and registered with a
// destructor, while the other types are simply pushed.
struct RangeTraits {
  using Payload = NumberRange;
  static constexpr int tag = kNumberRange;
  static constexpr const char* name = "NumberRange";
  // A property reader pushes exactly one value and returns true, or pushes nothing and returns
  // false for an unknown key. The other traits here keep the same contract, so a new branch must
  // not push before it is sure of a match.
  static bool property(lua_State* L, const NumberRange& r, std::string_view k) {
    if (k == "Min") lua_pushnumber(L, r.min);
    else if (k == "Max") lua_pushnumber(L, r.max);
    else return false;
    return true;
  }
};

struct NumberKeyTraits {
  using Payload = NumberSequenceKeypoint;
  static constexpr int tag = kNumberSequenceKeypoint;
  static constexpr const char* name = "NumberSequenceKeypoint";
  static bool property(lua_State* L, const NumberSequenceKeypoint& k, std::string_view key) {
    if (key == "Time") lua_pushnumber(L, k.time);
    else if (key == "Value") lua_pushnumber(L, k.value);
    else if (key == "Envelope") lua_pushnumber(L, k.envelope);
    else return false;
    return true;
  }
};

struct ColorKeyTraits {
  using Payload = ColorSequenceKeypoint;
  static constexpr int tag = kColorSequenceKeypoint;
  static constexpr const char* name = "ColorSequenceKeypoint";
  static bool property(lua_State* L, const ColorSequenceKeypoint& k, std::string_view key) {
    // Time is a plain number, but Value goes out as a Color3 userdata, so its tag has to match the
    // type of k.value.
    if (key == "Time") lua_pushnumber(L, k.time);
    else if (key == "Value") push(L, kColor3, k.value);
    else return false;
    return true;
  }
};

// Shared reader for both sequence types, whose one property is Keypoints. Each read builds a new
// Lua table, so a script that edits the returned table does not change the sequence.
template <class Seq, class KeyTr>
bool pushKeypoints(lua_State* L, const Seq& s, std::string_view key) {
  if (key != "Keypoints") return false;
  const int n = static_cast<int>(s.keypoints.size());
  lua_createtable(L, n, 0);
  for (int i = 0; i < n; ++i) {
    push(L, KeyTr::tag, s.keypoints[static_cast<std::size_t>(i)]);
    // lua_rawseti pops the keypoint just pushed, which leaves the table on top again for the next
    // pass. The index shifts from C++ to Lua numbering: keypoints[0] lands in slot 1.
    lua_rawseti(L, -2, i + 1);
  }
  return true;
}

// Key and KeyTraits tell sequenceFromTable which element type to accept, and they must name the
// same keypoint type that property hands to pushKeypoints, or a table read from one sequence could
// not build another.
struct NumberSeqTraits {
  using Payload = NumberSequence;
  using Key = NumberSequenceKeypoint;
  using KeyTraits = NumberKeyTraits;
  static constexpr int tag = kNumberSequence;
  static constexpr const char* name = "NumberSequence";
  static bool property(lua_State* L, const NumberSequence& s, std::string_view k) {
    return pushKeypoints<NumberSequence, NumberKeyTraits>(L, s, k);
  }
};

struct ColorSeqTraits {
  using Payload = ColorSequence;
  using Key = ColorSequenceKeypoint;
  using KeyTraits = ColorKeyTraits;
  static constexpr int tag = kColorSequence;
  static constexpr const char* name = "ColorSequence";
  static bool property(lua_State* L, const ColorSequence& s, std::string_view k) {
    return pushKeypoints<ColorSequence, ColorKeyTraits>(L, s, k);
  }
};

int rangeNew(lua_State* L) {
  const float min = checkFloat(L, 1);
  // With one argument the range collapses to a point: 5 gives min 5 and max 5. Equal ends pass the
  // next test, while 3 and 1 raise the error.
  const float max = lua_isnoneornil(L, 2) ? min : checkFloat(L, 2);
  if (min > max) luaL_errorL(L, "NumberRange: invalid range");
  push(L, kNumberRange, NumberRange{min, max});
  return 1;
}

int rangeToString(lua_State* L) {
  const auto& r = check<NumberRange>(L, 1, kNumberRange, "NumberRange");
  // Room for two numbers of up to kFloatTextSize characters each and the two spaces, with two
  // bytes to spare. No terminator is needed because the length is passed explicitly.
  char buf[2 * kFloatTextSize + 4];
  char* out = appendFloat(buf, r.min);
  *out++ = ' ';
  out = appendFloat(out, r.max);
  *out++ = ' ';
  lua_pushlstring(L, buf, static_cast<size_t>(out - buf));
  return 1;
}

// Envelope is optional and defaults to 0. The time is stored as given; times are checked later,
// when sequenceFromTable gathers keypoints into a sequence.
int numberKeyNew(lua_State* L) {
  NumberSequenceKeypoint k;
  k.time = checkFloat(L, 1);
  k.value = checkFloat(L, 2);
  k.envelope = optFloat(L, 3, 0);
  push(L, kNumberSequenceKeypoint, k);
  return 1;
}

int colorKeyNew(lua_State* L) {
  ColorSequenceKeypoint k;
  k.time = checkFloat(L, 1);
  k.value = check<Color3>(L, 2, kColor3, "Color3");
  push(L, kColorSequenceKeypoint, k);
  return 1;
}

// The table form of a sequence constructor. Every error is raised after the keypoints
// gathered so far are freed, so a refused table leaves nothing behind.
template <class Tr>
int sequenceFromTable(lua_State* L) {
  using Key = typename Tr::Key;
  // Both results are declared outside the inner block because they must outlive the vector. The
  // block only records what went wrong, and the raising calls come after its closing brace.
  bool badElement = false;
  SequenceFault fault = SequenceFault::None;
  {
    std::vector<Key> keypoints;
    for (int i = 1; i <= static_cast<int>(lua_objlen(L, 1)); ++i) {
      lua_rawgeti(L, 1, i);
      // A null result means the element is not a keypoint of the wanted type. The pointer refers
      // to the value on the Lua stack, so the keypoint is copied into the vector before the pop.
      const auto* k = to<Key>(L, -1, Tr::KeyTraits::tag);
      if (!k) {
        badElement = true;  // the element stays on top for the message
        break;
      }
      keypoints.push_back(*k);
      lua_pop(L, 1);
    }
    if (!badElement) {
      // The checker sees only a count and a way to read the time at an index, which lets one
      // function serve both keypoint types.
      fault = checkSequenceTimes(keypoints.size(), [&](std::size_t i) { return keypoints[i].time; });
      if (fault == SequenceFault::None) {
        // The userdata block is raw memory, so the sequence has to be constructed there before its
        // vector can be assigned. Moving the keypoints hands over the buffer without copying them.
        auto* seq = new (lua_newuserdatatagged(L, sizeof(typename Tr::Payload), Tr::tag))
            typename Tr::Payload();
        seq->keypoints = std::move(keypoints);
        return 1;
      }
    }
  }
  // Index -1 is still the rejected element, since the loop broke out before popping it. Popping it
  // there would make this message describe some other value.
  if (badElement) luaL_typeerrorL(L, -1, Tr::KeyTraits::name);
  luaL_errorL(L, "%s: %s", Tr::name, sequenceFaultText(fault));
}

int numberSeqNew(lua_State* L) {
  // The table form is tried first because checkFloat below accepts only a number. Otherwise the
  // arguments are the start and end values.
  if (lua_istable(L, 1)) return sequenceFromTable<NumberSeqTraits>(L);
  const float first = checkFloat(L, 1);
  const float second = lua_isnoneornil(L, 2) ? first : checkFloat(L, 2);
  auto* seq = new (lua_newuserdatatagged(L, sizeof(NumberSequence), kNumberSequence)) NumberSequence();
  // Builds keypoints at times 0 and 1 with no envelope. A single argument 5 gives (0, 5, 0) and
  // (1, 5, 0), a constant curve.
  seq->keypoints = {{0.0f, first, 0.0f}, {1.0f, second, 0.0f}};
  return 1;
}

int colorSeqNew(lua_State* L) {
  if (lua_istable(L, 1)) return sequenceFromTable<ColorSeqTraits>(L);
  const Color3 first = check<Color3>(L, 1, kColor3, "Color3");
  // A missing second colour repeats the first, giving the same colour at times 0 and 1.
  const Color3 second = lua_isnoneornil(L, 2) ? first : check<Color3>(L, 2, kColor3, "Color3");
  auto* seq = new (lua_newuserdatatagged(L, sizeof(ColorSequence), kColorSequence)) ColorSequence();
  seq->keypoints = {{0.0f, first}, {1.0f, second}};
  return 1;
}

}  // namespace

// Runs the destructor so that the vector frees its heap buffer. The block holding the sequence
// belongs to Lua and must not be deleted here.
void destroyNumberSequence(lua_State*, void* payload) {
  static_cast<NumberSequence*>(payload)->~NumberSequence();
}

void destroyColorSequence(lua_State*, void* payload) {
  static_cast<ColorSequence*>(payload)->~ColorSequence();
}

// Each type is installed first, then its constructor table is opened with beginGlobal and named
// with publishGlobal. Only the two sequence types pass a destructor; dropping it would leak their
// keypoint buffers.
void registerSequenceTypes(lua_State* L) {
  installType(L, kNumberRange, "NumberRange", indexOf<RangeTraits>, namecallOf<RangeTraits>, {},
              {{"__eq", eqOf<RangeTraits>}, {"__tostring", rangeToString}});
  beginGlobal(L, {{"new", rangeNew}});
  publishGlobal(L, "NumberRange");

  installType(L, kNumberSequenceKeypoint, "NumberSequenceKeypoint", indexOf<NumberKeyTraits>,
              namecallOf<NumberKeyTraits>, {}, {{"__eq", eqOf<NumberKeyTraits>}});
  beginGlobal(L, {{"new", numberKeyNew}});
  publishGlobal(L, "NumberSequenceKeypoint");

  installType(L, kNumberSequence, "NumberSequence", indexOf<NumberSeqTraits>,
              namecallOf<NumberSeqTraits>, {}, {{"__eq", eqOf<NumberSeqTraits>}},
              destroyNumberSequence);
  beginGlobal(L, {{"new", numberSeqNew}});
  publishGlobal(L, "NumberSequence");

  installType(L, kColorSequenceKeypoint, "ColorSequenceKeypoint", indexOf<ColorKeyTraits>,
              namecallOf<ColorKeyTraits>, {}, {{"__eq", eqOf<ColorKeyTraits>}});
  beginGlobal(L, {{"new", colorKeyNew}});
  publishGlobal(L, "ColorSequenceKeypoint");

  installType(L, kColorSequence, "ColorSequence", indexOf<ColorSeqTraits>,
              namecallOf<ColorSeqTraits>, {}, {{"__eq", eqOf<ColorSeqTraits>}},
              destroyColorSequence);
  beginGlobal(L, {{"new", colorSeqNew}});
  publishGlobal(L, "ColorSequence");
}

}  // namespace vorn::lua
