// CPU time of the renderer's frame and of its parts on the program's 1280 x 720 window:
// the empty world, gathering and uploading 10,000 parts, submitting 10,000 parts in view,
// frames of 50,000 anchored parts seen in part or not at all, a whole frame of 1,000 parts,
// painting 500 GUI objects, the first use of a 2048 x 2048 PNG or JPEG, and frames showing six
// 8192 x 8192 images of under 2 MB each. The swap is left out. Unless a benchmark says
// otherwise its CPU column is the main thread's. Run under a display, e.g.
//   LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=2 xvfb-run -a -s "-screen 0 1280x720x24 -noreset"
//   build/bench/render_bench_frame
#define VORN_ALLOC_COUNTER_ONE_THREAD
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <epoxy/gl.h>
#include <stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/loader.h"
#include "content/source.h"
#include "gui/draw_list.h"
#include "lua/runtime.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "object/instance.h"
#include "render/frame_target.h"
#include "render/frame_values.h"
#include "render/gl_context.h"
#include "render/glyph_atlas.h"
#include "render/gui_painter.h"
#include "render/image_cache.h"
#include "render/part_gather.h"
#include "render/part_pass.h"
#include "render/renderer.h"
#include "render/support/png.h"
#include "render/window.h"
#include "support/alloc_counter.h"
#include "world/base_part.h"

namespace {

using namespace vorn;

// The program's window and renderer over a runtime's data model, with a camera.
struct Scene {
  std::unique_ptr<render::Window> window;
  std::unique_ptr<render::Renderer> renderer;
  std::unique_ptr<lua::Runtime> runtime;

  bool open(benchmark::State& state) {
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    std::string error;
    window = render::Window::create({}, error);
    if (window) renderer = render::createGpuRenderer(*window, error);
    if (!renderer) {
      state.SkipWithError(("no window or renderer: " + error).c_str());
      return false;
    }
    runtime = std::make_unique<lua::Runtime>(lua::RuntimeOptions{false});
    Instance& ws = workspace();
    auto camera = findClass("Camera")->factory();
    camera->setParent(&ws);
    set(*camera, "CFrame", Value(CFrame::fromPosition(0, 40, 160)));
    set(ws, "CurrentCamera", Value(camera));
    return true;
  }
  ~Scene() {
    renderer.reset();
    window.reset();
    runtime.reset();
    SDL_Quit();
  }

  Instance& workspace() { return *vorn::workspace(*runtime->game); }

  static void set(Instance& instance, const char* name, const Value& value) {
    instance.classDescriptor()->findProperty(name)->setter(instance, value);
  }

  void look(const CFrame& frame) {
    Instance* camera = vorn::workspace(*runtime->game)->findFirstChild("Camera");
    set(*camera, "CFrame", Value(frame));
  }

  // `count` opaque 2 x 2 x 2 parts on a grid, `perModel` to a Model under the Workspace.
  void addParts(int count, int perModel, bool anchored = false) {
    ClassDescriptor& partClass = *findClass("Part");
    ClassDescriptor& modelClass = *findClass("Model");
    std::shared_ptr<Instance> model;
    for (int i = 0; i < count; ++i) {
      if (i % perModel == 0) {
        model = modelClass.factory();
        model->setParent(&workspace());
      }
      auto part = partClass.factory();
      auto& p = static_cast<BasePart&>(*part);
      p.size = {2, 2, 2};
      p.cframe = CFrame::fromPosition(static_cast<float>(i % 100) * 3 - 150, 1,
                                      -static_cast<float>(i / 100) * 3);
      p.color = {static_cast<float>(i % 7) / 7, 0.5f, 0.5f};
      p.anchored = anchored;
      part->setParent(model.get());
    }
  }
};

// The frame's records to the GPU, as the renderer does.
void upload(render::PartPass& pass, const render::FrameParts& parts, const Vector3& eye) {
  pass.upload(parts.instances(), parts.shapeCounts()[render::BlockShape], eye);
}

void reportAllocs(benchmark::State& state, std::size_t before) {
  state.counters["allocs/frame"] =
      benchmark::Counter(static_cast<double>(bench::allocations.load() - before) /
                         static_cast<double>(state.iterations()));
}

void BM_EmptyWorldFrame(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.renderer->render(*scene.runtime->game);  // first frame: lazily made driver state
  scene.window->present();
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    scene.renderer->render(*scene.runtime->game);
    state.PauseTiming();
    scene.window->present();
    state.ResumeTiming();
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_EmptyWorldFrame)->Unit(benchmark::kMicrosecond)->Iterations(600);

// The same with the swap: where a frame's copies end up, whichever call makes them.
void BM_EmptyWorldFrameWithSwap(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.renderer->render(*scene.runtime->game);
  scene.window->present();
  for (auto _ : state) {
    scene.renderer->render(*scene.runtime->game);
    scene.window->present();
  }
}
BENCHMARK(BM_EmptyWorldFrameWithSwap)->Unit(benchmark::kMicrosecond)->Iterations(600);

// The part share of a frame: the Workspace walk, the records and their upload.
void BM_GatherAndUpload10000Parts(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.addParts(10000, 2000);
  render::PartPass pass;
  std::string error;
  if (!pass.create(error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  render::FrameParts parts;
  const Vector3 camera{0, 40, 160};
  parts.collect(&scene.workspace(), camera);  // lists and buffer reach their size
  upload(pass, parts, camera);
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    parts.collect(&scene.workspace(), camera);
    upload(pass, parts, camera);
  }
  reportAllocs(state, before);
  int draws = 0;
  for (uint32_t count : parts.shapeCounts()) draws += count > 0;
  state.counters["parts"] = static_cast<double>(parts.instances().size());
  state.counters["opaque draws"] = draws;
  glFinish();
}
BENCHMARK(BM_GatherAndUpload10000Parts)->Unit(benchmark::kMicrosecond);

// The draw calls of 10,000 opaque parts in view, records already on the GPU: what the
// driver's vertex path costs the main thread. The rasteriser's share is left out.
void BM_Submit10000PartsInView(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.addParts(10000, 2000, true);
  render::PartPass pass;
  render::UniformBuffers uniforms;
  render::FrameTarget target;
  std::string error;
  if (!pass.create(error) || !target.resize({1280, 720}, error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  uniforms.create();
  const CFrame camera = CFrame::fromPosition(0, 40, 160);
  uniforms.update(render::cameraBlock(camera, 70, 1280, 720), render::LightBlock{});
  render::FrameParts parts;
  parts.collect(&scene.workspace(), camera.position());
  upload(pass, parts, camera.position());
  for (auto _ : state) {
    target.begin({0.5f, 0.6f, 0.7f});
    pass.draw(parts.shapeCounts(), parts.transparentShapes());
    state.PauseTiming();
    glFinish();
    state.ResumeTiming();
  }
  state.counters["parts"] = static_cast<double>(parts.instances().size());
}
BENCHMARK(BM_Submit10000PartsInView)->Unit(benchmark::kMicrosecond);

// A whole render call over 50,000 anchored parts on a 100 x 500 grid, 3 studs apart. Argument
// 0: the camera looks up, away from all of them; 1: it looks down from 85 studs onto about
// 5 % of them. The rasteriser's finish and the swap are left out.
void BM_Frame50000AnchoredParts(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.addParts(50000, 500, true);
  constexpr float kQuarter = 1.5707964f;
  scene.look(state.range(0) == 0
                 ? CFrame::fromPosition(0, 40, 160) * CFrame::fromEulerAnglesXYZ(kQuarter, 0, 0)
                 : CFrame::fromPosition(0, 85, -750) * CFrame::fromEulerAnglesXYZ(-kQuarter, 0, 0));
  for (int i = 0; i < 8; ++i) {
    scene.renderer->render(*scene.runtime->game);
    glFinish();
    scene.window->present();
  }
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    scene.renderer->render(*scene.runtime->game);
    state.PauseTiming();
    glFinish();
    scene.window->present();
    state.ResumeTiming();
  }
  reportAllocs(state, before);
}
BENCHMARK(BM_Frame50000AnchoredParts)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Whole render calls, finished by the rasteriser, while the camera pans across a grid of
// anchored parts (the argument: how many), looking at it from 60 up and 120 back: each frame
// shows a slightly different set of parts, none of which changed.
void BM_FramePanningOverAnchoredParts(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  const int count = static_cast<int>(state.range(0));
  scene.addParts(count, 500, true);
  const float middle = -1.5f * static_cast<float>(count / 100);
  int frame = 0;
  auto pan = [&] {
    const float x = static_cast<float>(frame++ % 120) - 60.0f;
    scene.look(CFrame::lookAt({x, 60, middle + 120}, {x, 0, middle}, {0, 1, 0}));
  };
  for (int i = 0; i < 8; ++i) {
    pan();
    scene.renderer->render(*scene.runtime->game);
    glFinish();
    scene.window->present();
  }
  for (auto _ : state) {
    state.PauseTiming();
    pan();
    state.ResumeTiming();
    scene.renderer->render(*scene.runtime->game);
    glFinish();
    state.PauseTiming();
    scene.window->present();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FramePanningOverAnchoredParts)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond);

// The part gather of a frame over 100,000 anchored parts of which 100 moved through their
// CFrame since the last frame, with the camera looking down onto about 5 % of them. The
// moves themselves (the scripts' share) are left out. Argument 1 also moves a folder outside
// the Workspace each frame; 2 also takes a model of 500 parts out of the Workspace and puts
// it back by turns. No frame walks the Workspace again.
void BM_Gather100000PartsWith100Moved(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.addParts(100000, 500, true);
  std::vector<BasePart*> moving;
  for (const auto& model : scene.workspace().children()) {
    if (moving.size() < 100 && model->isA("Model")) {
      moving.push_back(static_cast<BasePart*>(model->children()[0].get()));
    }
  }
  const CFrame camera =
      CFrame::fromPosition(0, 85, -1500) * CFrame::fromEulerAnglesXYZ(-1.5707964f, 0, 0);
  const render::ViewVolume view(render::cameraBlock(camera, 70, 1280, 720));
  render::FrameParts parts;
  auto moveAll = [&](float by) {
    for (BasePart* p : moving) p->setCFrame(p->cframe + Vector3{0, by, 0});
  };
  for (int i = 0; i < 4; ++i) {  // the walk, the first moves' lookup, the lists' sizes
    moveAll(i % 2 ? -1.0f : 1.0f);
    parts.collect(&scene.workspace(), camera.position(), view);
  }
  auto folder = findClass("Folder")->factory();
  Instance& storage = *getService(*scene.runtime->game, "ReplicatedStorage");
  // A model in the view's middle.
  const std::shared_ptr<Instance> model = scene.workspace().children()[101];
  const uint64_t walks = parts.walks();
  float by = 1.0f;
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    state.PauseTiming();
    moveAll(by);
    by = -by;
    if (state.range(0) == 1) folder->setParent(folder->parent() ? nullptr : &storage);
    if (state.range(0) == 2) model->setParent(model->parent() ? nullptr : &scene.workspace());
    state.ResumeTiming();
    parts.collect(&scene.workspace(), camera.position(), view);
  }
  reportAllocs(state, before);
  if (parts.walks() != walks) state.SkipWithError("the frames walked the tree again");
  state.counters["drawn"] = static_cast<double>(parts.instances().size());
}
BENCHMARK(BM_Gather100000PartsWith100Moved)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// 500 GUI objects: 200 labels of 40 characters, 100 frames in a UIListLayout, the rest
// plain frames; returns the layer.
Instance& addGui(Scene& scene) {
  Instance& players = *getService(*scene.runtime->game, "Players");
  auto make = [](const char* cls, Instance* parent) {
    auto made = findClass(cls)->factory();
    made->setParent(parent);
    return made;
  };
  auto player = make("Player", &players);
  players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), Value(player));
  auto playerGui = make("PlayerGui", player.get());
  auto layer = make("ScreenGui", playerGui.get());
  auto place = [](Instance& object, int x, int y, int w, int h) {
    Scene::set(object, "Position", Value(UDim2{UDim{0, x}, UDim{0, y}}));
    Scene::set(object, "Size", Value(UDim2{UDim{0, w}, UDim{0, h}}));
  };
  for (int i = 0; i < 200; ++i) {
    auto label = make("TextLabel", layer.get());
    place(*label, (i % 4) * 320, 20 + (i / 4) * 12, 310, 12);
    Scene::set(*label, "Text", Value("The quick brown fox jumps over the dog " + std::to_string(i % 10)));
    Scene::set(*label, "TextSize", Value(10.0));
  }
  auto list = make("Frame", layer.get());
  place(*list, 0, 0, 200, 600);
  make("UIListLayout", list.get());
  for (int i = 0; i < 100; ++i) place(*make("Frame", list.get()), 0, 0, 200, 5);
  for (int i = 0; i < 199; ++i) place(*make("Frame", layer.get()), i * 6, 640, 5, 5);
  return *layer;
}

void BM_BuildGuiQuads500Objects(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  addGui(scene);
  render::GlyphAtlas atlas;
  render::ImageCache images;
  std::vector<render::GuiQuad> quads;
  std::vector<int32_t> slots;
  GuiBuild build;
  render::buildGuiQuads(*scene.runtime->game, atlas, images, build, quads, slots);
  const uint64_t rasterised = atlas.rasterised();
  atlas.markUploaded();
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) render::buildGuiQuads(*scene.runtime->game, atlas, images, build, quads, slots);
  reportAllocs(state, before);
  state.counters["quads"] = static_cast<double>(quads.size());
  state.counters["glyphs rasterised"] = static_cast<double>(atlas.rasterised() - rasterised);
  state.counters["atlas dirty"] = atlas.dirty();
}
BENCHMARK(BM_BuildGuiQuads500Objects)->Unit(benchmark::kMillisecond);

// Whole frames after a few untimed ones: render, wait for the rasteriser, present untimed.
// A steady scene must allocate nothing per frame; the first frames may (lists reaching
// their size, the driver compiling its variants of the programs), so they are left out.
void timeFrames(benchmark::State& state, Scene& scene) {
  for (int i = 0; i < 8; ++i) {  // Mesa's software driver recompiles at the fifth
    scene.renderer->render(*scene.runtime->game);
    glFinish();
    scene.window->present();
  }
  const std::size_t before = bench::allocations.load();
  for (auto _ : state) {
    scene.renderer->render(*scene.runtime->game);
    glFinish();  // the GPU's share counts: llvmpipe draws on the CPU
    state.PauseTiming();
    scene.window->present();
    state.ResumeTiming();
  }
  const bool allocated = bench::allocations.load() != before;
  reportAllocs(state, before);
  if (allocated) state.SkipWithError("a steady frame allocated");
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                             benchmark::Counter::kIsRate);
}

// A whole render call with 1,000 parts and that GUI. The CPU column is the whole process's,
// the software rasteriser's threads included.
void BM_Frame1000PartsAndGui(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.addParts(1000, 250);
  addGui(scene);
  timeFrames(state, scene);
}
BENCHMARK(BM_Frame1000PartsAndGui)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(200);

// A whole render call with 1,000 parts.
void BM_Frame1000Parts(benchmark::State& state) {
  Scene scene;
  if (!scene.open(state)) return;
  scene.addParts(1000, 250);
  timeFrames(state, scene);
}
BENCHMARK(BM_Frame1000Parts)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(200);

// The process's peak resident size since the last reset, in MiB (0 when unknown).
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// First use of a 2048 x 2048 PNG or JPEG: from the loader's answer to the frame that shows
// it, frames ended every millisecond; "main ms" is the calling thread's own processor time in
// the cache's calls.
void firstUseOfA2048Image(benchmark::State& state, bool jpeg) {
  Scene scene;
  if (!scene.open(state)) return;
  const auto folder = std::filesystem::temp_directory_path() / "vorn_bench_images";
  std::filesystem::create_directories(folder);
  {
    // A picture with some structure, so the PNG is not one long run.
    std::vector<uint8_t> rgba(2048u * 2048u * 4u);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
      rgba[i] = static_cast<uint8_t>((i / 4 % 2048) ^ (i / 4 / 2048) ^ (i % 4) * 64);
    }
    if (jpeg) {
      stbi_write_jpg((folder / "1.jpg").string().c_str(), 2048, 2048, 4, rgba.data(), 90);
    } else {
      stbi_write_png((folder / "1.png").string().c_str(), 2048, 2048, 4, rgba.data(), 2048 * 4);
    }
  }
  render::ImageCache cache;
  double mainSeconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto loader = std::make_shared<content::Loader>(content::AssetTable{},
                                                    content::makeDirectorySource(folder.string()));
    cache.setLoader(loader);
    while (loader->request("duzezezida://1")->state == content::Loader::ResultState::Pending) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.ResumeTiming();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const render::CachedImage* image = nullptr;
    for (;;) {
      const double cpu = threadSeconds();
      image = cache.get("duzezezida://1");
      if (!image) cache.uploadPending();
      mainSeconds += threadSeconds() - cpu;
      if (image || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!image) state.SkipWithError("the image did not load");
  }
  state.counters["main ms"] = mainSeconds * 1e3 / static_cast<double>(state.iterations());
  std::filesystem::remove_all(folder);
}
void BM_FirstUseOfA2048Png(benchmark::State& state) { firstUseOfA2048Image(state, false); }
BENCHMARK(BM_FirstUseOfA2048Png)->Unit(benchmark::kMillisecond)->Iterations(10);
void BM_FirstUseOfA2048Jpeg(benchmark::State& state) { firstUseOfA2048Image(state, true); }
BENCHMARK(BM_FirstUseOfA2048Jpeg)->Unit(benchmark::kMillisecond)->Iterations(10);

// Six ImageLabels showing six distinct PNGs of 8192 x 8192 (or, for comparison, of the side given
// as the argument: 256, and 300, which is no power of two), paced at 60 frames a second as the
// program is, from the moment the loader is handed over until a second after the first of them
// shows (at most a minute). One iteration is that whole run; its counters are the longest and the
// mean main-thread time of a frame (the render call and the wait for the rasteriser: wall clock,
// and the thread's own processor time), the process's peak resident size during the run, when the
// first image showed, and how many show in the last frame.
void BM_FramesWithSixImageBombs(benchmark::State& state) {
  const auto side = static_cast<uint32_t>(state.range(0));
  const auto folder = std::filesystem::temp_directory_path() / "vorn_bench_bombs";
  std::filesystem::create_directories(folder);
  const uint8_t colours[6][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                 {255, 255, 0}, {0, 255, 255}, {255, 0, 255}};
  for (int i = 0; i < 6; ++i) {
    std::ofstream(folder / (std::to_string(i + 1) + ".png"), std::ios::binary)
        << test::solidPng(side, side, {colours[i][0], colours[i][1], colours[i][2], 255});
  }
  int over20 = 0, cpuFrameAfterFirst = 0;
  double longest = 0, longestCpu = 0, mean = 0, peak = 0, firstShown = 0;
  int shown = 0, frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      Scene scene;
      if (!scene.open(state)) return;
      Instance& players = *getService(*scene.runtime->game, "Players");
      auto make = [](const char* cls, Instance* parent) {
        auto made = findClass(cls)->factory();
        made->setParent(parent);
        return made;
      };
      auto player = make("Player", &players);
      players.storeValue(players.classDescriptor()->findProperty("LocalPlayer"), Value(player));
      auto layer = make("ScreenGui", make("PlayerGui", player.get()).get());
      for (int i = 0; i < 6; ++i) {
        auto label = make("ImageLabel", layer.get());
        Scene::set(*label, "Position", Value(UDim2{UDim{0, 20 + i * 200}, UDim{0, 100}}));
        Scene::set(*label, "Size", Value(UDim2{UDim{0, 150}, UDim{0, 150}}));
        Scene::set(*label, "BackgroundTransparency", Value(1.0));
        Scene::set(*label, "Image", Value("duzezezida://" + std::to_string(i + 1)));
      }
      scene.renderer->render(*scene.runtime->game);  // driver state made lazily
      glFinish();
      scene.window->present();
      resetPeakResident();
      scene.renderer->setLoader(std::make_shared<content::Loader>(
          content::AssetTable{}, content::makeDirectorySource(folder.string())));
      double total = 0, slowest = 0, slowestCpu = 0;
      int first = 0, n = 1, slowestCpuFrame = 0;
      firstShown = 0;
      const auto start = std::chrono::steady_clock::now();
      for (;; ++n) {
        const auto begin = std::chrono::steady_clock::now();
        const double cpu = threadSeconds();
        scene.renderer->render(*scene.runtime->game);
        glFinish();
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
        const double ownMs = (threadSeconds() - cpu) * 1e3;
        if (ownMs > slowestCpu) slowestCpuFrame = n;
        slowestCpu = std::max(slowestCpu, ownMs);
        slowest = std::max(slowest, took);
        total += took;
        over20 += took > 20.0;
        // Each label's middle, in GL rows from the bottom of the 1280 x 720 window.
        shown = 0;
        for (int i = 0; i < 6; ++i) {
          uint8_t px[4] = {};
          glReadPixels(20 + i * 200 + 75, 720 - (58 + 100 + 75), 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
          shown += px[0] == colours[i][0] && px[1] == colours[i][1] && px[2] == colours[i][2];
        }
        if (shown > 0 && first == 0) {
          first = n;
          firstShown = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        scene.window->present();
        if ((first > 0 && n >= first + 60) || n >= 3600) break;
        std::this_thread::sleep_until(start + std::chrono::microseconds(n * 1000000LL / 60));
      }
      longest = std::max(longest, slowest);
      longestCpu = std::max(longestCpu, slowestCpu);
      mean = total / n;
      frames = n;
      cpuFrameAfterFirst = slowestCpuFrame - first;
      peak = std::max(peak, peakResidentMiB());
    }
    state.ResumeTiming();
  }
  state.counters["longest frame ms"] = longest;
  state.counters["longest frame cpu ms"] = longestCpu;
  state.counters["mean frame ms"] = mean;
  state.counters["frames"] = frames;
  state.counters["frames over 20 ms"] = over20;
  state.counters["slowest cpu frame - first shown"] = cpuFrameAfterFirst;
  state.counters["peak RSS MiB"] = peak;
  state.counters["first shown s"] = firstShown;
  state.counters["images shown"] = shown;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FramesWithSixImageBombs)
    ->Arg(8192)
    ->Arg(256)
    ->Arg(300)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
