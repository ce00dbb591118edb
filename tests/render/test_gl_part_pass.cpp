// Parts drawn through the part pipelines into an offscreen target: projection and row
// order, winding and culling of every mesh, reversed depth with clamping, per-run instance
// offsets, blending and the instance buffer's growth.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "render/frame_target.h"
#include "render/frame_values.h"
#include "render/gl_context.h"
#include "render/part_pass.h"
#include "render/screenshot.h"
#include "support/bmp.h"
#include "support/gl_leak_quirks.h"
#include "support/gl_target.h"
#include "support/temp_folder.h"

namespace vorn::render {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;
const Color3 kSky{0.0f, 0.0f, 1.0f};
const Color3 kRed{1.0f, 0.0f, 0.0f};
const Color3 kGreen{0.0f, 1.0f, 0.0f};
const Color3 kWhite{1.0f, 1.0f, 1.0f};

PartInstance record(const CFrame& frame, const Vector3& size, const Color3& color,
                    float alpha = 1.0f) {
  return {{frame.r00, frame.r01, frame.r02, frame.x},
          {frame.r10, frame.r11, frame.r12, frame.y},
          {frame.r20, frame.r21, frame.r22, frame.z},
          {size.x, size.y, size.z, 0.0f},
          {color.r, color.g, color.b, alpha}};
}

PartInstance at(float x, float y, float z, float size, const Color3& color,
                float alpha = 1.0f) {
  return record(CFrame::fromPosition(x, y, z), {size, size, size}, color, alpha);
}

class PartPassTest : public test::GlTargetTest {
 protected:
  PartPassTest() : GlTargetTest({kWidth, kHeight}) {}

  void SetUp() override {
    GlTargetTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    pass = std::make_unique<PartPass>();
    ASSERT_TRUE(pass->create(error)) << error;
  }

  void releaseObjects() override { pass.reset(); }

  // Full ambient light, nothing else: a face shows exactly its instance colour.
  static LightBlock unlit() {
    LightBlock light{};
    light.ambient[0] = light.ambient[1] = light.ambient[2] = 1.0f;
    light.fogRange[0] = 1e9f;
    light.fogRange[1] = 2e9f;
    return light;
  }

  // Dim ambient and a sun from above at a slant: every face of a box shades apart.
  static LightBlock sunLit() {
    LightBlock light = unlit();
    light.ambient[0] = light.ambient[1] = light.ambient[2] = 0.2f;
    light.sunDirection[0] = 0.3f;
    light.sunDirection[1] = 0.8f;
    light.sunDirection[2] = 0.52f;
    light.sunColor[0] = light.sunColor[1] = light.sunColor[2] = 0.8f;
    return light;
  }

  // One frame seen from the origin along -Z.
  void draw(const std::vector<PartInstance>& records,
            const std::array<uint32_t, partShapeCount>& counts,
            const std::vector<int32_t>& transparent = {}, const LightBlock& light = unlit()) {
    const CFrame camera;
    pass->upload(records, counts[BlockShape], camera.position());
    target->begin(kSky);
    uniforms->update(cameraBlock(camera, 70.0f, kWidth, kHeight), light);
    pass->draw(counts, transparent);
    readFrame();
  }

  std::array<int, 3> at(int x, int row) const { return rgbAt(x, row); }

  static std::array<int, 3> rgb(const Color3& c) {
    return {test::unorm8(c.r), test::unorm8(c.g), test::unorm8(c.b)};
  }

  int count(const Color3& c, int rowBegin, int rowEnd) const {
    int n = 0;
    for (int row = rowBegin; row < rowEnd; ++row) {
      for (int x = 0; x < kWidth; ++x) n += at(x, row) == rgb(c);
    }
    return n;
  }

  std::unique_ptr<PartPass> pass;
};

TEST_F(PartPassTest, UpIsTheTopRowOfTheTargetAndOfTheScreenshot) {
  // Above the view axis: the upper half of the picture, and the last rows of the BMP.
  draw({::vorn::render::at(0.0f, 3.0f, -20.0f, 2.0f, kRed)}, {1, 0, 0, 0, 0});
  EXPECT_GT(count(kRed, 0, kHeight / 2), 20);
  EXPECT_EQ(count(kRed, kHeight / 2, kHeight), 0);
  EXPECT_EQ(at(80, 47), rgb(kRed));
  EXPECT_EQ(at(0, 0), rgb(kSky));

  const test::TempFolder temp("part_pass_");
  const std::string path = (temp.path() / "up.bmp").string();
  std::string error;
  ASSERT_TRUE(saveScreenshotBmp(path, pixels.data(), kWidth, kHeight, error)) << error;
  const test::Bmp bmp = test::readBmp(path, kWidth, kHeight);
  ASSERT_EQ(bmp.width, kWidth);
  const uint8_t* top = bmp.pixel(80, 47);
  EXPECT_EQ((std::array<int, 4>{top[0], top[1], top[2], top[3]}),
            (std::array<int, 4>{0, 0, 255, 255}))
      << "BGRA of the red block, opaque";
  const uint8_t* fileStart = &bmp.bytes[bmp.offset];
  EXPECT_EQ(fileStart[0], 255) << "the file's first row is the bottom: sky blue";

  // Right of the view axis: the right half.
  draw({::vorn::render::at(3.0f, 0.0f, -20.0f, 2.0f, kRed)}, {1, 0, 0, 0, 0});
  EXPECT_EQ(at(kWidth / 2 + 12, kHeight / 2), rgb(kRed));
  EXPECT_EQ(at(kWidth / 2 - 12, kHeight / 2), rgb(kSky));
}

TEST_F(PartPassTest, EveryShapeShowsItsOutsideAndCullsItsInside) {
  for (int shape = 0; shape < partShapeCount; ++shape) {
    std::array<uint32_t, partShapeCount> counts{};
    counts[shape] = 1;
    // The view axis passes a quarter below each part's centre, which lies inside even the
    // corner wedge (whose centre lies on its slope).
    draw({::vorn::render::at(0.0f, 0.5f, -5.0f, 2.0f, kRed)}, counts);
    EXPECT_EQ(at(kWidth / 2, kHeight / 2), rgb(kRed)) << "shape " << shape << " from outside";

    draw({::vorn::render::at(0.0f, 2.0f, 0.0f, 10.0f, kRed)}, counts);
    EXPECT_EQ(count(kRed, 0, kHeight), 0) << "shape " << shape << " from inside";
  }
}

// A record whose rows are a proper rotation (size w 1) lets faces turned away from the camera
// be dropped before clipping. Whatever the shape, turn and place, even nearly edge-on, the
// picture is the one the rasteriser's own culling gives (w 0): no seen face goes missing.
TEST_F(PartPassTest, FacesTurnedAwayAreDroppedEarlyWithoutChangingThePicture) {
  LightBlock light = sunLit();
  const CFrame turned = CFrame::fromEulerAnglesXYZ(0.4f, 0.9f, -0.3f);
  const struct {
    const char* label;
    CFrame frame;
    Vector3 size;
  } places[] = {
      {"ahead", CFrame::fromPosition(0.0f, 0.5f, -6.0f), {2, 3, 4}},
      {"ahead, turned", CFrame::fromPosition(0.5f, 0.0f, -6.0f) * turned, {2, 3, 4}},
      {"upside down", CFrame(Vector3{2, 0, -5}, 1, 0, 0, 0, -1, 0, 0, 0, -1), {1, 2, 3}},
      {"floor under the eye", CFrame::fromPosition(0.0f, -0.55f, 0.0f), {200, 1, 200}},
      {"floor a hair under the eye", CFrame::fromPosition(0.0f, -0.5005f, 0.0f), {200, 1, 200}},
      {"floor level with the eye", CFrame::fromPosition(0.0f, -0.5f, 0.0f), {200, 1, 200}},
      {"wall beside the eye", CFrame::fromPosition(1.0f, 0.0f, 0.0f), {1, 50, 50}},
      {"far, large and turned", CFrame::fromPosition(30, -20, -400) * turned, {50, 10, 80}},
  };
  int seen = 0;
  for (int shape = 0; shape < partShapeCount; ++shape) {
    std::array<uint32_t, partShapeCount> counts{};
    counts[shape] = 1;
    for (const auto& place : places) {
      SCOPED_TRACE(std::string(place.label) + ", shape " + std::to_string(shape));
      PartInstance r = record(place.frame, place.size, kWhite);
      draw({r}, counts, {}, light);
      const std::vector<uint8_t> rasteriserCulled = pixels;
      r.size[3] = 1.0f;
      draw({r}, counts, {}, light);
      ASSERT_EQ(pixels.size(), rasteriserCulled.size());
      int differing = 0;
      for (std::size_t i = 0; i < pixels.size(); ++i) differing += pixels[i] != rasteriserCulled[i];
      EXPECT_EQ(differing, 0);
      seen += count(kSky, 0, kHeight) < kWidth * kHeight;
    }
  }
  EXPECT_GE(seen, 30) << "most places show the part";
}

// Opaque blocks reach the driver in runs, each with only the faces its blocks may show. A
// frame of many blocks (every side of the eye, turned, thin and far, huge, around the eye,
// through the near plane, and pairs whose faces tie in depth, one before and one after a
// run ends) must be the frame of the same blocks with all six faces each (w 0: the
// rasteriser culls), pixel for pixel.
TEST_F(PartPassTest, BlocksDrawnByTheirFacesShowThePictureOfAllSix) {
  LightBlock light = sunLit();
  light.fogColor[0] = 0.5f;
  light.fogRange[0] = 10.0f;
  light.fogRange[1] = 90.0f;
  std::vector<PartInstance> records;
  auto add = [&](const CFrame& place, const Vector3& size, const Color3& color) {
    PartInstance r = record(place, size, color);
    r.size[3] = 1.0f;
    records.push_back(r);
  };
  // A tie: the same top face twice, the second block turned half a turn so that it shows
  // other faces, after a run of 40 blocks that show the first one's; the later block must
  // win wherever their depths are equal, as before.
  const CFrame tie = CFrame::fromPosition(-3.0f, -2.0f, -9.0f);
  const CFrame halfTurn(Vector3{-3.0f, -2.0f, -9.0f}, -1, 0, 0, 0, 1, 0, 0, 0, -1);
  add(tie, {2.0f, 2.0f, 2.0f}, kRed);
  for (int i = 0; i < 40; ++i) {
    const float k = static_cast<float>(i);
    add(CFrame::fromPosition(-20.0f + std::fmod(k * 2.3f, 12.0f), -8.0f + std::fmod(k, 4.0f),
                             -12.0f - 2.0f * k),
        {1.0f, 1.0f, 1.0f}, {0.3f, std::fmod(k * 0.13f, 1.0f), 0.8f});
  }
  add(halfTurn, {2.0f, 2.0f, 2.0f}, kGreen);
  for (int i = 0; i < 80; ++i) {
    const float k = static_cast<float>(i);
    CFrame place = i % 3 ? CFrame() : CFrame::fromEulerAnglesXYZ(k * 0.31f, k * 0.73f, k * 0.17f);
    place.x = std::fmod(k * 2.7f, 40.0f) - 20.0f;
    place.y = std::fmod(k * 1.3f, 18.0f) - 9.0f;
    place.z = (i < 40 ? -4.0f : 4.0f) - std::fmod(k * 3.1f, 50.0f);  // ahead and around
    add(place, {1.0f + std::fmod(k, 3.0f), 0.5f + std::fmod(k, 2.0f), 1.5f},
        {std::fmod(k * 0.37f, 1.0f), 0.5f, std::fmod(k * 0.11f, 1.0f)});
  }
  add(CFrame::fromPosition(0.0f, -10.55f, 0.0f), {200.0f, 1.0f, 200.0f}, kWhite);  // a floor
  add(CFrame::fromPosition(0.0f, 0.0f, 0.0f), {1.0f, 1.0f, 1.0f}, kRed);         // the eye inside
  add(CFrame::fromPosition(2.0f, 1.0f, -2.55f), {2.0f, 2.0f, 5.0f}, kGreen);     // through the near plane
  add(CFrame::fromPosition(-6.0f, 3.0f, -1.0f), {1.0f, 50.0f, 50.0f}, kWhite);   // a wall beside the eye
  for (int i = 0; i < 6; ++i) {  // thin plates far off, nearly edge-on
    const float k = static_cast<float>(i);
    add(CFrame::fromPosition(-10.0f + 4.0f * k, 0.02f * k, -80.0f) *
            CFrame::fromEulerAnglesXYZ(1.5707964f + 0.0002f * k, 0.0f, 0.0f),
        {3.0f, 3.0f, 0.01f}, {0.2f, 0.9f, 0.4f});
  }
  std::array<uint32_t, partShapeCount> counts{static_cast<uint32_t>(records.size()), 0, 0, 0, 0};
  records.push_back(::vorn::render::at(1.0f, -1.0f, -7.0f, 1.5f, kRed, 0.5f));
  const std::vector<int32_t> transparent = {BlockShape};

  draw(records, counts, transparent, light);
  const std::vector<uint8_t> byFaces = pixels;
  for (PartInstance& r : records) r.size[3] = 0.0f;
  draw(records, counts, transparent, light);
  ASSERT_EQ(pixels.size(), byFaces.size());
  int differing = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i) differing += pixels[i] != byFaces[i];
  EXPECT_EQ(differing, 0);
  // Not a picture of nothing: the tie's top face shows, lit red or green.
  int tied = 0;
  for (int row = 67; row < 72; ++row) {
    for (int x = 46; x < 57; ++x) {
      const auto c = at(x, row);
      tied += (c[0] > 150 && c[1] < 60) || (c[1] > 150 && c[0] < 60);
    }
  }
  EXPECT_GT(tied, 5);
}

TEST_F(PartPassTest, NearerPartsWinWhateverTheDrawOrder) {
  const PartInstance nearGreen = ::vorn::render::at(0.0f, 0.0f, -5.0f, 1.0f, kGreen);
  const PartInstance farRed = ::vorn::render::at(0.0f, 0.0f, -10.0f, 4.0f, kRed);
  // Blocks are drawn before balls: once the near part first, once the far one first.
  draw({nearGreen, farRed}, {1, 0, 0, 1, 0});
  EXPECT_EQ(at(kWidth / 2, kHeight / 2), rgb(kGreen)) << "near drawn first";
  draw({farRed, nearGreen}, {1, 0, 0, 1, 0});
  EXPECT_EQ(at(kWidth / 2, kHeight / 2), rgb(kGreen)) << "near drawn last";
}

TEST_F(PartPassTest, FacesCloserThanTheNearPlaneAreClampedNotCut) {
  // The front face lies 0.05 in front of the camera, inside the 0.1 near distance.
  draw({record(CFrame::fromPosition(0.0f, 0.0f, -5.05f), {4.0f, 4.0f, 10.0f}, kRed)},
       {1, 0, 0, 0, 0});
  EXPECT_EQ(at(kWidth / 2, kHeight / 2), rgb(kRed));
}

TEST_F(PartPassTest, EachShapeRunAndTransparentRecordReadsItsOwnRecords) {
  const std::vector<PartInstance> records = {
      ::vorn::render::at(-4.0f, 0.0f, -20.0f, 2.0f, kRed),    // block
      ::vorn::render::at(0.0f, 0.0f, -20.0f, 2.0f, kGreen),   // ball
      ::vorn::render::at(4.0f, 0.0f, -20.0f, 2.0f, kWhite),   // cylinder
      ::vorn::render::at(0.0f, 3.0f, -10.0f, 1.0f, kRed, 0.5f),      // transparent block
      ::vorn::render::at(0.0f, -3.0f, -10.0f, 1.0f, kWhite, 0.25f),  // transparent ball
  };
  draw(records, {1, 0, 0, 1, 1}, {BlockShape, BallShape});
  const int cx = kWidth / 2;
  const int cy = kHeight / 2;
  EXPECT_EQ(at(cx - 22, cy), rgb(kRed));
  EXPECT_EQ(at(cx, cy), rgb(kGreen));
  EXPECT_EQ(at(cx + 22, cy), rgb(kWhite));
  // Blended over the sky: colour x alpha + sky x (1 - alpha). Rows 34 and 86 are the
  // projections of y = 3 and y = -3 at distance 10.
  const auto over = at(cx, 34);
  EXPECT_NEAR(over[0], 128, 1);
  EXPECT_NEAR(over[2], 128, 1);
  const auto under = at(cx, 86);
  EXPECT_NEAR(under[0], 64, 1);
  EXPECT_NEAR(under[2], 255, 1);
}

// Parts go two to an instance, an odd run's last one alone: each part of runs of every
// length, of every shape, and of block runs split by the faces their blocks show, lands
// where its own record says, in its own colour.
TEST_F(PartPassTest, PartsDrawnInPairsEachReadTheirOwnRecord) {
  const int cx = kWidth / 2;
  const int cy = kHeight / 2;
  const float focal = static_cast<float>(kHeight / 2) / std::tan(35.0f * 3.1415927f / 180.0f);
  for (int shape = 0; shape < partShapeCount; ++shape) {
    for (int n : {1, 2, 3, 4, 7, 40}) {
      SCOPED_TRACE("shape " + std::to_string(shape) + ", run of " + std::to_string(n));
      std::vector<PartInstance> records;
      std::vector<std::array<int, 2>> centres;
      for (int k = 0; k < n; ++k) {
        // Seven columns and up to six rows; 40 blocks show more faces than one run may hold.
        const float x = static_cast<float>(k % 7 - 3) * 3.0f;
        const float y = static_cast<float>(k / 7) * 2.5f - 6.0f + (n < 8 ? 6.0f : 0.0f);
        // Fifths of full: whole steps of the 8-bit target, and no two neighbours alike.
        const Color3 colour{static_cast<float>(k % 6) * 0.2f, static_cast<float>(k / 6 % 6) * 0.2f,
                            1.0f - static_cast<float>(k % 6) * 0.2f};
        PartInstance r = ::vorn::render::at(x, y, -20.0f, 1.6f, colour);
        r.size[3] = 1.0f;
        records.push_back(r);
        centres.push_back({cx + static_cast<int>(std::lround(x * focal / 20.0f)),
                           cy - static_cast<int>(std::lround(y * focal / 20.0f))});
      }
      std::array<uint32_t, partShapeCount> counts{};
      counts[shape] = static_cast<uint32_t>(n);
      draw(records, counts);
      for (int k = 0; k < n; ++k) {
        const PartInstance& r = records[static_cast<std::size_t>(k)];
        EXPECT_EQ(at(centres[k][0], centres[k][1]), rgb({r.color[0], r.color[1], r.color[2]}))
            << "part " << k;
      }
    }
  }
}

TEST_F(PartPassTest, EveryFrameReadsItsOwnRecordsWhateverTheFramesBefore) {
  // More frames than instance buffers, the runs starting at other records from frame to
  // frame: no run may read through a position an earlier frame left behind. Each record is
  // a part of side 2 at x on the view axis' row, 20 ahead (the pass draws by the lists, so
  // a transparent record may be opaque).
  const auto part = [](float x, const Color3& c) {
    return ::vorn::render::at(x, 0.0f, -20.0f, 2.0f, c);
  };
  struct Frame {
    std::vector<PartInstance> records;
    std::array<uint32_t, partShapeCount> counts;
    std::vector<int32_t> transparent;
    Color3 left, middle, right;
  };
  const Frame frames[] = {
      {{part(-4, kRed), part(0, kGreen)}, {1, 0, 0, 1, 0}, {}, kRed, kGreen, kSky},
      // The same records again, then read by other runs: they stay where they were.
      {{part(-4, kRed), part(0, kGreen)}, {1, 0, 0, 1, 0}, {}, kRed, kGreen, kSky},
      {{part(-4, kRed), part(0, kGreen)}, {0, 0, 0, 0, 0}, {BlockShape, BallShape},
       kRed, kGreen, kSky},
      {{part(-4, kWhite), part(4, kRed), part(0, kGreen)},
       {2, 0, 0, 1, 0}, {}, kWhite, kGreen, kRed},
      {{part(4, kGreen), part(0, kWhite), part(-4, kRed)},
       {1, 0, 0, 1, 1}, {}, kRed, kWhite, kGreen},
      {{part(-4, kRed)}, {0, 0, 0, 1, 0}, {}, kRed, kSky, kSky},
      {{part(0, kWhite), part(4, kGreen)}, {1, 0, 0, 0, 0}, {BallShape},
       kSky, kWhite, kGreen},
      {{part(-4, kRed), part(0, kGreen)}, {1, 0, 0, 1, 0}, {}, kRed, kGreen, kSky},
      {{part(4, kWhite), part(-4, kGreen)}, {0, 0, 0, 0, 0},
       {BlockShape, BlockShape}, kGreen, kSky, kWhite},
  };
  const int cx = kWidth / 2;  // x = +-4 lands 17 pixels to either side
  const int cy = kHeight / 2;
  for (std::size_t i = 0; i < std::size(frames); ++i) {
    const Frame& f = frames[i];
    draw(f.records, f.counts, f.transparent);
    EXPECT_EQ(at(cx - 17, cy), rgb(f.left)) << "frame " << i;
    EXPECT_EQ(at(cx, cy), rgb(f.middle)) << "frame " << i;
    EXPECT_EQ(at(cx + 17, cy), rgb(f.right)) << "frame " << i;
  }
}

TEST_F(PartPassTest, TransparentPartsAreHiddenByOpaqueOnesButNotByEachOther) {
  const PartInstance nearGlass = ::vorn::render::at(0.0f, 0.0f, -5.0f, 1.0f, kRed, 0.5f);
  const PartInstance farGlass = ::vorn::render::at(0.0f, 0.0f, -10.0f, 4.0f, kGreen, 0.5f);
  const PartInstance wall = ::vorn::render::at(0.0f, 0.0f, -8.0f, 4.0f, kWhite);
  // Behind an opaque part, a transparent one leaves no trace.
  draw({wall, farGlass}, {1, 0, 0, 0, 0}, {BlockShape});
  EXPECT_EQ(at(kWidth / 2, kHeight / 2), rgb(kWhite));
  // Drawn near first, the far glass still blends in: the near one wrote no depth.
  draw({nearGlass, farGlass}, {0, 0, 0, 0, 0}, {BlockShape, BlockShape});
  const auto mixed = at(kWidth / 2, kHeight / 2);
  EXPECT_NEAR(mixed[1], 128, 1) << "green over red over sky";
  EXPECT_NEAR(mixed[0], 64, 1);
  EXPECT_NEAR(mixed[2], 64, 1);
}

TEST_F(PartPassTest, LightingUsesScaledNormalsSunSkyAndFog) {
  // A wedge stretched along Z and turned so its slope faces the camera: its true normal
  // is (0, 1, 1/4) normalised, not the unit mesh's 45 degrees.
  const CFrame turned = CFrame::fromEulerAnglesYXZ(0.0f, 3.1415927f, 0.0f);
  CFrame place = turned;
  place.y = -2.0f;
  place.z = -10.0f;
  const PartInstance slope = record(place, {1.0f, 1.0f, 4.0f}, kWhite);
  const float slopeUp = 1.0f / std::sqrt(1.0f + 1.0f / 16.0f);

  struct Case {
    const char* name;
    LightBlock light;
    float expected;  // every channel of a white part
  };
  LightBlock sun{};
  sun.sunDirection[1] = 1.0f;
  sun.sunColor[0] = sun.sunColor[1] = sun.sunColor[2] = 1.0f;
  sun.fogRange[0] = 1e9f;
  sun.fogRange[1] = 2e9f;
  LightBlock away = sun;
  away.sunDirection[1] = -1.0f;
  away.ambient[0] = away.ambient[1] = away.ambient[2] = 0.25f;
  LightBlock sky{};
  sky.skyAmbient[0] = sky.skyAmbient[1] = sky.skyAmbient[2] = 0.5f;
  sky.fogRange[0] = 1e9f;
  sky.fogRange[1] = 2e9f;
  const Case cases[] = {
      {"sun from above", sun, slopeUp},
      {"sun from below: ambient only", away, 0.25f},
      {"sky ambient weighted by n.y", sky, 0.5f * (0.5f + 0.5f * slopeUp)},
      // Blocks equal to the last frame's are not written again; a change back still is.
      {"sky again", sky, 0.5f * (0.5f + 0.5f * slopeUp)},
      {"sun again", sun, slopeUp},
  };
  for (const Case& c : cases) {
    draw({slope}, {0, 1, 0, 0, 0}, {}, c.light);
    const auto lit = at(kWidth / 2, 77);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(lit[k], c.expected * 255.0f, 1.5f) << c.name;
  }

  // Fog start equal to fog end: everything beyond it is fully fogged, nothing before it.
  LightBlock fog = unlit();
  fog.fogColor[1] = 1.0f;
  for (const float edge : {5.0f, 20.0f}) {
    fog.fogRange[0] = fog.fogRange[1] = edge;
    draw({::vorn::render::at(0.0f, 0.0f, -10.0f, 2.0f, kRed)}, {1, 0, 0, 0, 0}, {}, fog);
    EXPECT_EQ(at(kWidth / 2, kHeight / 2), rgb(edge < 9.0f ? kGreen : kRed)) << edge;
  }
}

// Frames go straight into the window's back buffer when it can take them: with the clip
// origin turned for its bottom-up rows, its 32-bit depth and no sRGB writes, every pixel must
// be the offscreen target's, edges, depth ties, blending, fog and near clamping included.
TEST_F(PartPassTest, TheWindowBufferShowsExactlyThePictureOfTheOffscreenTarget) {
  if (!FrameTarget::windowCanServe()) GTEST_SKIP() << "this window has no buffer to draw into";
  const Extent size = window->pixelSize();
  FrameTarget offscreen;
  FrameTarget onWindow;
  onWindow.useWindow();
  std::string error;
  ASSERT_TRUE(offscreen.resize(size, error)) << error;
  ASSERT_TRUE(onWindow.resize(size, error)) << error;

  std::vector<PartInstance> records;
  std::array<uint32_t, partShapeCount> counts{};
  std::vector<int32_t> transparent;
  for (int s = 0; s < partShapeCount; ++s) {
    for (int i = 0; i < 40; ++i) {
      const float k = static_cast<float>(s * 40 + i);
      CFrame place = CFrame::fromEulerAnglesXYZ(k * 0.31f, k * 0.73f, k * 0.17f);
      place.x = std::fmod(k * 2.7f, 36.0f) - 18.0f;  // some across the sides of the view
      place.y = std::fmod(k * 1.3f, 16.0f) - 8.0f;
      place.z = -4.0f - std::fmod(k * 3.1f, 60.0f);
      PartInstance r = record(place, {1.0f + std::fmod(k, 3.0f), 2.0f, 1.5f},
                              {std::fmod(k * 0.37f, 1.0f), 0.5f, std::fmod(k * 0.11f, 1.0f)});
      r.size[3] = 1.0f;  // proper rotations: faces turned away may be dropped early
      records.push_back(r);
      ++counts[static_cast<std::size_t>(s)];
    }
  }
  // Two coplanar faces (a depth tie) and a face nearer than the 0.1 plane.
  records.push_back(::vorn::render::at(0.0f, 0.0f, -12.0f, 3.0f, kRed));
  records.push_back(::vorn::render::at(0.0f, 0.0f, -12.0f, 3.0f, kGreen));
  records.push_back(record(CFrame::fromPosition(6.0f, -3.0f, -2.55f), {2.0f, 2.0f, 5.0f}, kWhite));
  counts[BlockShape] += 3;
  std::rotate(records.begin() + counts[BlockShape] - 3, records.end() - 3, records.end());
  for (int i = 0; i < 12; ++i) {
    const float k = static_cast<float>(i);
    records.push_back(::vorn::render::at(k - 6.0f, std::fmod(k, 3.0f), -8.0f - k, 2.5f,
                                         {1.0f, k / 12.0f, 0.2f}, 0.4f));
    transparent.push_back(i % partShapeCount);
  }
  LightingSettings lighting;
  lighting.fogStart = 20.0f;
  lighting.fogEnd = 70.0f;
  lighting.fogColor = {0.7f, 0.7f, 0.8f};
  const LightBlock light = frameLighting(lighting, {}).block;

  auto frame = [&](FrameTarget& target, std::vector<uint8_t>& out) {
    pass->upload(records, counts[BlockShape], {});
    target.begin({0.4f, 0.6f, 0.9f});
    uniforms->update(cameraBlock(CFrame(), 70.0f, static_cast<float>(size.width),
                                 static_cast<float>(size.height)),
                     light);
    pass->draw(counts, transparent);
    target.readPixels(out);
  };
  std::vector<uint8_t> expected;
  std::vector<uint8_t> drawn;
  frame(offscreen, expected);
  frame(onWindow, drawn);
  ASSERT_EQ(drawn.size(), expected.size());
  std::size_t differing = 0;
  for (std::size_t i = 0; i < drawn.size(); i += 4) {
    differing += std::memcmp(&drawn[i], &expected[i], 4) != 0;
  }
  EXPECT_EQ(differing, 0u);
  // Not a picture of nothing: the sky, the parts and the red-green tie are all there.
  const std::size_t centre = (static_cast<std::size_t>(size.height / 2) * size.width + size.width / 2) * 4;
  EXPECT_NE(expected[centre], expected[0]);
  std::string glError;
  EXPECT_FALSE(takeGlError("drawing into the window", glError)) << glError;
}

TEST_F(PartPassTest, InstanceBufferGrowsToTheNeedOrTwiceAndNeverShrinks) {
  struct Step {
    std::size_t records;
    uint32_t capacity;
  };
  const Step steps[] = {{0, 0}, {1, 80}, {3, 240}, {2, 240}, {7, 560}, {8, 1120}};
  std::vector<PartInstance> records;
  for (const Step& s : steps) {
    records.assign(s.records, ::vorn::render::at(0.0f, 0.0f, -5.0f, 1.0f, kRed));
    pass->upload(records, 0, {});
    EXPECT_EQ(pass->instanceCapacity(), s.capacity) << s.records << " records";
  }
}

TEST_F(PartPassTest, CountsBeyondTheUploadedRecordsDrawNothing) {
  pass->upload(std::vector<PartInstance>{::vorn::render::at(0.0f, 0.0f, -5.0f, 1.0f, kRed)}, 1, {});
  target->begin(kSky);
  pass->draw({1, 0, 0, 0, 5}, {});
  pass->draw({0, 0, 0, 0, 0}, std::vector<int32_t>{0, 0});
  readFrame();
  EXPECT_EQ(count(kRed, 0, kHeight), 0);
}

}  // namespace
}  // namespace vorn::render
