// Window events on their way to the input service, on SDL's dummy video driver: the key
// table, the game's mouse button numbers and events held back behind a quit.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/window_input.h"
#include "enums/enum_registry.h"
#include "input/window_events.h"
#include "lua/support/runtime_fixture.h"

namespace vorn::app {
namespace {

TEST(KeyCodes, ScancodesMapToTheirKeyCodeItems) {
  const struct {
    int scancode;
    const char* name;  // null: no key event
  } cases[] = {
      {4, "A"},          {29, "Z"},           {30, "One"},         {39, "Zero"},
      {40, "Return"},    {44, "Space"},       {49, "BackSlash"},   {50, nullptr},
      {51, "Semicolon"}, {57, "CapsLock"},    {58, "F1"},          {69, "F12"},
      {70, nullptr},     {72, nullptr},       {73, "Insert"},      {78, "PageDown"},
      {79, "Right"},     {82, "Up"},          {83, nullptr},       {84, "KeypadDivide"},
      {88, "KeypadEnter"}, {89, "KeypadOne"}, {97, "KeypadNine"},  {98, "KeypadZero"},
      {99, "KeypadPeriod"}, {100, nullptr},   {223, nullptr},      {224, "LeftControl"},
      {227, "LeftSuper"}, {228, "RightControl"}, {231, "RightSuper"}, {232, nullptr},
      {0, nullptr},      {3, nullptr},        {-1, nullptr},       {100000, nullptr},
  };
  for (const auto& c : cases) {
    const EnumItemDesc* item = keyCodeForScancode(c.scancode);
    if (!c.name) {
      EXPECT_EQ(item, nullptr) << c.scancode;
      continue;
    }
    ASSERT_NE(item, nullptr) << c.scancode;
    EXPECT_EQ(item->name, c.name) << c.scancode;
    EXPECT_EQ(item->enumType->name, "KeyCode");
  }
}

TEST(MouseButtons, RightAndMiddleSwapToTheGamesNumbers) {
  EXPECT_EQ(gameMouseButton(SDL_BUTTON_LEFT), 1);
  EXPECT_EQ(gameMouseButton(SDL_BUTTON_RIGHT), 2);
  EXPECT_EQ(gameMouseButton(SDL_BUTTON_MIDDLE), 3);
  EXPECT_EQ(gameMouseButton(SDL_BUTTON_X1), 0);
  EXPECT_EQ(gameMouseButton(0), 0);
}

class WindowInput : public lua::test::RuntimeFixture {
 public:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  void TearDown() override {
    SDL_Quit();
    RuntimeFixture::TearDown();
  }

  static void push(SDL_Event event) { ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError(); }
  static void key(int scancode, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    push(e);
  }
  static void button(int sdlButton, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = static_cast<Uint8>(sdlButton);
    push(e);
  }
  static void quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    push(e);
  }
  static int queued() { return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT); }

  // What scripts see of the held keys and buttons.
  std::string held() {
    log.clear();
    run(R"(
      local uis = game:GetService("UserInputService")
      record(uis:IsKeyDown(Enum.KeyCode.A), uis:IsKeyDown(Enum.KeyCode.B),
             uis:IsMouseButtonPressed(Enum.UserInputType.MouseButton1),
             uis:IsMouseButtonPressed(Enum.UserInputType.MouseButton2),
             uis:IsMouseButtonPressed(Enum.UserInputType.MouseButton3)))");
    return lua::test::joined(log);
  }
};

TEST_F(WindowInput, EventsReachTheInputServiceAndStopAtAQuit) {
  run(R"(
    game:GetService("UserInputService").InputBegan:Connect(function(input, processed)
      record("began", processed)
    end))");
  key(4, true);   // A
  key(4, true);   // a repeat of a held key
  key(70, true);  // Print Screen: no KeyCode
  button(SDL_BUTTON_MIDDLE, true);
  button(SDL_BUTTON_X1, true);
  quit();
  key(5, true);   // B, behind the quit
  EXPECT_FALSE(pumpWindowEvents());
  EXPECT_EQ(queued(), 1) << "the event behind the quit stays queued";
  runtime->drainDeferred();
  EXPECT_EQ(lua::test::joined(log), "began false|began false");
  EXPECT_EQ(held(), "true false false false true");

  log.clear();
  EXPECT_TRUE(pumpWindowEvents());
  runtime->drainDeferred();
  EXPECT_EQ(lua::test::joined(log), "began false");
  EXPECT_EQ(held(), "true true false false true");

  // Losing the focus lets go of everything still held.
  SDL_Event focus{};
  focus.type = SDL_WINDOWEVENT;
  focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
  push(focus);
  button(SDL_BUTTON_RIGHT, true);
  EXPECT_TRUE(pumpWindowEvents());
  runtime->drainDeferred();
  EXPECT_EQ(held(), "false false false true false");

  // Closing the window stops like a quit: with the image decoder's hidden window open, SDL
  // sends no quit of its own.
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  push(close);
  EXPECT_FALSE(pumpWindowEvents());
}

}  // namespace
}  // namespace vorn::app
