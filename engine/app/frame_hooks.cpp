#include "app/frame_hooks.h"

#include "app/window_input.h"
#include "input/window_events.h"
#include "lua/runtime.h"
#include "object/data_model.h"
#include "physics/bullet_world.h"
#include "render/renderer.h"
#include "render/window.h"
#include "world/assemblies.h"
#include "world/physics_world.h"

namespace vorn::app {

void installFrameHooks(lua::Runtime& runtime, FrameContext& context) {
  runtime.frameStartHook = [&context] {
    context.running = pumpWindowEvents();
    updateViewport(context.window->sdlWindow());
    if (context.poll) context.poll();
  };
  runtime.renderHook = [&context, &runtime](double) {
    if (!runtime.game) return;
    physics::settlePoses();  // the renderer reads CFrame members
    context.renderer->render(*runtime.game);
    if (context.present) context.window->present();
  };
  // The rigid-body world is made by the first step that finds a Workspace.
  physics::setWorldFactory(&physics::BulletWorld::make);
  runtime.physicsHook = [](double dt) { physics::stepWorld(dt); };
  runtime.frameEndHook = [&context] {
    physics::settlePoses();  // the upload reads CFrame members
    if (context.update) context.update();
    input::beginFrame();
    applyMouseSettings(context.window->sdlWindow());
  };
}

void clearFrameHooks(lua::Runtime& runtime) noexcept {
  runtime.frameStartHook = nullptr;
  runtime.renderHook = nullptr;
  runtime.physicsHook = nullptr;
  runtime.frameEndHook = nullptr;
  // The world goes before the parts it points at: the data model outlives it.
  physics::setWorldFactory(nullptr);
  physics::worldHolder().reset();
}

}  // namespace vorn::app
