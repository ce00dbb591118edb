// The image cache against a real content loader over a folder: loading, decoding into RGBA
// textures on the cache's own thread, refusals reported once, the byte budget with its
// evictions, and a new loader starting afresh.
#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/loader.h"
#include "content/source.h"
#include "render/gl_context.h"
#include "render/image_cache.h"
#include "support/gl_leak_quirks.h"
#include "support/gl_window.h"
#include "support/jpeg.h"
#include "support/png.h"
#include "support/temp_folder.h"

namespace vorn::render {
namespace {

namespace fs = std::filesystem;

class ImageCacheTest : public test::GlWindowTest {
 protected:
  void SetUp() override {
    GlWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    std::string error;
    ASSERT_TRUE(configureContext(error)) << error;
    folder = temp.path();
    remake(defaultImageBudget);
  }

  void remake(std::size_t budget, std::size_t maxEntries = defaultImageEntries) {
    cache.reset();
    cache = std::make_unique<ImageCache>(budget, maxEntries);
    ASSERT_TRUE(cache->valid());
  }

  void releaseGl() override { cache.reset(); }

  void write(const std::string& file, const std::string& bytes) {
    std::ofstream(folder / file, std::ios::binary) << bytes;
  }

  std::shared_ptr<content::Loader> newLoader() {
    return std::make_shared<content::Loader>(content::AssetTable{},
                                             content::makeDirectorySource(folder.string()));
  }

  // Waits until the loader has answered for `address`.
  void fetched(const std::string& address) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (loader->request(address)->state == content::Loader::ResultState::Pending &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Ends frames until the decoder has handed back every image queued.
  void drain() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    cache->uploadPending();
    while (cache->pendingCount() > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      cache->uploadPending();
    }
  }

  // Waits for the loader, asks the cache (which queues the decode), lets the decoder
  // finish, and asks again: the answer of the frame after the image is ready.
  const CachedImage* settle(const std::string& address) {
    fetched(address);
    cache->get(address);
    drain();
    return cache->get(address);
  }

  // The RGBA bytes of a slot's texture.
  std::vector<uint8_t> texels(int32_t slot, int width, int height) {
    std::vector<uint8_t> out(static_cast<std::size_t>(width) * height * 4);
    glBindTexture(GL_TEXTURE_2D, cache->texture(slot));
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
  }

  test::TempFolder temp{"images_"};
  fs::path folder;
  std::unique_ptr<ImageCache> cache;
  std::shared_ptr<content::Loader> loader;
};

TEST_F(ImageCacheTest, SlotZeroIsOneWhitePixelAndStandsInForUnknownSlots) {
  EXPECT_EQ(cache->textureCount(), 1u);
  EXPECT_EQ(texels(0, 1, 1), (std::vector<uint8_t>{255, 255, 255, 255}));
  EXPECT_EQ(cache->pendingCount(), 0u);
  EXPECT_EQ(cache->texture(7), cache->texture(0));
  EXPECT_EQ(cache->texture(-1), cache->texture(0));
}

TEST_F(ImageCacheTest, NothingBeforeALoaderThenDecodedOffTheCallingThread) {
  write("5.png", test::rgbaPng(2, 1, {255, 0, 0, 255, 0, 0, 255, 128}));
  EXPECT_EQ(cache->get("duzezezida://5"), nullptr);
  EXPECT_EQ(cache->entryCount(), 0u) << "no loader: no entry";

  loader = newLoader();
  cache->setLoader(loader);
  EXPECT_EQ(cache->get("duzezezida://5"), nullptr) << "the first request is always pending";
  fetched("duzezezida://5");
  EXPECT_EQ(cache->get("duzezezida://5"), nullptr) << "the bytes are here, not yet the image";
  EXPECT_EQ(cache->pendingCount(), 0u) << "queued when the frame ends";
  cache->uploadPending();
  EXPECT_EQ(cache->pendingCount(), 1u);
  drain();
  const CachedImage* image = cache->get("duzezezida://5");
  ASSERT_NE(image, nullptr);
  EXPECT_NE(cache->lastDecodeThread(), std::thread::id());
  EXPECT_NE(cache->lastDecodeThread(), std::this_thread::get_id()) << "decoded on the caller's thread";
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  EXPECT_EQ(image->slot, 1);
  EXPECT_EQ(cache->get("duzezezida://5"), image) << "one entry and texture per address";
  EXPECT_EQ(cache->decodesQueued(), 1u);
  EXPECT_EQ(cache->bytesInUse(), 8u);
  EXPECT_EQ(texels(image->slot, 2, 1), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
}

TEST_F(ImageCacheTest, EveryColourTypeArrivesAsRgba) {
  std::string badChecksum = test::rgbaPng(1, 1, {4, 5, 6, 7});
  badChecksum[badChecksum.find("IEND") - 5] ^= 1;  // the image data's checksum
  // Nine by nine: every pass of an interlaced picture has pixels.
  std::vector<uint8_t> interlacedPixels(9 * 9 * 4);
  for (std::size_t i = 0; i < interlacedPixels.size(); ++i) {
    interlacedPixels[i] = static_cast<uint8_t>(i * 13 + 1);
  }
  struct Case {
    const char* label;
    std::string png;
    std::vector<uint8_t> rgba;
  } cases[] = {
      {"grey", test::encodePng(2, 1, test::PngGrey, 8, {0, 200}), {0, 0, 0, 255, 200, 200, 200, 255}},
      {"one-bit grey", test::encodePng(2, 1, test::PngGrey, 1, {0x80}),
       {255, 255, 255, 255, 0, 0, 0, 255}},
      {"palette", test::encodePng(2, 1, test::PngPalette, 8, {1, 0}, {10, 20, 30, 40, 50, 60}),
       {40, 50, 60, 255, 10, 20, 30, 255}},
      {"rgb", test::encodePng(1, 1, test::PngRgb, 8, {7, 8, 9}), {7, 8, 9, 255}},
      {"sixteen-bit rgb", test::encodePng(1, 1, test::PngRgb, 16, {1, 2, 3, 4, 5, 6}),
       {1, 3, 5, 255}},
      {"interlaced", test::interlacedRgbaPng(9, 9, interlacedPixels), interlacedPixels},
      {"a wrong checksum", badChecksum, {4, 5, 6, 7}},
      {"a JPEG", test::greyJpeg(3, 1, false), {128, 128, 128, 255, 128, 128, 128, 255, 128, 128, 128, 255}},
  };
  loader = newLoader();
  cache->setLoader(loader);
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    write(std::to_string(id) + ".png", c.png);
    const CachedImage* image = settle("duzezezida://" + std::to_string(id));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(texels(image->slot, image->width, image->height), c.rgba);
    ++id;
  }
}

TEST_F(ImageCacheTest, BadMissingAndOversizeImagesAreReportedOnceAndDrawNothing) {
  // A header that declares the size, with image data that would not decode.
  const std::string junk = "not deflate";
  struct Case {
    std::string file;
    std::string bytes;
    std::string message;  // after "image duzezezida://<id>: "
  } cases[] = {
      {"1.png", test::encodePng(8193, 10, test::PngGrey, 8, {}, {}, &junk),
       "8193x10 is larger than 8192 pixels"},
      {"2.png", test::encodePng(10, 8193, test::PngGrey, 8, {}, {}, &junk),
       "10x8193 is larger than 8192 pixels"},
      // A few bytes claiming a gigabyte of pixels: refused before any allocation.
      {"3.png", test::encodePng(16000, 16000, test::PngRgba, 8, {}, {}, &junk),
       "16000x16000 is larger than 8192 pixels"},
      {"4.png", "just some text\n", "not a PNG or JPEG image ("},
      {"5.png", test::encodePng(4, 4, test::PngGrey, 8, {}, {}, &junk), "not a PNG or JPEG image ("},
      {"", "", "no file for 6 in "},
      // Within the side limit but more than the whole budget: refused before decoding.
      {"7.png", test::encodePng(600, 600, test::PngRgba, 8, {}, {}, &junk),
       "600x600 takes 1440000 bytes decoded, more than the 1048576 bytes images may use"},
      // A sound header, then a text chunk claiming 2 GiB: refused by the decoder, unread.
      {"8.png", test::withChunk(test::solidPng(64, 64, {1, 2, 3, 255}), "zTXt", std::string(4000, 'z'), 0x7fffffff),
       "not a PNG or JPEG image (its zTXt chunk runs past the end of the file)"},
  };
  remake(std::size_t{1} << 20);
  loader = newLoader();
  cache->setLoader(loader);
  int id = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    if (!c.file.empty()) write(c.file, c.bytes);
    const std::string address = "duzezezida://" + std::to_string(id++);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(settle(address), nullptr);
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(cache->get(address), nullptr);
      cache->uploadPending();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string head = "image " + address + ": ";
    EXPECT_EQ(err.rfind(head + c.message, 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "once: " << err;
  }
  EXPECT_EQ(cache->textureCount(), 1u) << "no texture was made";
  EXPECT_EQ(cache->decodesQueued(), 2u) << "only the images with a sound header reached the decoder";
  EXPECT_EQ(cache->bytesInUse(), 0u);
}

TEST_F(ImageCacheTest, TheLargestSideIsAccepted) {
  // One-bit grey keeps the file small; the texture is 8192 x 8192 RGBA.
  std::vector<uint8_t> rows(8192u * 1024u, 0xFF);
  write("1.png", test::encodePng(8192, 8192, test::PngGrey, 1, rows));
  loader = newLoader();
  cache->setLoader(loader);
  ::testing::internal::CaptureStderr();
  const CachedImage* image = settle("duzezezida://1");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 8192);
  EXPECT_EQ(image->height, 8192);
  EXPECT_EQ(cache->bytesInUse(), defaultImageBudget) << "the largest image fills the budget";
  std::string error;
  EXPECT_FALSE(takeGlError("uploading", error)) << error;
}

// A picture of many rows goes into its texture a band of rows at a time: every row
// arrives, in its place, across the bands' edges.
TEST_F(ImageCacheTest, ATallPictureArrivesWholeBandByBand) {
  constexpr int kWidth = 8192, kHeight = 300;
  std::vector<uint8_t> rows(static_cast<std::size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      rows[static_cast<std::size_t>(y) * kWidth + x] = static_cast<uint8_t>(y * 7 + x % 3);
    }
  }
  write("1.png", test::encodePng(kWidth, kHeight, test::PngGrey, 8, rows));
  loader = newLoader();
  cache->setLoader(loader);
  const CachedImage* image = settle("duzezezida://1");
  ASSERT_NE(image, nullptr);
  const std::vector<uint8_t> got = texels(image->slot, kWidth, kHeight);
  int wrong = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const uint8_t* texel = got.data() + i * 4;
    wrong += texel[0] != rows[i] || texel[1] != rows[i] || texel[2] != rows[i] || texel[3] != 255;
  }
  EXPECT_EQ(wrong, 0);
}

// Textures are deleted by the decoder's thread, a little later.
bool deleted(GLuint texture) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (glIsTexture(texture) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return !glIsTexture(texture);
}

TEST_F(ImageCacheTest, ANewLoaderReleasesEveryTextureButTheWhiteOne) {
  write("1.png", test::rgbaPng(1, 1, {1, 2, 3, 4}));
  write("2.png", test::rgbaPng(1, 1, {5, 6, 7, 8}));
  write("3.png", test::solidPng(64, 64, {9, 9, 9, 9}));
  loader = newLoader();
  cache->setLoader(loader);
  const GLuint white = cache->texture(0);
  ASSERT_NE(settle("duzezezida://1"), nullptr);
  ASSERT_NE(settle("duzezezida://2"), nullptr);
  const GLuint first = cache->texture(1);
  const GLuint second = cache->texture(2);
  ASSERT_EQ(cache->textureCount(), 3u);
  // A third is still with the decoder when the loader changes.
  fetched("duzezezida://3");
  EXPECT_EQ(cache->get("duzezezida://3"), nullptr);
  cache->uploadPending();
  EXPECT_EQ(cache->pendingCount(), 1u);

  loader = newLoader();
  cache->setLoader(loader);
  EXPECT_EQ(cache->textureCount(), 1u);
  EXPECT_EQ(cache->entryCount(), 0u);
  EXPECT_EQ(cache->texture(0), white);
  EXPECT_TRUE(deleted(first));
  EXPECT_TRUE(deleted(second));
  EXPECT_EQ(texels(0, 1, 1), (std::vector<uint8_t>{255, 255, 255, 255}));
  drain();
  EXPECT_EQ(cache->bytesInUse(), 0u) << "the dropped decode gave its bytes back";
  EXPECT_EQ(cache->textureCount(), 1u) << "and made no image";

  // The same addresses load again under the new loader.
  const CachedImage* again = settle("duzezezida://2");
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(texels(again->slot, 1, 1), (std::vector<uint8_t>{5, 6, 7, 8}));
}

// Room for two 16 x 16 images. The least recently drawn goes when a third needs room, but
// never one drawn in this frame or the last; one evicted comes back when drawn again.
TEST_F(ImageCacheTest, TheBudgetEvictsTheLeastRecentlyDrawnAndDecodesItAgain) {
  remake(2 * 16 * 16 * 4);
  const std::string a = "duzezezida://1", b = "duzezezida://2", c = "duzezezida://3";
  write("1.png", test::solidPng(16, 16, {255, 0, 0, 255}));
  write("2.png", test::solidPng(16, 16, {0, 255, 0, 255}));
  write("3.png", test::solidPng(16, 16, {0, 0, 255, 255}));
  loader = newLoader();
  cache->setLoader(loader);
  auto frame = [&](std::initializer_list<std::string> drawn) {
    for (const std::string& address : drawn) cache->get(address);
    cache->uploadPending();
  };
  ASSERT_NE(settle(a), nullptr);
  ASSERT_NE(settle(b), nullptr);
  frame({b});
  frame({b});

  // a has not been drawn for two frames: it makes room for c.
  const CachedImage* shownC = settle(c);
  ASSERT_NE(shownC, nullptr);
  EXPECT_EQ(texels(shownC->slot, 16, 16)[2], 255);
  EXPECT_EQ(cache->decodesQueued(), 3u);
  EXPECT_EQ(cache->bytesInUse(), 2u * 16 * 16 * 4);
  EXPECT_EQ(cache->textureCount(), 3u) << "c took a's slot";
  EXPECT_NE(cache->get(b), nullptr);

  // While b and c are on the screen, a waits and evicts neither.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cache->get(b) && cache->get(c), true);
    EXPECT_EQ(cache->get(a), nullptr);
    cache->uploadPending();
  }
  EXPECT_EQ(cache->decodesQueued(), 3u);

  // Once they are gone from one whole frame, a is decoded again in place of b, drawn
  // before c in their last frame.
  frame({a});
  frame({a});
  drain();
  const CachedImage* back = cache->get(a);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(cache->decodesQueued(), 4u);
  const std::vector<uint8_t> red = texels(back->slot, 16, 16);
  EXPECT_EQ((std::vector<uint8_t>(red.begin(), red.begin() + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));
  EXPECT_NE(cache->get(c), nullptr);
  EXPECT_EQ(cache->get(b), nullptr) << "b was evicted, and a and c are on the screen";
  EXPECT_EQ(cache->bytesInUse(), 2u * 16 * 16 * 4);
  EXPECT_EQ(cache->decodesQueued(), 4u);
}

// More images on the screen than the budget holds: what fits shows and stays, the rest
// shows as missing, and nothing is evicted and decoded again frame after frame. A frame
// here draws its images and ends; the decoder takes what time it takes meanwhile.
TEST_F(ImageCacheTest, ImagesBeyondTheBudgetWaitWithoutACycle) {
  constexpr int kImages = 6;
  constexpr std::size_t kImage = 16 * 16 * 4;
  using Drawn = std::vector<int>;  // image numbers, in drawing order
  struct Step {
    Drawn drawn;
    Drawn shown;        // of those drawn, the ones the cache shows once settled
    uint64_t decodes;   // decodes queued since the start
    std::size_t kept;   // images charged against the budget
  };
  struct Case {
    const char* what;
    std::size_t budget;  // in images
    std::vector<Step> steps;
  } cases[] = {
      {"six drawn every frame, room for one", 1, {{{1, 2, 3, 4, 5, 6}, {1}, 1, 1}}},
      {"the order of drawing changes nothing once one shows", 1,
       {{{1, 2, 3, 4, 5, 6}, {1}, 1, 1}, {{6, 5, 4, 3, 2, 1}, {1}, 1, 1}}},
      {"room for two", 2, {{{3, 1, 4, 5, 2, 6}, {3, 1}, 2, 2}}},
      {"the one shown leaves: the next takes its room, once", 1,
       {{{1, 2, 3, 4, 5, 6}, {1}, 1, 1},
        {{2, 3, 4, 5, 6}, {2}, 2, 1},
        {{1, 2, 3, 4, 5, 6}, {2}, 2, 1}}},
      {"a newcomer takes the room of the least recently drawn; the other is kept", 2,
       {{{1, 2}, {1, 2}, 2, 2}, {{2}, {2}, 2, 2}, {{3}, {3}, 3, 2}, {{1, 2, 3}, {2, 3}, 3, 2}}},
  };
  for (int i = 1; i <= kImages; ++i) {
    write(std::to_string(i) + ".png",
          test::solidPng(16, 16, {static_cast<uint8_t>(i * 40), 0, 0, 255}));
  }
  auto address = [](int image) { return "duzezezida://" + std::to_string(image); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remake(c.budget * kImage);
    loader = newLoader();
    cache->setLoader(loader);
    for (int i = 1; i <= kImages; ++i) fetched(address(i));
    int stepNumber = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(++stepNumber);
      Drawn expected = step.shown;
      std::sort(expected.begin(), expected.end());
      auto frame = [&] {
        Drawn shown;
        for (int image : step.drawn) {
          if (const CachedImage* got = cache->get(address(image)); got && got->slot != 0) {
            shown.push_back(image);
          }
        }
        cache->uploadPending();
        std::sort(shown.begin(), shown.end());
        return shown;
      };
      // Frames until the picture is the expected one, then more: it holds.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      Drawn shown = frame();
      while (shown != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shown = frame();
      }
      for (int n = 0; n < 30; ++n) {
        ASSERT_EQ(shown, expected) << "frame " << n;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shown = frame();
      }
      EXPECT_EQ(cache->pendingCount(), 0u);
      EXPECT_EQ(cache->decodesQueued(), step.decodes);
      EXPECT_EQ(cache->bytesInUse(), step.kept * kImage);
    }
  }
}

// The cache holds no file's bytes but while it decodes them: those of an image shown, or
// waiting for room, are the loader's, and an image whose bytes the loader let go is fetched
// again when there is room for it.
TEST_F(ImageCacheTest, TheBytesOfImagesNotBeingDecodedAreTheLoaders) {
  remake(16 * 16 * 4);
  const std::string a = "duzezezida://1", b = "duzezezida://2";
  write("1.png", test::solidPng(16, 16, {255, 0, 0, 255}));
  write("2.png", test::solidPng(16, 16, {0, 255, 0, 255}));
  // Two results at most: three others push every image's out.
  loader = std::make_shared<content::Loader>(content::AssetTable{}, content::makeDirectorySource(folder.string()),
                                             content::LoaderLimits{std::size_t{1} << 20, 2});
  cache->setLoader(loader);
  auto dropped = [&](const std::string& address) {
    std::weak_ptr<const content::Loader::Result> held = loader->request(address);
    for (int i = 0; i < 3; ++i) loader->request("nope://" + std::to_string(i));
    return held.expired();
  };
  ::testing::internal::CaptureStderr();
  ASSERT_NE(settle(a), nullptr);
  EXPECT_TRUE(dropped(a)) << "shown";

  // b waits while a is on the screen.
  fetched(b);
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_NE(cache->get(a), nullptr);
    EXPECT_EQ(cache->get(b), nullptr);
    cache->uploadPending();
  }
  EXPECT_TRUE(dropped(b)) << "waiting";

  // Once a has left, b is fetched again and shown.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  const CachedImage* shown = cache->get(b);
  while (!shown && std::chrono::steady_clock::now() < deadline) {
    cache->uploadPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    shown = cache->get(b);
  }
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(texels(shown->slot, 16, 16)[1], 255);
  EXPECT_EQ(cache->decodesQueued(), 2u);
  EXPECT_EQ(cache->bytesInUse(), 16u * 16 * 4);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// A script giving an image label ever new addresses: the cache remembers a bounded number of
// them, whatever became of each, and one forgotten is taken as new when drawn again.
TEST_F(ImageCacheTest, AddressesBeyondTheLimitAreForgotten) {
  constexpr std::size_t kEntries = 4;
  constexpr int kAddresses = 12;
  struct Case {
    const char* what;
    std::string prefix;     // the address up to its number
    std::size_t padding;    // characters after the number
    bool shown;             // else refused and reported
    std::size_t remembered;  // once nothing is drawn
  } cases[] = {
      {"images shown", "duzezezida://", 0, true, kEntries},
      {"missing files", "duzezezida://10", 0, false, kEntries},
      {"long addresses of no known form", "nope://", 2000, false, 2},  // 1 KiB of text for each
  };
  for (int i = 1; i <= kAddresses; ++i) {
    write(std::to_string(i) + ".png", test::solidPng(4, 4, {static_cast<uint8_t>(i * 20), 0, 0, 255}));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remake(defaultImageBudget, kEntries);
    loader = newLoader();
    cache->setLoader(loader);
    auto address = [&](int i) { return c.prefix + std::to_string(i) + std::string(c.padding, 'x'); };
    ::testing::internal::CaptureStderr();
    for (int i = 1; i <= kAddresses; ++i) {
      EXPECT_EQ(settle(address(i)) != nullptr, c.shown) << i;
      EXPECT_LE(cache->entryCount(), kEntries + 1) << i;  // and the one drawn now
      EXPECT_LE(cache->textureCount(), kEntries + 2) << i;
    }
    cache->uploadPending();
    cache->uploadPending();
    EXPECT_EQ(cache->entryCount(), c.remembered);
    EXPECT_EQ(cache->bytesInUse(), c.shown ? c.remembered * 4 * 4 * 4 : 0u);

    // The last is remembered: nothing new. The first was forgotten: asked, reported or
    // decoded again.
    const uint64_t decodes = cache->decodesQueued();
    EXPECT_EQ(settle(address(kAddresses)) != nullptr, c.shown);
    EXPECT_EQ(cache->decodesQueued(), decodes);
    EXPECT_EQ(settle(address(1)) != nullptr, c.shown);
    EXPECT_EQ(cache->decodesQueued(), decodes + (c.shown ? 1 : 0));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.shown ? 0 : kAddresses + 1) << err.substr(0, 300);
    const std::string first = "image " + address(1) + ": ";
    std::size_t firstLines = 0;
    for (auto at = err.find(first); at != std::string::npos; at = err.find(first, at + 1)) ++firstLines;
    EXPECT_EQ(firstLines, c.shown ? 0u : 2u);
  }
}

}  // namespace
}  // namespace vorn::render
