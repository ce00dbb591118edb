// A runtime with a local player and its PlayerGui, a 1280 x 720 viewport and helpers to
// build GUI trees from C++.
#pragma once

#include "lua/support/runtime_fixture.h"

#include <memory>
#include <string>

#include "gui/gui_geometry.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/viewport.h"

namespace vorn::lua::test {

inline Value udim2(float xs, int32_t xo, float ys, int32_t yo) {
  return Value(UDim2{UDim{xs, xo}, UDim{ys, yo}});
}
inline Value offset2(int32_t x, int32_t y) { return udim2(0, x, 0, y); }

inline void setViewport(float width, float height) {
  const float size[2] = {width, height};
  setViewportSize(size);
}

class GuiFixture : public RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    setViewport(1280, 720);
    Instance& players = *getService(*runtime->game, "Players");
    player = make("Player", "Player1", &players);
    set(players, "LocalPlayer", Value(player));
    playerGui = make("PlayerGui", "PlayerGui", player.get());
  }
  void TearDown() override {
    setViewport(1280, 720);
    RuntimeFixture::TearDown();
  }

  /// Writes a property through its setter.
  static void set(Instance& object, const char* name, const Value& value) {
    const PropertyDescriptor* p = object.classDescriptor()->findProperty(name);
    ASSERT_NE(p, nullptr) << name;
    if (!p->setter) {
      object.storeValue(p, value);  // read-only (LocalPlayer): stored as the game client does
      return;
    }
    p->setter(object, value);
  }
  /// Reads a property through its getter.
  static Value get(const Instance& object, const char* name) {
    const PropertyDescriptor* p = object.classDescriptor()->findProperty(name);
    EXPECT_NE(p, nullptr) << name;
    return p ? p->getter(object) : Value();
  }
  /// A GuiObject of `cls` at `position` sized `size` (offsets) under `parent`.
  std::shared_ptr<Instance> frame(Instance* parent, const std::string& name, int32_t x, int32_t y,
                                  int32_t w, int32_t h, const char* cls = "Frame") {
    auto f = make(cls, name, parent);
    set(*f, "Position", offset2(x, y));
    set(*f, "Size", offset2(w, h));
    return f;
  }
  /// A ScreenGui under the PlayerGui.
  std::shared_ptr<Instance> layer(const std::string& name, bool ignoreInset = false) {
    auto s = make("ScreenGui", name, playerGui.get());
    set(*s, "IgnoreGuiInset", Value(ignoreInset));
    return s;
  }

  std::shared_ptr<Instance> player;
  std::shared_ptr<Instance> playerGui;
};

/// "x,y,w,h" of a rectangle, for readable expectations.
inline std::string str(const GuiRect& r) {
  auto n = [](float v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  };
  return n(r.x) + "," + n(r.y) + "," + n(r.width) + "," + n(r.height);
}

}  // namespace vorn::lua::test
