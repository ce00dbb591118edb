/*
 * Resolves which team a player belongs to and answers the script calls that list or look up
 * players. Membership is not stored anywhere: teamOf works it out on each read from the player's
 * Neutral and TeamColor and the children of Teams, so the Team property and Team:GetPlayers agree.
 * Writing Team becomes writes of TeamColor and Neutral, whose setters go through setTracked and
 * announce Team as well.
 */
#include "services/players.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "lua/bridge.h"
#include "enums/enum_registry.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "services/stored_helpers.h"
#include "vuvu/vuvu.h"
#include "world/characters.h"

namespace vorn {

namespace {


// Stores a changed value and reports it, then reports that Team may read differently.
void setTracked(Instance& player, const PropertyDescriptor& desc, const Value& value) {
  // Comes before the comparison and the store, so a value that check rejects by throwing is
  // neither kept nor reported.
  desc.check(value);
  // Writing the value already held ends here, with no change signals.
  if (desc.getter(player) == value) return;
  // Stored before either signal, so a handler that reads the property or Team sees the new state.
  player.storeValue(&desc, value);
  player.propertyChanged(desc.name);
  // Team has no storage that could report its own change. The signal means Team may differ, not
  // that it does: a new TeamColor on a neutral player fires it too.
  player.propertyChanged("Team");
}

Instance* teamsService() {
  DataModel* game = currentDataModel();
  return game ? findService(*game, "Teams") : nullptr;
}

// First child of Teams whose TeamColor matches, unless the player is neutral.
Instance* teamOf(const Instance& player, Instance* teams) {
  if (!teams) return nullptr;
  const Value neutral = readProperty(player, "Neutral");
  const Value color = readProperty(player, "TeamColor");
  // A Neutral value that is not a Boolean counts as neutral and gives no team.
  if (const bool* n = neutral.asIf<ValueKind::Boolean>(); !n || *n) return nullptr;
  for (const auto& child : teams->children()) {
    // Child order decides between teams of the same color: the first one gets the players.
    if (child->isA("Team") && readProperty(*child, "TeamColor") == color) return child.get();
  }
  return nullptr;
}

// Leaves one new array on the stack. A null team lists every Player child; otherwise only those
// whose resolved team is this very object, so a team sharing its color with an earlier one gets an
// empty array.
void pushPlayerArray(lua_State* L, const Instance& parent, const Instance* team) {
  lua_createtable(L, 0, 0);
  int n = 0;
  // Looked up once for the whole loop, and only when there is a team to filter by.
  Instance* teams = team ? teamsService() : nullptr;
  for (const auto& child : parent.children()) {
    if (!child->isA("Player")) continue;
    if (team && teamOf(*child, teams) != team) continue;
    lua::pushInstance(L, child.get());
    // Pops the pushed player. The counter moves only for listed players, so indexes run from 1
    // without gaps.
    lua_rawseti(L, -2, ++n);
  }
}

}  // namespace

void addPlayerProperties(ClassDescriptor& player) {
  for (const char* name : {"TeamColor", "Neutral"}) {
    // The setter captures this pointer, so the descriptor must keep its address while the class is
    // in use, also when further properties are added.
    PropertyDescriptor* desc =
        std::string_view(name) == "TeamColor"
            ? &define::stored(player, name, PropKind::BrickColor, Value(BrickColor{1}))
            : &storedBool(player, name, true);
    desc->setter = [desc](Instance& instance, const Value& v) { setTracked(instance, *desc, v); };
  }
  PropertyDescriptor& team = player.addProperty(
      "Team", PropKind::Object,
      [](const Instance& instance) -> Value {
        Instance* t = teamOf(instance, teamsService());
        return t ? Value(t->weak_from_this().lock()) : Value();
      },
      [](Instance& instance, const Value& v) {
        const ClassDescriptor& cls = *instance.classDescriptor();
        const PropertyDescriptor* color = cls.findProperty("TeamColor");
        const PropertyDescriptor* neutral = cls.findProperty("Neutral");
        if (!color || !neutral) throw ScriptError("unexpected class");
        if (v.kind() == ValueKind::Nil) {
          // Only Neutral changes. TeamColor keeps the last color, so setting Neutral back to false
          // returns the player to that team.
          neutral->setter(instance, Value(true));
          return;
        }
        const auto* held = v.asIf<ValueKind::Instance>();
        if (!held || !*held) throw ScriptError("Unable to assign property Team. Team expected");
        // The color goes first, while a neutral player still reads as teamless. With the order
        // reversed, a neutral player with an old red TeamColor joining blue would briefly be on
        // red.
        color->setter(instance, readProperty(**held, "TeamColor"));
        neutral->setter(instance, Value(false));
      });
  team.copied = false;
  team.nullable = true;
  team.requiredClass = "Team";
}

// Players:GetPlayers() and Players:GetChildren()
int playersGetPlayers(lua_State* L) {
  // Also bound to Players:GetChildren, which therefore leaves out children that are not Players.
  pushPlayerArray(L, *lua::checkInstance(L, 1), nullptr);
  return 1;
}

// Players:GetPlayerFromCharacter(character)
int playersGetPlayerFromCharacter(lua_State* L) {
  lua::checkInstance(L, 1);
  // True for an explicit nil only; a missing argument goes on to checkInstance.
  if (lua_isnil(L, 2)) {
    lua_pushnil(L);
    return 1;
  }
  Instance* character = lua::checkInstance(L, 2);
  Instance* player = characters::playerFromCharacter(*character);
  if (player) {
    // The lookup counts only if the player's Character still refers to this model, so a former
    // character does not yield its old player.
    const Value held = readProperty(*player, "Character");
    const auto* ref = held.asIf<ValueKind::Instance>();
    if (!ref || ref->get() != character) player = nullptr;
  }
  lua::pushInstance(L, player);
  return 1;
}

// Players:GetPlayerByUserId(userId)
int playersGetPlayerByUserId(lua_State* L) {
  const Instance* self = lua::checkInstance(L, 1);
  const Value id(luaL_checknumber(L, 2));
  for (const auto& child : self->children()) {
    if (child->isA("Player") && readProperty(*child, "UserId") == id) {
      lua::pushInstance(L, child.get());
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

// Players:GetUserThumbnailAsync(userId, thumbnailType, thumbnailSize)
int playersGetUserThumbnailAsync(lua_State* L) {
  lua::checkInstance(L, 1);
  const double userId = luaL_checknumber(L, 2);
  const EnumItemDesc* type = lua::checkEnumItem(L, 3, *findEnum("ThumbnailType"));
  const EnumItemDesc* size = lua::checkEnumItem(L, 4, *findEnum("ThumbnailSize"));
  std::string word = type->name;
  if (word == "HeadShot") word = "AvatarHeadShot";
  else if (word == "AvatarThumbnail") word = "Avatar";
  int w = 0;
  int h = 0;
  // "Size420x420" gives 420 and 420. A name that yields only one number, such as "Size150", resets
  // both to 0 rather than keeping half a size.
  if (std::sscanf(size->name.c_str(), "Size%dx%d", &w, &h) != 2) w = h = 0;
  char buf[160];
  // The id is printed without fraction or exponent, and snprintf cuts the text to fit the buffer.
  std::snprintf(buf, sizeof buf, "vornthumb://type=%s&id=%.0f&w=%d&h=%d", word.c_str(), userId,
                w, h);
  lua_pushstring(L, buf);
  lua_pushboolean(L, 1);
  return 2;
}

// Player:LoadCharacter()
int playerLoadCharacter(lua_State* L) {
  if (!dynamic_cast<Player*>(lua::checkInstance(L, 1))) luaL_argerror(L, 1, "unexpected class");
  luaL_error(L, "LoadCharacter can only be called by the backend server");
}

// Team:GetPlayers()
int teamGetPlayers(lua_State* L) {
  const Instance* self = lua::checkInstance(L, 1);
  DataModel* game = currentDataModel();
  Instance* players = game ? findService(*game, "Players") : nullptr;
  if (!players) {
    // Without a data model or a Players service the script still gets a table it can loop over,
    // not nil.
    lua_createtable(L, 0, 0);
    return 1;
  }
  pushPlayerArray(L, *players, self);
  return 1;
}

}  // namespace vorn
