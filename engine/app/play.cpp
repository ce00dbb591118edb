// Play mode: window, renderer, runtime, connection and client, the frame hooks and the
// fixed-step loop, then everything taken down again.
#include "app/play.h"

#include <SDL.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/content_setup.h"
#include "app/frame_hooks.h"
#include "app/frame_loop.h"
#include "app/leak_check.h"
#include "app/startup.h"
#include "content/asset_table.h"
#include "content/loader.h"
#include "content/source.h"
#include "lua/player_scripts.h"
#include "lua/runtime.h"
#include "net/client.h"
#include "net/socket.h"
#include "render/renderer.h"
#include "render/window.h"

namespace vorn::app {

namespace {

// The content source named on the command line and the renderer that gets its loaders.
struct ContentContext {
  const std::string& source;
  render::Renderer& renderer;
};

// A new loader over the content source for `table`, replacing the renderer's; nothing
// without a source.
void installContentLoader(content::AssetTable table, const ContentContext& context) {
  std::unique_ptr<content::Source> source = makeContentSource(context.source);
  if (!source) return;
  auto loader = std::make_shared<content::Loader>(std::move(table), std::move(source));
  context.renderer.setLoader(std::move(loader));
}

class PlayDriver final : public FrameDriver {
 public:
  PlayDriver(lua::Runtime& runtime, render::Renderer& renderer, net::Client& client,
             const FrameContext& frame, const std::string& screenshot)
      : runtime_(runtime), renderer_(renderer), client_(client), frame_(frame),
        screenshot_(screenshot) {}

  double gameTime() const override { return runtime_.time; }
  void requestScreenshot() override { renderer_.requestScreenshot(screenshot_); }
  void step(double dt) override { runtime_.step(dt); }
  const std::string* disconnectReason() const override {
    static const std::string kicked = "kicked";
    if (!client_.socket) return &kicked;
    if (!client_.socket->isOpen()) return &client_.socket->error();
    return nullptr;
  }
  bool running() const override { return frame_.running; }

 private:
  lua::Runtime& runtime_;
  render::Renderer& renderer_;
  net::Client& client_;
  const FrameContext& frame_;
  const std::string& screenshot_;
};

// SDL is started; everything after it is built here and taken down in order.
int playWithVideo(const PlayOptions& options) {
  std::string error;
  render::WindowOptions windowOptions;  // "Quillet", 1280 by 720, resizable, high density
  std::unique_ptr<render::Window> window = render::Window::create(windowOptions, error);
  if (!window) return reportStartFailure(error, 1);
  std::unique_ptr<render::Renderer> renderer = render::createGpuRenderer(*window, error);
  if (!renderer) return reportStartFailure(error, 1);

  auto runtime = std::make_unique<lua::Runtime>(lua::RuntimeOptions{false});
  std::unique_ptr<net::Socket> socket = net::connect(options.server.host, options.server.port, error);
  if (!socket) {
    runtime.reset();
    renderer.reset();
    return reportStartFailure(error, 1);
  }
  auto client = std::make_unique<net::Client>(*runtime, std::move(socket), options.name,
                                             options.server.token);

  lua::Runtime& rt = *runtime;
  // The client's PlayerScripts are not used: the built-in scripts build their own folder.
  client->onGameStarted = [&rt](Instance&) { lua::runDefaultPlayerScripts(rt); };
  const ContentContext content{options.content, *renderer};
  installContentLoader({}, content);
  client->onAssetTable = [&content](const std::string& text) {
    try {
      installContentLoader(content::parseAssetTable(text), content);
    } catch (const std::exception& e) {
      lua::Runtime::output(std::string("asset table: ") + e.what(), true);
    }
  };

  FrameContext frame;
  frame.window = window.get();
  frame.renderer = renderer.get();
  net::Client* c = client.get();
  frame.poll = [c] { c->poll(); };
  frame.update = [c] { c->update(); };
  installFrameHooks(rt, frame);

  PlayDriver driver(rt, *renderer, *client, frame, options.screenshot);
  FramePacer pacer;
  const int code = runFrameLoop(driver, pacer, options.maxSeconds, !options.screenshot.empty());

  clearFrameHooks(rt);
  renderer.reset();  // its image cache lets go of the loader, whose worker is joined
  window.reset();
  SDL_Quit();
  client.reset();  // closes the socket
  runtime.reset();
  return code;
}

}  // namespace

int play(const PlayOptions& options) {
  prepareLeakCheck();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return reportStartFailure(SDL_GetError(), 1);
  try {
    const int code = playWithVideo(options);
    SDL_Quit();
    return code;
  } catch (const std::exception& e) {
    SDL_Quit();
    return reportStartFailure(e.what(), 1);
  }
}

}  // namespace vorn::app
