// The screen size the window reports, and the camera signal it gives only when it changes.
#include <gtest/gtest.h>

#include "lua/support/runtime_fixture.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/viewport.h"

namespace vorn::lua::test {
namespace {

using WindowInput = RuntimeFixture;

TEST_F(WindowInput, OnlyAChangedViewportSizeReachesTheCamera) {
  Instance* ws = workspace(*runtime->game);
  auto camera = make("Camera", "Camera", ws);
  ws->classDescriptor()->findProperty("CurrentCamera")->setter(*ws, Value(camera));
  run(R"(
    workspace.CurrentCamera.Changed:Connect(function(name)
      record(name)
    end))");
  const float sizes[][2] = {{1280, 720}, {800, 600}, {800, 600}, {800, 601}, {1280, 720}};
  for (const auto& size : sizes) setViewportSize(size);
  runtime->drainDeferred();
  EXPECT_EQ(joined(log), "ViewportSize|ViewportSize|ViewportSize");
  float now[2] = {};
  viewportSize(now);
  EXPECT_EQ(now[0], 1280.0f);
  EXPECT_EQ(now[1], 720.0f);
}

}  // namespace
}  // namespace vorn::lua::test
