// GUI painting under hostile content: thirteen labels of long, scaled, rich, broken and
// many-line texts (the painter's cost per frame after the first), and a whole frame of a
// list whose padding is NaN. The frame needs a display, e.g.
//   LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 xvfb-run -a -s "-screen 0 1280x720x24 -noreset"
//   build/bench/render_bench_gui_bounds
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "gui/draw_list.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "render/glyph_atlas.h"
#include "render/gui_painter.h"
#include "render/image_cache.h"
#include "render/renderer.h"
#include "render/window.h"
#include "support/alloc_counter.h"

namespace {

using namespace vorn;

void set(Instance& object, const char* name, const Value& value) {
  object.classDescriptor()->findProperty(name)->setter(object, value);
}

std::shared_ptr<Instance> make(const char* cls, Instance* parent) {
  auto made = findClass(cls)->factory();
  made->setParent(parent);
  return made;
}

// A ScreenGui in the local player's PlayerGui.
std::shared_ptr<Instance> addLayer(Instance& game) {
  Instance& players = *getService(game, "Players");
  auto player = make("Player", &players);
  players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), Value(player));
  auto playerGui = make("PlayerGui", player.get());
  return make("ScreenGui", playerGui.get());
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string s;
  s.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

// Words of prose up to `length` bytes.
std::string prose(std::size_t length) {
  std::string s = repeated("the quick brown fox jumps over the lazy dog ", length / 44 + 1);
  s.resize(length);
  return s;
}

struct Hostile {
  const char* name;
  std::string text;
  bool wrapped;
  bool scaled;
  bool rich;
};

// The thirteen labels, each in a 600 x 80 box of a 2-column grid.
std::vector<Hostile> hostileTexts() {
  std::string invalid;
  for (std::size_t i = 0; i < 100000; ++i) invalid += static_cast<char>(0x80 + i % 0x80);
  return {
      {"scaled prose", prose(100000), false, true, false},
      {"wrapped prose", prose(100000), true, false, false},
      {"emoji with combining marks", repeated("\xF0\x9F\x98\x80\xCC\x81", 60000), true, false, false},
      {"nested tags", repeated("<b><i>", 5000) + "deep" + repeated("</i></b>", 5000), true, false, true},
      {"line-break tags", repeated("a<br/>", 10000), false, false, true},
      {"invalid UTF-8", invalid, true, false, false},
      {"one long line", prose(100000), false, false, false},
      {"scaled rich prose", repeated("<b>bold</b> and <i>italic</i> ", 3500), true, true, true},
      {"lone angle brackets", repeated("<", 100000), true, false, true},
      {"entities", repeated("&amp;&lt;&gt;", 8000), true, false, true},
      {"spaces", std::string(100000, ' '), true, false, false},
      {"one long word", std::string(100000, 'w'), true, false, false},
      {"line feeds", std::string(100000, '\n'), false, false, false},
  };
}

void addHostileLabels(Instance& layer) {
  int i = 0;
  for (const Hostile& h : hostileTexts()) {
    auto label = make("TextLabel", &layer);
    set(*label, "Name", Value(h.name));
    set(*label, "Position", Value(UDim2{UDim{0, (i % 2) * 640}, UDim{0, (i / 2) * 90}}));
    set(*label, "Size", Value(UDim2{UDim{0, 600}, UDim{0, 80}}));
    set(*label, "TextSize", Value(14.0));
    set(*label, "TextWrapped", Value(h.wrapped));
    set(*label, "TextScaled", Value(h.scaled));
    set(*label, "RichText", Value(h.rich));
    set(*label, "Text", Value(h.text));
    ++i;
  }
}

// Images that are never there.
class NoImages : public render::ImageSource {
 public:
  const render::CachedImage* get(const std::string&) override { return nullptr; }
};

// The painter's whole work for a frame of the thirteen labels, after the first frame.
// Arg(0): a steady screen. Arg(1): one unrelated frame moves before each frame, as in an
// animated GUI. Arg(2): the same with the texts fully transparent, which leaves the text
// work that is not drawing glyphs (their layout) and the rest of the build. Arg(3): a frame
// drawn before the labels shows and hides by turns, so that every label's glyphs move in
// the lists. Arg(4): the wrapped prose changes colour before each frame, so that its glyphs
// are placed and its text images made again.
void BM_PaintThirteenHostileLabels(benchmark::State& state) {
  lua::Runtime runtime(lua::RuntimeOptions{false});
  auto layer = addLayer(*runtime.game);
  addHostileLabels(*layer);
  if (state.range(0) == 2) {
    for (const auto& label : layer->children()) set(*label, "TextTransparency", Value(1.0));
  }
  auto moving = make("Frame", layer.get());
  set(*moving, "Size", Value(UDim2{UDim{0, 10}, UDim{0, 10}}));
  auto blinking = make("Frame", layer.get());
  set(*blinking, "Size", Value(UDim2{UDim{0, 10}, UDim{0, 10}}));
  set(*blinking, "ZIndex", Value(0.0));
  set(*blinking, "Visible", Value(false));
  render::GlyphAtlas atlas;
  NoImages images;
  GuiBuild build;
  std::vector<render::GuiQuad> quads;
  std::vector<int32_t> slots;
  render::buildGuiQuads(*runtime.game, atlas, images, build, quads, slots);
  atlas.markUploaded();
  const std::size_t before = bench::allocations.load();
  int32_t x = 0;
  for (auto _ : state) {
    if (state.range(0) == 3) {
      set(*blinking, "Visible", Value(++x % 2 == 0));
    } else if (state.range(0) == 4) {
      const float red = static_cast<float>(++x % 2);
      set(*layer->children()[1], "TextColor3", Value(Color3{red, 0.5f, 0.5f}));
    } else if (state.range(0) != 0) {
      set(*moving, "Position", Value(UDim2{UDim{0, ++x % 100}, UDim{0, 700}}));
    }
    render::buildGuiQuads(*runtime.game, atlas, images, build, quads, slots);
  }
  state.counters["allocs/frame"] = benchmark::Counter(
      static_cast<double>(bench::allocations.load() - before) / static_cast<double>(state.iterations()));
  state.counters["quads"] = static_cast<double>(quads.size());
}
BENCHMARK(BM_PaintThirteenHostileLabels)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond);

// Times whole rendered frames (llvmpipe draws on the CPU: each frame is finished) of a GUI
// that `fill` builds in a layer, after four frames that get set-up out of the way. What
// `fill` returns, when anything, runs before each frame, inside the timing.
void timeRenderedFrames(benchmark::State& state,
                        const std::function<std::function<void()>(Instance& layer)>& fill) {
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  std::string error;
  std::unique_ptr<render::Window> window = render::Window::create({}, error);
  std::unique_ptr<render::Renderer> renderer;
  if (window) renderer = render::createGpuRenderer(*window, error);
  if (!renderer) {
    state.SkipWithError(("no window or renderer: " + error).c_str());
    return;
  }
  {
    lua::Runtime runtime(lua::RuntimeOptions{false});
    auto layer = addLayer(*runtime.game);
    const std::function<void()> beforeFrame = fill(*layer);
    for (int i = 0; i < 4; ++i) renderer->render(*runtime.game);
    glFinish();
    for (auto _ : state) {
      if (beforeFrame) beforeFrame();
      renderer->render(*runtime.game);
      glFinish();
    }
  }
  renderer.reset();
  window.reset();
  SDL_Quit();
}

// A whole rendered frame (the software rasteriser's share included) of a list of 200
// frames whose padding is NaN.
void BM_FrameOfAListWithNaNPadding(benchmark::State& state) {
  timeRenderedFrames(state, [](Instance& layer) -> std::function<void()> {
    auto holder = make("Frame", &layer);
    set(*holder, "Position", Value(UDim2{UDim{0, 100}, UDim{0, 100}}));
    set(*holder, "Size", Value(UDim2{UDim{0, 300}, UDim{0, 400}}));
    auto list = make("UIListLayout", holder.get());
    set(*list, "Padding", Value(UDim{std::numeric_limits<float>::quiet_NaN(), 0}));
    for (int i = 0; i < 200; ++i) {
      auto child = make("Frame", holder.get());
      set(*child, "Size", Value(UDim2{UDim{0, 20}, UDim{0, 20}}));
    }
    return {};
  });
}
BENCHMARK(BM_FrameOfAListWithNaNPadding)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A whole rendered frame of the thirteen labels after the first: painting, upload and
// drawing. Arg(0): a steady screen; Arg(1): an unrelated frame moves before each frame;
// Arg(2): the steady screen without the labels, what the labels add to. CPU time is the
// main thread's (the software rasteriser's own threads not counted).
void BM_FrameOfThirteenHostileLabels(benchmark::State& state) {
  const int64_t kind = state.range(0);
  timeRenderedFrames(state, [kind](Instance& layer) -> std::function<void()> {
    if (kind != 2) addHostileLabels(layer);
    auto moving = make("Frame", &layer);
    set(*moving, "Size", Value(UDim2{UDim{0, 10}, UDim{0, 10}}));
    if (kind != 1) return {};
    return [moving, x = int32_t{0}]() mutable {
      set(*moving, "Position", Value(UDim2{UDim{0, ++x % 100}, UDim{0, 700}}));
    };
  });
}
BENCHMARK(BM_FrameOfThirteenHostileLabels)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
