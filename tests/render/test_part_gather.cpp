// Which parts a frame draws, with which record and in what order, over the real part and
// model classes.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "lua/support/runtime_fixture.h"
#include "object/class_registry.h"
#include "object/data_model.h"
#include "render/frame_values.h"
#include "render/part_gather.h"
#include "world/base_part.h"

namespace vorn::render {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class PartGather : public lua::test::RuntimeFixture {
 protected:
  Instance& ws() { return *workspace(*runtime->game); }

  BasePart& part(const std::string& name, Instance& parent, float transparency = 0.0f,
                 Vector3 position = {}) {
    auto made = make("Part", name, &parent);
    auto& p = static_cast<BasePart&>(*made);
    p.transparency = transparency;
    p.cframe = CFrame::fromPosition(position);
    return p;
  }

  // Names of the drawn parts: opaque ones by shape, then transparent ones in drawing order.
  static std::vector<std::string> drawnBy(const FrameParts& parts) {
    std::vector<std::string> names;
    for (uint32_t slot : parts.order()) names.push_back(parts.part(slot)->name());
    return names;
  }
  std::vector<std::string> drawn() const { return drawnBy(frame); }

  FrameParts frame;
};

TEST_F(PartGather, TransparencyDecidesThePassAndTheAlpha) {
  struct Case {
    float transparency;
    int opaque;
    int transparent;
    float alpha;
  } cases[] = {
      {0.0f, 1, 0, 1.0f},   {0.5f, 0, 1, 0.5f}, {1.0f, 0, 0, 0.0f},
      {1.5f, 0, 0, 0.0f},   {-0.5f, 1, 0, 1.5f}, {kNaN, 0, 0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.transparency);
    auto& p = part("P", ws(), c.transparency);
    frame.collect(&ws(), {});
    EXPECT_EQ(frame.shapeCounts()[BlockShape], static_cast<uint32_t>(c.opaque));
    EXPECT_EQ(frame.transparentShapes().size(), static_cast<std::size_t>(c.transparent));
    ASSERT_EQ(frame.instances().size(), static_cast<std::size_t>(c.opaque + c.transparent));
    if (!frame.instances().empty()) {
      EXPECT_FLOAT_EQ(frame.instances()[0].color[3], c.alpha);
    }
    p.destroy();
  }
}

TEST_F(PartGather, WalksTheWorkspaceDepthFirstThroughModelsFoldersAndParts) {
  Instance& folder = *make("Folder", "Folder", &ws());
  Instance& model = *make("Model", "Model", &folder);
  part("InModel", model);
  BasePart& outer = part("Outer", ws());
  part("UnderPart", outer);
  part("AfterFolder", ws());
  part("Elsewhere", *getService(*runtime->game, "ReplicatedStorage"));
  auto loose = make("Part", "Loose");  // in no tree at all

  frame.collect(&ws(), {});
  EXPECT_EQ(drawn(), (std::vector<std::string>{"InModel", "Outer", "UnderPart", "AfterFolder"}));
  frame.collect(nullptr, {});
  EXPECT_TRUE(drawn().empty());
  EXPECT_TRUE(frame.instances().empty());
}

TEST_F(PartGather, TransparentPartsComeFarthestFirstAndNonFiniteFramesAreLeftOut) {
  const Vector3 camera{0, 0, 10};
  part("Five", ws(), 0.5f, {0, 0, 5});
  part("Twenty", ws(), 0.5f, {0, 0, -10});
  BasePart& broken = part("NaN", ws(), 0.5f, {kNaN, 0, 0});
  part("Ten", ws(), 0.5f, {0, 0, 0});
  BasePart& tilted = part("Infinite", ws(), 0.3f);
  tilted.cframe.r11 = std::numeric_limits<float>::infinity();
  part("Solid", ws(), 0.0f, {0, 0, 100});
  BasePart& solidNaN = part("SolidNaN", ws());
  solidNaN.cframe.r02 = kNaN;

  frame.collect(&ws(), camera);
  EXPECT_EQ(drawn(), (std::vector<std::string>{"Solid", "Twenty", "Ten", "Five"}));
  ASSERT_EQ(frame.instances().size(), 4u);
  EXPECT_EQ(frame.instances()[1].row2[3], -10.0f) << "records follow the sorted order";
  EXPECT_EQ(frame.instances()[3].row2[3], 5.0f);
  EXPECT_EQ(frame.transparentShapes(), (std::vector<int32_t>{0, 0, 0}));

  // Once finite again the part is drawn like any other.
  broken.cframe = CFrame::fromPosition(0, 0, -40);
  frame.collect(&ws(), camera);
  EXPECT_EQ(drawn(), (std::vector<std::string>{"Solid", "NaN", "Twenty", "Ten", "Five"}));

  // A camera at NaN makes every distance equal: any order, nothing lost.
  frame.collect(&ws(), {kNaN, 0, 0});
  EXPECT_EQ(frame.transparentShapes().size(), 4u);
}

TEST_F(PartGather, RecordsCarryRotationRowsPositionsDrawnSizesAndColour) {
  BasePart& p = part("P", ws(), 0.25f);
  p.cframe = CFrame(Vector3{1, 2, 3}, 0, 0, 1, 0, 1, 0, -1, 0, 0);
  p.color = {0.1f, 0.2f, 0.3f};
  struct Case {
    const char* label;
    Vector3 size;
    int32_t shape;
    Vector3 drawn;
  } cases[] = {
      {"ball takes its smallest side", {4, 2, 3}, BallShape, {2, 2, 2}},
      {"cylinder along X", {5, 2, 3}, CylinderShape, {5, 2, 2}},
      {"flat block", {2, 0, 2}, BlockShape, {2, 0.001f, 2}},
      {"wedge keeps its size", {1, 2, 3}, WedgeShape, {1, 2, 3}},
      {"negative and NaN sides", {-1, kNaN, 3}, CornerWedgeShape, {0.001f, 0.001f, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    p.size = c.size;
    const PartInstance r = partInstance(p, c.shape);
    EXPECT_EQ((std::vector<float>(r.size, r.size + 4)),
              (std::vector<float>{c.drawn.x, c.drawn.y, c.drawn.z, 1}));
    EXPECT_EQ((std::vector<float>(r.row0, r.row0 + 4)), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ((std::vector<float>(r.row1, r.row1 + 4)), (std::vector<float>{0, 1, 0, 2}));
    EXPECT_EQ((std::vector<float>(r.row2, r.row2 + 4)), (std::vector<float>{-1, 0, 0, 3}));
    EXPECT_EQ((std::vector<float>(r.color, r.color + 4)),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0.75f}));
  }
}

// Size w tells the part program it may drop faces turned away from the camera by the
// frame's transpose: only rotations qualify, not mirrors, shears or scaled rows.
TEST_F(PartGather, OnlyProperRotationsMarkTheirRecordsForEarlyCulling) {
  BasePart& p = part("P", ws());
  const CFrame turned = CFrame::fromEulerAnglesXYZ(0.4f, 0.9f, -0.3f);
  const struct {
    const char* label;
    CFrame frame;
    float w;
  } cases[] = {
      {"identity", CFrame(), 1},
      {"turned and moved", CFrame::fromPosition(5, -2, 300) * turned, 1},
      {"upside down", CFrame(Vector3{}, 1, 0, 0, 0, -1, 0, 0, 0, -1), 1},
      {"mirrored", CFrame(Vector3{}, -1, 0, 0, 0, 1, 0, 0, 0, 1), 0},
      {"sheared", CFrame(Vector3{}, 1, 0.5f, 0, 0, 1, 0, 0, 0, 1), 0},
      {"scaled", CFrame(Vector3{}, 2, 0, 0, 0, 2, 0, 0, 0, 2), 0},
  };
  for (const auto& c : cases) {
    p.cframe = c.frame;
    EXPECT_EQ(partInstance(p, BlockShape).size[3], c.w) << c.label;
  }
}

// A camera at the origin looking along minus Z, 70 degrees high on a 16:9 window. Each side
// plane passes through the camera; the near plane is the camera's own, since depth is
// clamped: a part between the camera and the projection's 0.1 plane is still drawn.
TEST_F(PartGather, PartsJustOutsideTheViewAreCulledAndPartsJustInsideAreKept) {
  const ViewVolume view(cameraBlock(CFrame(), 70, 1280, 720));
  const float tanV = std::tan(35.0f * 3.1415927f / 180.0f);
  const float tanH = tanV * 1280.0f / 720.0f;
  auto unit = [](Vector3 v) { return v * (1.0f / v.magnitude()); };
  struct Plane {
    const char* name;
    Vector3 onPlane;  // a point of the plane 20 studs ahead
    Vector3 inward;
  } planes[] = {
      {"right", {20 * tanH, 0, -20}, unit({-1, 0, -tanH})},
      {"left", {-20 * tanH, 0, -20}, unit({1, 0, -tanH})},
      {"top", {0, 20 * tanV, -20}, unit({0, -1, -tanV})},
      {"bottom", {0, -20 * tanV, -20}, unit({0, 1, -tanV})},
      {"near", {0, 0, 0}, {0, 0, -1}},
  };
  constexpr float kBy = 0.01f;  // studs past or short of touching the plane
  for (const Plane& plane : planes) {
    // The 1-stud cube's reach along the normal: its nearest corner touches at this offset.
    const float reach = 0.5f * (std::fabs(plane.inward.x) + std::fabs(plane.inward.y) +
                                std::fabs(plane.inward.z));
    for (const bool outside : {true, false}) {
      SCOPED_TRACE(std::string(plane.name) + (outside ? " outside" : " inside"));
      BasePart& p = part("P", ws());
      p.size = {1, 1, 1};
      p.anchored = true;
      p.cframe = CFrame::fromPosition(plane.onPlane -
                                      plane.inward * (outside ? reach + kBy : reach - kBy));
      frame.collect(&ws(), {}, view);
      EXPECT_EQ(frame.instances().size(), outside ? 0u : 1u);
      p.destroy();
    }
  }
  struct Near {
    const char* label;
    float z;
    float side;
  } nears[] = {
      {"straddling the projection's near plane", -0.1f, 1},
      {"wholly nearer than the projection's near plane", -0.05f, 0.05f},
      {"straddling the camera", 0, 1},
      {"far ahead", -5000, 1},
  };
  for (const Near& n : nears) {
    SCOPED_TRACE(n.label);
    BasePart& p = part("P", ws(), 0.5f, {0, 0, n.z});
    p.size = {n.side, n.side, n.side};
    frame.collect(&ws(), {}, view);
    EXPECT_EQ(frame.transparentShapes().size(), 1u) << "transparent parts are culled the same way";
    p.destroy();
  }
}

TEST_F(PartGather, CullingKeepsWalkOrderAndBrokenCamerasCullNothing) {
  for (int i = 0; i < 6; ++i) {
    BasePart& p = part(std::to_string(i), ws(), 0.0f, {0, 0, i % 2 ? -10.0f : 10.0f});
    p.anchored = true;
  }
  frame.collect(&ws(), {}, ViewVolume(cameraBlock(CFrame(), 70, 1280, 720)));
  EXPECT_EQ(drawn(), (std::vector<std::string>{"1", "3", "5"}));
  CFrame broken;
  broken.x = kNaN;
  frame.collect(&ws(), {}, ViewVolume(cameraBlock(broken, 70, 1280, 720)));
  EXPECT_EQ(drawn().size(), 6u);
}

// Cells and their groups answer for many parts at once: over a grid of thousands, with some
// parts moved since the walk and some hidden, what is drawn is what testing every part says.
TEST_F(PartGather, CellsDrawWhatTestingEveryPartDraws) {
  Instance& model = *make("Model", "Grid", &ws());
  std::vector<BasePart*> grid;
  for (int i = 0; i < 2500; ++i) {
    BasePart& p = part(std::to_string(i), model, 0.0f,
                       {static_cast<float>(i % 50) * 4 - 100, 0, -static_cast<float>(i / 50) * 4});
    p.anchored = true;
    grid.push_back(&p);
  }
  const CFrame views[] = {
      CFrame::fromPosition(0, 30, 40),
      CFrame::fromPosition(-60, 10, -100) * CFrame::fromEulerAnglesXYZ(-0.3f, 0.8f, 0),
      CFrame::fromPosition(0, 50, -100) * CFrame::fromEulerAnglesXYZ(-1.5707964f, 0, 0),
  };
  auto set = [](Instance& i, const char* name, const Value& v) {
    i.classDescriptor()->findProperty(name)->setter(i, v);
  };
  for (int round = 0; round < 2; ++round) {
    if (round == 1) {  // moved across the grid, hidden, shown again: no walk in between
      for (int i = 0; i < 2500; i += 97) {
        set(*grid[i], "CFrame", Value(CFrame::fromPosition(static_cast<float>(i % 13) * 9, 0, -90)));
      }
      for (int i = 5; i < 2500; i += 101) set(*grid[i], "Transparency", Value(1.0));
    }
    for (const CFrame& camera : views) {
      const ViewVolume view(cameraBlock(camera, 70, 1280, 720));
      frame.collect(&ws(), camera.position(), view);
      std::vector<std::string> expected;
      for (BasePart* p : grid) {
        if (p->transparency < 1.0f &&
            !view.excludes(recordBounds(partInstance(*p, BlockShape)))) {
          expected.push_back(p->name());
        }
      }
      SCOPED_TRACE(round);
      EXPECT_EQ(drawn(), expected);
      EXPECT_GT(expected.size(), 0u);
      EXPECT_LT(expected.size(), grid.size());
    }
    const CFrame up = CFrame::fromPosition(0, 5, 0) * CFrame::fromEulerAnglesXYZ(1.5707964f, 0, 0);
    frame.collect(&ws(), up.position(), ViewVolume(cameraBlock(up, 70, 1280, 720)));
    EXPECT_TRUE(drawn().empty()) << "looking up, away from the grid";
  }
}

// Between walks the parts are those of the last one: every way a part can change without a
// move in the tree must still reach the records.
TEST_F(PartGather, ChangesReachTheRecordsWithoutAnotherWalk) {
  const ViewVolume view(cameraBlock(CFrame(), 70, 1280, 720));
  auto x = [&](std::size_t k) { return frame.instances().at(k).row0[3]; };
  BasePart& setter = part("Setter", ws(), 0.0f, {0, 0, -10});
  setter.anchored = true;
  BasePart& root = part("Root", ws(), 0.0f, {0, 0, -20});
  root.anchored = true;
  BasePart& carried = part("Carried", ws(), 0.0f, {0, 5, -20});
  carried.anchored = true;
  Instance& weld = *make("Weld", "Weld", &ws());
  auto set = [](Instance& i, const char* name, const Value& v) {
    i.classDescriptor()->findProperty(name)->setter(i, v);
  };
  set(weld, "Part0", Value(root.shared_from_this()));
  set(weld, "Part1", Value(carried.shared_from_this()));
  set(weld, "C0", Value(CFrame::fromPosition(0, 5, 0)));
  BasePart& loose = part("Loose", ws(), 0.0f, {0, 0, -30});  // not anchored
  frame.collect(&ws(), {}, view);
  const uint64_t walks = frame.walks();
  ASSERT_EQ(drawn(), (std::vector<std::string>{"Setter", "Root", "Carried", "Loose"}));

  set(setter, "CFrame", Value(CFrame::fromPosition(1, 0, -10)));  // through the setter
  loose.cframe = CFrame::fromPosition(3, 0, -30);                  // as physics writes it
  set(root, "CFrame", Value(CFrame::fromPosition(2, 0, -20)));     // carries its weld along
  frame.collect(&ws(), {}, view);
  EXPECT_EQ(x(0), 1);
  EXPECT_EQ(x(1), 2);
  EXPECT_EQ(x(2), 2) << "the welded part was carried";
  EXPECT_EQ(x(3), 3);

  // Out of view and back, and hidden and shown, through the setters.
  set(setter, "CFrame", Value(CFrame::fromPosition(0, 0, 10)));
  set(root, "Transparency", Value(1.0));
  frame.collect(&ws(), {}, view);
  EXPECT_EQ(drawn(), (std::vector<std::string>{"Carried", "Loose"}));
  set(setter, "CFrame", Value(CFrame::fromPosition(0, 0, -10)));
  set(root, "Transparency", Value(0.5));
  set(carried, "Color", Value(Color3{1, 0, 0}));
  frame.collect(&ws(), {}, view);
  EXPECT_EQ(drawn(), (std::vector<std::string>{"Setter", "Carried", "Loose", "Root"}));
  EXPECT_EQ(frame.instances()[1].color[0], 1);
  EXPECT_EQ(frame.walks(), walks) << "no instance moved in the tree";

  // More changes than the log keeps: walk again rather than miss one.
  for (std::size_t i = 0; i <= PartChangeLog::ringSize; ++i) {
    set(setter, "CFrame", Value(CFrame::fromPosition(static_cast<float>(i % 2), 0, -10)));
    set(root, "Color", Value(Color3{0, static_cast<float>(i % 2), 0}));
  }
  frame.collect(&ws(), {}, view);
  EXPECT_EQ(frame.walks(), walks + 1);
  EXPECT_EQ(x(0), 0);

  // A part added anywhere below the Workspace is found without a walk, in a free slot.
  part("Added", root);
  frame.collect(&ws(), {}, view);
  EXPECT_EQ(frame.walks(), walks + 1);
  EXPECT_EQ(drawn(), (std::vector<std::string>{"Setter", "Carried", "Loose", "Added", "Root"}));
}

// After any moves in the tree the frame draws what a fresh walk draws, with the same
// records, without walking again: parts and models in and out, moves inside, parts that
// leave and are freed (their address may come back as another part), moves elsewhere.
TEST_F(PartGather, TreeMovesReachTheFrameWithoutAWalk) {
  Instance& storage = *getService(*runtime->game, "ReplicatedStorage");
  Instance& starterGui = *getService(*runtime->game, "StarterGui");
  const ViewVolume view(cameraBlock(CFrame(), 70, 1280, 720));
  std::vector<std::shared_ptr<Instance>> kept;
  auto model = [&](const std::string& name, Instance& parent, int parts, float z) {
    auto m = make("Model", name, &parent);
    for (int i = 0; i < parts; ++i) {
      BasePart& p = part(name + std::to_string(i), *m, 0.0f, {static_cast<float>(i), 0, z});
      p.anchored = true;
    }
    kept.push_back(m);
    return m.get();
  };
  auto anchoredPart = [&](const std::string& name, Instance& parent, float z, float transparency = 0.0f) {
    BasePart& p = part(name, parent, transparency, {0, 1, z});
    p.anchored = true;
    kept.push_back(p.shared_from_this());
    return &p;
  };
  struct Case {
    const char* what;
    std::function<void()> move;
  };
  // Each case starts from the tree the cases before it left.
  Instance* a = model("A", ws(), 3, -10);
  Instance* b = model("B", storage, 4, -12);
  BasePart* single = anchoredPart("Single", ws(), -8);
  BasePart* glass = anchoredPart("Glass", ws(), -9, 0.5f);
  Instance* gui = make("ScreenGui", "Gui", &starterGui).get();
  const Case cases[] = {
      {"a part in", [&] { anchoredPart("In", ws(), -7); }},
      {"a part out", [&] { single->setParent(&storage); }},
      {"a transparent part out and back", [&] {
         glass->setParent(nullptr);
         glass->setParent(&ws());
       }},
      {"a model with parts in", [&] { b->setParent(&ws()); }},
      {"a model with parts out", [&] { a->setParent(&storage); }},
      {"a part from one model to another inside", [&] { b->children()[0]->setParent(&ws()); }},
      {"a part into a model outside, then the model in", [&] {
         single->setParent(a);
         a->setParent(&ws());
       }},
      {"a model out, then one of its parts back in", [&] {
         b->setParent(nullptr);
         b->children()[1]->setParent(&ws());
       }},
      {"a part destroyed and freed, then new parts", [&] {
         Instance* gone = a->children()[0].get();
         std::erase_if(kept, [&](const auto& k) { return k.get() == gone; });
         gone->destroy();
         for (int i = 0; i < 3; ++i) anchoredPart("New" + std::to_string(i), *a, -6);
       }},
      {"a model out and freed", [&] {
         b->destroy();
         std::erase_if(kept, [&](const auto& k) { return k.get() == b; });
       }},
      {"a GUI change only", [&] { make("Frame", "Frame", gui); }},
      {"moves outside the Workspace only", [&] { model("C", storage, 2, -5)->setParent(&starterGui); }},
      {"a part into another watched tree, which is then freed", [&] {
         auto world = make("Folder", "OtherWorld");
         make("Folder", "Inner", world.get());
         FrameParts other;
         other.collect(world.get(), {}, view);
         anchoredPart("Elsewhere", *world->children()[0], -5);
         std::erase_if(kept, [&](const auto& k) { return k->isDescendantOf(world.get()); });
         world.reset();
       }},
  };
  frame.collect(&ws(), {}, view);
  const uint64_t walks = frame.walks();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.move();
    frame.collect(&ws(), {}, view);
    FrameParts fresh;
    fresh.collect(&ws(), {}, view);
    std::vector<std::string> gathered = drawn();
    std::vector<std::string> walked = drawnBy(fresh);
    std::sort(gathered.begin(), gathered.end());
    std::sort(walked.begin(), walked.end());
    EXPECT_EQ(gathered, walked);
    EXPECT_EQ(frame.knownParts(), fresh.knownParts());
    // The same record for each part.
    for (std::size_t k = 0; k < frame.order().size(); ++k) {
      const BasePart* p = frame.part(frame.order()[k]);
      for (std::size_t j = 0; j < fresh.order().size(); ++j) {
        if (fresh.part(fresh.order()[j]) != p) continue;
        EXPECT_EQ(std::memcmp(&frame.instances()[k], &fresh.instances()[j], sizeof(PartInstance)), 0)
            << p->name();
      }
    }
  }
  EXPECT_EQ(frame.walks(), walks);

  // More moves than the log keeps: walk again rather than miss one.
  Instance& folder = *make("Folder", "Folder", &ws());
  for (std::size_t i = 0; i <= TreeMoveLog::ringSize; ++i) {
    folder.setParent(i % 2 ? &ws() : &storage);
  }
  frame.collect(&ws(), {}, view);
  EXPECT_EQ(frame.walks(), walks + 1);
}

TEST_F(PartGather, PlainPartsAreBlocks) {
  BasePart& p = part("P", ws());
  EXPECT_EQ(partShapeIndex(p), BlockShape);
}

}  // namespace
}  // namespace vorn::render
