/*
 * Runs one short script through the whole fixture, reading names and a service from the data
 * model.
 */
#include "lua/support/runtime_fixture.h"

namespace vorn::lua::test {

using SmokeTest = RuntimeFixture;

TEST_F(SmokeTest, RunsAScriptThatReadsTheDataModel) {
  EXPECT_EQ(run("record(game.Name, workspace.Name, game:GetService('RunService').ClassName)"), 0);
  EXPECT_EQ(joined(log), "Game Workspace RunService");
}

}  // namespace vorn::lua::test
