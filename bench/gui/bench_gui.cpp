// GUI costs: text layout of a line and of a TextScaled label, the draw list of 1,000 frames
// in lists (built afresh, and in a kept build), hit tests on two 500-object GUIs (steady,
// and after a write), and script reads of AbsolutePosition and the text measures.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#define VORN_ALLOC_COUNTER_ONE_THREAD
#include "enums/enum_registry.h"
#include "gui/draw_list.h"
#include "gui/fonts.h"
#include "gui/text_layout.h"
#include "lua/runtime.h"
#include "lua/support.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "support/alloc_counter.h"

namespace {

using namespace vorn;

// The caller reads the counter just before its timed loop and calls this right after, so set-up
// stays out of the average.
void reportAllocations(benchmark::State& state, std::size_t before) {
  state.counters["allocs"] = benchmark::Counter(
      static_cast<double>(bench::allocations.load() - before) / static_cast<double>(state.iterations()));
}

void BM_LayoutArialLine(benchmark::State& state) {
  TextLayoutParams params;
  params.font = enumItem("Font", "Arial");
  params.textSize = 14;
  params.boxWidth = 400;
  params.boxHeight = 20;
  const std::string text = "The quick brown fox jumps over a lazy do";  // 40 characters
  // Called ahead of the count, so work done only by a first call is charged to neither the time
  // nor the allocations.
  fontFamilies();
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(layoutText(text, params));
  reportAllocations(state, before);
}
BENCHMARK(BM_LayoutArialLine);

void BM_LayoutTextScaledLabel(benchmark::State& state) {
  TextLayoutParams params;
  params.font = enumItem("Font", "SourceSans");
  params.boxWidth = 200;
  params.boxHeight = 50;
  // With scaling on, the size has to be found from the 200 x 50 box, so textSize is left at its
  // default.
  params.scaled = true;
  params.wrapped = true;
  const std::string text = "Score: 12345 points";
  fontFamilies();
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(layoutText(text, params));
  reportAllocations(state, before);
}
BENCHMARK(BM_LayoutTextScaledLabel);

// Writes through the property's own setter, as the class registry describes it. The lookup is not
// checked, so the name must be a property of the object's class.
void set(Instance& object, const char* name, const Value& value) {
  object.classDescriptor()->findProperty(name)->setter(object, value);
}

// A null parent leaves the object outside the tree. Many callers let the returned pointer go at
// once and rely on the parent to keep the child alive.
std::shared_ptr<Instance> make(const char* cls, Instance* parent) {
  auto made = findClass(cls)->factory();
  if (parent) made->setParent(parent);
  return made;
}

// A runtime whose local player has a PlayerGui holding one ScreenGui.
struct Gui {
  Gui() {
    runtime = std::make_unique<lua::Runtime>();
    Instance& players = *getService(*runtime->game, "Players");
    auto player = make("Player", &players);
    // Read-only to scripts: stored as the game client stores it.
    players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), Value(player));
    auto playerGui = make("PlayerGui", player.get());
    screen = make("ScreenGui", playerGui.get());
  }
  // Declared before screen, so it is destroyed after it: the ScreenGui reference is released while
  // the runtime still exists.
  std::unique_ptr<lua::Runtime> runtime;
  std::shared_ptr<Instance> screen;
};

void BM_DrawList1000FramesIn10Lists(benchmark::State& state) {
  Gui gui;
  // Columns are 110 wide and start 120 apart, so the last spans 1080 to 1190. Rows are 5 high with
  // 2 of padding: 100 of them take 100 * 5 + 99 * 2 = 698 pixels. With the columns themselves this
  // makes 1,010 frames.
  for (int l = 0; l < 10; ++l) {
    auto column = make("Frame", gui.screen.get());
    set(*column, "Position", Value(UDim2{{0, 120 * l}, {0, 0}}));
    set(*column, "Size", Value(UDim2{{0, 110}, {1, 0}}));
    auto list = make("UIListLayout", column.get());
    set(*list, "Padding", Value(UDim{0, 2}));
    for (int i = 0; i < 100; ++i) {
      auto row = make("Frame", column.get());
      set(*row, "Size", Value(UDim2{{1, 0}, {0, 5}}));
    }
  }
  std::size_t entries = 0;
  // Argument 1: the build kept from call to call, as the renderer keeps it.
  GuiBuild build;
  // The first build into the kept object happens here, so the loop measures repeated calls on
  // storage that has already been filled once.
  if (state.range(0)) collectGuiDrawList(*gui.runtime->game, build);
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    if (state.range(0)) {
      collectGuiDrawList(*gui.runtime->game, build);
      entries = build.list.size();
    } else {
      // Returns a new list each time, so the cost of creating and freeing it belongs to this
      // variant.
      entries = collectGuiDrawList(*gui.runtime->game).size();
    }
  }
  reportAllocations(state, before);
  state.counters["entries"] = static_cast<double>(entries);
}
BENCHMARK(BM_DrawList1000FramesIn10Lists)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Argument 1: a GUI write before each test, so that every test builds the draw list again.
void hitTests(benchmark::State& state, Instance& game, Instance& written, Vector2 point) {
  GuiHitTester tester;  // as the input service keeps it
  // One test before the counters are read, so the tester's first build is not charged to the loop.
  tester.objectsAt(game, point);
  // Looked up once, so the timed write does not include finding the property by name.
  const PropertyDescriptor* zIndex = written.classDescriptor()->findProperty("ZIndex");
  double z = 1;
  std::size_t hits = 0;
  const std::size_t builds = tester.builds();
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    // z alternates 2, 1, 2, 1 from its start of 1, so each write really changes the value instead
    // of repeating the last one.
    if (state.range(0)) zIndex->setter(written, Value(z = 3 - z));
    hits = tester.objectsAt(game, point).size();
  }
  reportAllocations(state, before);
  state.counters["hits"] = static_cast<double>(hits);
  // Averaged over the iterations, this gives draw list builds per test, which shows whether the
  // writes caused rebuilding.
  state.counters["builds"] = benchmark::Counter(static_cast<double>(tester.builds() - builds),
                                                benchmark::Counter::kAvgIterations);
}

void BM_HitTest500Objects(benchmark::State& state) {
  Gui gui;
  // 50 panels of a frame, a label and eight buttons, nested two deep.
  std::shared_ptr<Instance> last;
  // Each panel brings 1 frame, 1 label and 8 buttons, so 50 panels give 500 objects. Panels are
  // 200 x 150 but placed only 25 and 60 apart, so they overlap heavily and a point can hit many:
  // panel 37 has its offset at (175, 180).
  for (int p = 0; p < 50; ++p) {
    auto panel = make("Frame", gui.screen.get());
    set(*panel, "Position", Value(UDim2{{0, 25 * (p % 10)}, {0, 60 * (p / 10)}}));
    set(*panel, "Size", Value(UDim2{{0, 200}, {0, 150}}));
    auto label = make("TextLabel", panel.get());
    set(*label, "Size", Value(UDim2{{1, 0}, {0, 20}}));
    // Eight buttons 18 wide at steps of 20 end at 7 * 20 + 18 = 158, inside the panel's 200.
    for (int b = 0; b < 8; ++b) {
      auto button = make("TextButton", panel.get());
      set(*button, "Position", Value(UDim2{{0, 20 * b}, {0, 30}}));
      set(*button, "Size", Value(UDim2{{0, 18}, {0, 40}}));
    }
    // The last panel is the object that hitTests writes to when its argument is 1.
    last = panel;
  }
  hitTests(state, *gui.runtime->game, *last, Vector2{130, 150});
}
BENCHMARK(BM_HitTest500Objects)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The renderer benchmark's GUI: 200 labels of 40 characters, a list of 100 rows and 199
// small frames, the pointer over a label.
void BM_HitTestLabelsListAndFrames(benchmark::State& state) {
  Gui gui;
  auto place = [](Instance& object, int x, int y, int w, int h) {
    set(object, "Position", Value(UDim2{UDim{0, x}, UDim{0, y}}));
    set(object, "Size", Value(UDim2{UDim{0, w}, UDim{0, h}}));
  };
  // Four columns of 50 rows: label 199 lands at x = 3 * 320 = 960, y = 20 + 49 * 12 = 608. The
  // digit at the end brings the text to 40 characters and gives ten different strings.
  for (int i = 0; i < 200; ++i) {
    auto label = make("TextLabel", gui.screen.get());
    place(*label, (i % 4) * 320, 20 + (i / 4) * 12, 310, 12);
    set(*label, "Text", Value("The quick brown fox jumps over the dog " + std::to_string(i % 10)));
    set(*label, "TextSize", Value(10.0));
  }
  auto list = make("Frame", gui.screen.get());
  place(*list, 0, 0, 200, 600);
  make("UIListLayout", list.get());
  // All rows get the same position, because the UIListLayout does the stacking. Together they are
  // 100 * 5 = 500 high, within the list's 600.
  for (int i = 0; i < 100; ++i) place(*make("Frame", list.get()), 0, 0, 200, 5);
  std::shared_ptr<Instance> last;
  // The assignment inside the call keeps the newest frame in last, which ends as the one hitTests
  // writes to. That frame sits at x = 198 * 6 = 1188, y = 640, far from the pointer, so the write
  // concerns an object that is not under it.
  for (int i = 0; i < 199; ++i) place(*(last = make("Frame", gui.screen.get())), i * 6, 640, 5, 5);
  hitTests(state, *gui.runtime->game, *last, Vector2{100, 140});
}
BENCHMARK(BM_HitTestLabelsListAndFrames)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ScriptAbsolutePosition5Deep(benchmark::State& state) {
  Gui gui;
  Instance* parent = gui.screen.get();
  std::shared_ptr<Instance> leaf;
  // Each frame's place and size are fractions of its parent's, so the leaf's position depends on
  // the whole chain. Its width is 0.8 to the fifth power, about a third of the screen's.
  for (int depth = 0; depth < 5; ++depth) {
    leaf = make("Frame", parent);
    set(*leaf, "Position", Value(UDim2{{0.1f, 3}, {0.1f, 4}}));
    set(*leaf, "Size", Value(UDim2{{0.8f, 0}, {0.8f, 0}}));
    // A plain pointer is enough although leaf is reassigned next time round, since the tree holds
    // the frame.
    parent = leaf.get();
  }
  bench::measureLoop(state, *gui.runtime, "frame", "local p = frame.AbsolutePosition", leaf.get());
}
BENCHMARK(BM_ScriptAbsolutePosition5Deep);

// A script loop with the heap allocations per operation.
void measureReads(benchmark::State& state, Gui& gui, const char* param, const char* setup,
                  const char* body, Instance* arg) {
  // Read before measureLoop starts, so allocations it makes around its timed loop are included
  // too, spread over iterations times opsPerRun.
  const std::size_t before = bench::allocations.load();
  bench::measureLoop(state, *gui.runtime, param, setup, body, arg);
  state.counters["allocs_per_op"] =
      static_cast<double>(bench::allocations.load() - before) /
      (static_cast<double>(state.iterations()) * bench::opsPerRun);
}

// A 40-character label in a panel, Arial 14; argument 1: TextScaled and TextWrapped.
std::shared_ptr<Instance> textLabel(Gui& gui, bool scaled) {
  auto panel = make("Frame", gui.screen.get());
  set(*panel, "Position", Value(UDim2{{0.1f, 0}, {0.1f, 0}}));
  set(*panel, "Size", Value(UDim2{{0, 400}, {0, 300}}));
  // Half of the panel's 400 makes the label 200 x 40. TextScaled and TextWrapped are switched
  // together, so the plain variant is one unwrapped line.
  auto label = make("TextLabel", panel.get());
  set(*label, "Size", Value(UDim2{{0.5f, 0}, {0, 40}}));
  set(*label, "Font", Value(enumItem("Font", "Arial")));
  set(*label, "TextSize", Value(14.0));
  set(*label, "Text", Value("The quick brown fox jumps over a lazy do"));
  set(*label, "TextScaled", Value(scaled));
  set(*label, "TextWrapped", Value(scaled));
  return label;
}

void BM_ScriptTextBounds(benchmark::State& state) {
  Gui gui;
  auto label = textLabel(gui, state.range(0) != 0);
  measureReads(state, gui, "label", "", "local b = label.TextBounds", label.get());
}
BENCHMARK(BM_ScriptTextBounds)->Arg(0)->Arg(1);

// TextBounds of a 100,000-character wrapped label, read after a write to another frame
// (as in an animated GUI, where every frame writes somewhere).
void BM_ScriptTextBoundsOfALongTextAfterAWrite(benchmark::State& state) {
  Gui gui;
  auto label = textLabel(gui, false);
  // The phrase is 44 characters, so the loop stops after 2,273 copies at 100,012 characters.
  std::string text;
  while (text.size() < 100000) text += "the quick brown fox jumps over the lazy dog ";
  set(*label, "Text", Value(text));
  set(*label, "TextWrapped", Value(true));
  // Made after textLabel has added its panel. Both are Frames under the same ScreenGui, and the
  // script's other.Parent.Frame has to reach the panel, which is the one holding the TextLabel.
  auto other = make("Frame", gui.screen.get());
  // Visible is flipped before each read, so one operation covers a changing write and the read
  // after it.
  measureReads(state, gui, "other", "local label = other.Parent.Frame.TextLabel",
               "other.Visible = not other.Visible local b = label.TextBounds", other.get());
}
BENCHMARK(BM_ScriptTextBoundsOfALongTextAfterAWrite)->Unit(benchmark::kMicrosecond);

void BM_ScriptTextFits(benchmark::State& state) {
  Gui gui;
  auto label = textLabel(gui, false);
  measureReads(state, gui, "label", "", "local f = label.TextFits", label.get());
}
BENCHMARK(BM_ScriptTextFits);

void BM_ScriptGetTextSize(benchmark::State& state) {
  Gui gui;
  Instance* text = getService(*gui.runtime->game, "TextService");
  // The string, font and box are made in the setup text, leaving only the method call in the
  // measured body. The text is passed directly, so no label takes part.
  measureReads(state, gui, "ts",
               "local s, font, box = 'The quick brown fox jumps over a lazy do', Enum.Font.Arial, "
               "Vector2.new(200, 50)",
               "local v = ts:GetTextSize(s, 14, font, box)", text);
}
BENCHMARK(BM_ScriptGetTextSize);

}  // namespace

BENCHMARK_MAIN();
