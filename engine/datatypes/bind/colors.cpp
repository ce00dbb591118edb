// Color3, BrickColor and PhysicalProperties.
#include <cstdlib>
#include <cstring>

#include "datatypes/bind/binding.h"
#include "datatypes/brick_palette.h"
#include "datatypes/colors.h"
#include "datatypes/material_physics.h"
#include "lua/bridge.h"

namespace vorn::lua {

using namespace bind;

namespace {

// ---- Color3 ----

struct ColorTraits {
  using Payload = Color3;
  // This tag and the name below have to match those that color() checks and registerColor3
  // installs, because push stores only a tag and to and check read it back.
  static constexpr int tag = kColor3;
  static constexpr const char* name = "Color3";
  // A false result means the key is unknown and nothing was pushed. The length test comes first,
  // so k[0] is read only from a one-character key: an empty key and "Red" both fail here.
  static bool property(lua_State* L, const Color3& c, std::string_view k) {
    if (k.size() != 1) return false;
    switch (k[0]) {
      case 'R': case 'r': lua_pushnumber(L, c.r); return true;
      case 'G': case 'g': lua_pushnumber(L, c.g); return true;
      case 'B': case 'b': lua_pushnumber(L, c.b); return true;
      default: return false;
    }
  }
};

const Color3& color(lua_State* L, int idx) { return check<Color3>(L, idx, kColor3, "Color3"); }

// Arguments are read from last to first, so with several bad ones the highest index is met first.
// Left-out components are 0, and values outside 0 to 1 are kept.
int c3New(lua_State* L) {
  const float b = optFloat(L, 3, 0);
  const float g = optFloat(L, 2, 0);
  const float r = optFloat(L, 1, 0);
  push(L, kColor3, Color3{r, g, b});
  return 1;
}

int c3FromRGB(lua_State* L) {
  const float b = optFloat(L, 3, 0);
  const float g = optFloat(L, 2, 0);
  const float r = optFloat(L, 1, 0);
  // Scales 0 to 255 down to 0 to 1 without clamping: 51 becomes 0.2 and 510 becomes 2.
  push(L, kColor3, Color3{r / 255.0f, g / 255.0f, b / 255.0f});
  return 1;
}

int c3FromHSV(lua_State* L) {
  const float v = checkFloat(L, 3);
  const float s = checkFloat(L, 2);
  const float h = checkFloat(L, 1);
  push(L, kColor3, Color3::fromHSV(h, s, v));
  return 1;
}

// Returns three separate Lua values, so the count must match the pushes. It serves both c:ToHSV()
// and Color3.toHSV(c), as the colour is argument 1 in either call.
int c3ToHSV(lua_State* L) {
  float h, s, v;
  color(L, 1).toHSV(h, s, v);
  lua_pushnumber(L, h);
  lua_pushnumber(L, s);
  lua_pushnumber(L, v);
  return 3;
}

int c3FromHex(lua_State* L) {
  const char* text = luaL_checklstring(L, 1, nullptr);
  Color3 c;
  // The length comes from strlen, so text after an embedded zero byte is ignored. luaL_errorL does
  // not return, so c is pushed only after a successful conversion.
  if (!colorFromHex(std::string_view(text, std::strlen(text)), c)) {
    luaL_errorL(L, "Unable to convert characters to hex value");
  }
  push(L, kColor3, c);
  return 1;
}

int c3ToHex(lua_State* L) {
  char hex[7];
  colorToHex(color(L, 1), hex);
  // The length is given explicitly, so exactly six characters reach the script and the seventh
  // byte of the buffer does not.
  lua_pushlstring(L, hex, 6);
  return 1;
}

// t is not clamped, so values outside 0 to 1 extrapolate: from 0.2 to 0.6, t = 0.5 gives 0.4 and t
// = 2 gives 1. At t = 0 the result is a; at t = 1 it can differ from b by rounding.
int c3Lerp(lua_State* L) {
  const Color3 a = color(L, 1);
  const float t = checkFloat(L, 3);
  const Color3 b = color(L, 2);
  push(L, kColor3, Color3{(b.r - a.r) * t + a.r, (b.g - a.g) * t + a.g, (b.b - a.b) * t + a.b});
  return 1;
}

// Uses to instead of check, so an operand of another type makes the result false and raises no
// argument error.
int c3Eq(lua_State* L) {
  const auto* a = to<Color3>(L, 1, kColor3);
  const auto* b = to<Color3>(L, 2, kColor3);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

int c3ToString(lua_State* L) {
  const Color3& c = color(L, 1);
  pushFloatList(L, {c.r, c.g, c.b});
  return 1;
}

// ---- PhysicalProperties ----

struct PhysTraits {
  using Payload = PhysicalProperties;
  static constexpr int tag = kPhysicalProperties;
  static constexpr const char* name = "PhysicalProperties";
  static bool property(lua_State* L, const PhysicalProperties& p, std::string_view k) {
    // v stays unset for an unknown key, so that branch has to return before the push below.
    float v;
    if (k == "Density") v = p.density;
    else if (k == "Friction") v = p.friction;
    else if (k == "Elasticity") v = p.elasticity;
    else if (k == "FrictionWeight") v = p.frictionWeight;
    else if (k == "ElasticityWeight") v = p.elasticityWeight;
    else return false;
    lua_pushnumber(L, v);
    return true;
  }
};

int ppNew(lua_State* L) {
  // An enum item as the first argument selects the material form, and later arguments are then
  // ignored. This test must come before the numeric reads, which would treat the item as a bad
  // density.
  if (const EnumItemDesc* item = toEnumItem(L, 1)) {
    push(L, kPhysicalProperties, materialPhysicalProperties(item));
    return 1;
  }
  PhysicalProperties p;
  p.density = checkFloat(L, 1);
  p.friction = checkFloat(L, 2);
  p.elasticity = checkFloat(L, 3);
  // Only the two weights may be left out, and each is then 1. Density, friction and elasticity are
  // required in the numeric form.
  p.frictionWeight = optFloat(L, 4, 1);
  p.elasticityWeight = optFloat(L, 5, 1);
  push(L, kPhysicalProperties, p);
  return 1;
}

int ppEq(lua_State* L) {
  const auto* a = to<PhysicalProperties>(L, 1, kPhysicalProperties);
  const auto* b = to<PhysicalProperties>(L, 2, kPhysicalProperties);
  lua_pushboolean(L, a && b && *a == *b);
  return 1;
}

int ppToString(lua_State* L) {
  const auto& p = check<PhysicalProperties>(L, 1, kPhysicalProperties, "PhysicalProperties");
  pushFloatList(L, {p.density, p.friction, p.elasticity, p.frictionWeight, p.elasticityWeight});
  return 1;
}

// ---- BrickColor ----

struct BrickTraits {
  using Payload = BrickColor;
  static constexpr int tag = kBrickColor;
  static constexpr const char* name = "BrickColor";
  // The payload holds just a palette number, so each property comes from the palette entry.
  // Component keys are lower case only, whereas Color3 takes "R" and "r" alike.
  static bool property(lua_State* L, const BrickColor& b, std::string_view k) {
    const BrickColorEntry& e = brickColorEntry(b.number);
    if (k == "Name") {
      lua_pushstring(L, e.name);
    } else if (k == "Number") {
      lua_pushnumber(L, e.number);
    } else if (k == "Color") {
      // Palette components are on a 0 to 255 scale and scripts see 0 to 1, so 255 reads as 1. The
      // r, g and b keys use the same division and therefore agree with Color.
      push(L, kColor3, Color3{static_cast<float>(e.r) / 255.0f, static_cast<float>(e.g) / 255.0f,
                              static_cast<float>(e.b) / 255.0f});
    } else if (k == "r") {
      lua_pushnumber(L, static_cast<float>(e.r) / 255.0f);
    } else if (k == "g") {
      lua_pushnumber(L, static_cast<float>(e.g) / 255.0f);
    } else if (k == "b") {
      lua_pushnumber(L, static_cast<float>(e.b) / 255.0f);
    } else {
      return false;
    }
    return true;
  }
};

// A null entry stands for a failed lookup and becomes the default colour, so callers can pass a
// lookup result on without testing it.
void pushBrick(lua_State* L, const BrickColorEntry* e) {
  push(L, kBrickColor, BrickColor{(e ? e : defaultBrickColor())->number});
}

int bcNew(lua_State* L) {
  // The exact type is tested because Lua converts freely between numbers and strings. The string
  // "26" is therefore looked up as a name, while the number 26 is looked up as a palette number.
  if (lua_type(L, 1) == LUA_TSTRING) {
    size_t len = 0;
    const char* s = lua_tolstring(L, 1, &len);
    pushBrick(L, brickColorByName(std::string_view(s, len)));
  } else if (const auto* c = to<Color3>(L, 1, kColor3)) {
    pushBrick(L, nearestBrickColor(*c));
  } else if (lua_gettop(L) < 3) {
    // Numbers saturate to 32 bits (NaN is 0) before the lookup.
    pushBrick(L, lua_type(L, 1) == LUA_TNUMBER
                     ? brickColorByNumber(truncToInt32(lua_tonumber(L, 1)))
                     : nullptr);
  } else {
    // Reached with three or more arguments when the first is neither a string nor a Color3.
    // Components are used as given, on the 0 to 1 scale of Color3.new. With two numbers, as in
    // BrickColor.new(21, 5), the branch above runs instead and ignores the second.
    const float b = checkFloat(L, 3);
    const float g = checkFloat(L, 2);
    const float r = checkFloat(L, 1);
    pushBrick(L, nearestBrickColor(Color3{r, g, b}));
  }
  return 1;
}

int bcPalette(lua_State* L) {
  const int index = luaL_checkinteger(L, 1);
  const auto palette = brickColorPalette();
  // Indices start at 0, unlike Lua arrays, so the last valid one is size - 1. The sign is tested
  // before the cast to an unsigned type.
  if (index < 0 || static_cast<std::size_t>(index) >= palette.size()) {
    luaL_errorL(L, "palette index out of range");
  }
  pushBrick(L, &palette[static_cast<std::size_t>(index)]);
  return 1;
}

int bcRandom(lua_State* L) {
  const auto palette = brickColorPalette();
  // std::rand uses process-wide state, so other callers advance the same sequence. The remainder
  // keeps the index below the palette size, which must not be zero.
  pushBrick(L, &palette[static_cast<std::size_t>(std::rand()) % palette.size()]);
  return 1;
}

// Each Number gives its own plain C function, so no upvalue is needed to carry the constant. The
// number is stored without a lookup, so it has to be one that the palette contains.
template <int Number>
int bcNamed(lua_State* L) {
  push(L, kBrickColor, BrickColor{Number});
  return 1;
}

int bcEq(lua_State* L) {
  const auto* a = to<BrickColor>(L, 1, kBrickColor);
  const auto* b = to<BrickColor>(L, 2, kBrickColor);
  // The number is the whole identity of a BrickColor, so component values are not compared.
  lua_pushboolean(L, a && b && a->number == b->number);
  return 1;
}

int bcToString(lua_State* L) {
  const auto& b = check<BrickColor>(L, 1, kBrickColor, "BrickColor");
  lua_pushstring(L, brickColorEntry(b.number).name);
  return 1;
}

}  // namespace

void registerColor3(lua_State* L) {
  using Tr = ColorTraits;
  // "Lerp" and "lerp" share one function, so both spellings behave alike.
  installType(L, Tr::tag, Tr::name, indexOf<Tr>, namecallOf<Tr>,
              {{"Lerp", c3Lerp}, {"lerp", c3Lerp}, {"ToHSV", c3ToHSV}, {"ToHex", c3ToHex}},
              {{"__eq", c3Eq}, {"__tostring", c3ToString}});
  beginGlobal(L, {{"new", c3New},
                  {"fromRGB", c3FromRGB},
                  {"fromHSV", c3FromHSV},
                  {"toHSV", c3ToHSV},
                  {"fromHex", c3FromHex}});
  publishGlobal(L, "Color3");
}

void registerBrickColor(lua_State* L) {
  // The empty list means no methods: scripts read these values through properties and create them
  // with new.
  installType(L, PhysTraits::tag, PhysTraits::name, indexOf<PhysTraits>, namecallOf<PhysTraits>,
              {}, {{"__eq", ppEq}, {"__tostring", ppToString}});
  beginGlobal(L, {{"new", ppNew}});
  publishGlobal(L, "PhysicalProperties");

  installType(L, BrickTraits::tag, BrickTraits::name, indexOf<BrickTraits>,
              namecallOf<BrickTraits>, {}, {{"__eq", bcEq}, {"__tostring", bcToString}});
  // The named colours are functions, so a script writes BrickColor.Red() with the call.
  beginGlobal(L, {{"new", bcNew},
                  {"palette", bcPalette},
                  {"random", bcRandom},
                  {"White", bcNamed<1>},
                  {"Gray", bcNamed<194>},
                  {"DarkGray", bcNamed<199>},
                  {"Black", bcNamed<26>},
                  {"Red", bcNamed<21>},
                  {"Yellow", bcNamed<24>},
                  {"Green", bcNamed<28>},
                  {"Blue", bcNamed<23>}});
  publishGlobal(L, "BrickColor");
}

}  // namespace vorn::lua
