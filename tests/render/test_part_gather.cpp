// Which parts a frame draws, with which record and in what order, over the real part and
// model classes.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lua/support/runtime_fixture.h"
#include "object/class_registry.h"
#include "object/data_model.h"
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
  std::vector<std::string> drawn() const {
    std::vector<std::string> names;
    for (int32_t s = 0; s < partShapeCount; ++s) {
      for (const BasePart* p : frame.opaqueParts(s)) names.push_back(p->name());
    }
    for (const TransparentPart& t : frame.transparentParts()) names.push_back(t.part->name());
    return names;
  }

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
  EXPECT_EQ(frame.transparentParts().size(), 4u);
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

TEST_F(PartGather, PlainPartsAreBlocks) {
  BasePart& p = part("P", ws());
  EXPECT_EQ(partShapeIndex(p), BlockShape);
}

}  // namespace
}  // namespace vorn::render
