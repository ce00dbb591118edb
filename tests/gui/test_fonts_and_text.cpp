// Fonts and text layout: the family table, the pinned font files, advances, rich text,
// line breaking and the TextScaled search, and untrusted text that still lays out.
#include <gtest/gtest.h>

#include <stb_truetype.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "enums/enum_registry.h"
#include "gui/fonts.h"
#include "gui/text_layout.h"
#include "support/alloc_counter.h"

namespace vorn {
namespace {

namespace fs = std::filesystem;

const EnumItemDesc* font(const char* name) { return enumItem("Font", name); }

// The code points of a line, as bytes (the texts here are ASCII) with the run faces.
std::string lineText(const TextLine& line) {
  std::string s;
  for (const TextRun& run : line.runs) {
    for (char32_t c : run.text) s += static_cast<char>(c);
  }
  return s;
}

// An empty line gives an empty string, so the break after a trailing line feed can be seen in the
// result.
std::vector<std::string> lineTexts(const TextLayout& layout) {
  std::vector<std::string> out;
  for (const TextLine& line : layout.lines) out.push_back(lineText(line));
  return out;
}

// Counts code points left in the runs. Line feeds, tags and spaces dropped at a wrap are not among
// them, and a multi-byte sequence counts once.
std::size_t glyphCount(const TextLayout& layout) {
  std::size_t n = 0;
  for (const TextLine& line : layout.lines) {
    for (const TextRun& run : line.runs) n += run.text.size();
  }
  return n;
}

// A bold or italic flag picks the family's own bold or italic file and replaces the weight of the
// item: ArialBold with italic gives the plain italic. SourceSans with both flags gives its bold
// file. Gotham, Arimo and Roboto end at SourceSans3-Regular, whatever flags their rows set. The
// factor is 1.5 for Legacy and for no item, and 1 elsewhere.
TEST(Fonts, FaceResolutionFollowsTheFamilyTable) {
  struct Row {
    const char* item;  // nullptr: no Font item
    bool bold;
    bool italic;
    const char* file;
    float factor;
  } rows[] = {
      {nullptr, false, false, "Arimo-Regular.ttf", 1.5f},
      {"Legacy", true, true, "Arimo-BoldItalic.ttf", 1.5f},
      {"Arial", false, true, "Arimo-Italic.ttf", 1},
      {"ArialBold", false, true, "Arimo-Italic.ttf", 1},
      {"ArialBold", true, false, "Arimo-Bold.ttf", 1},
      {"SourceSans", true, true, "SourceSans3-Bold.ttf", 1},
      {"SourceSans", false, true, "SourceSans3-It.ttf", 1},
      {"SourceSansBold", false, true, "SourceSans3-It.ttf", 1},
      {"SourceSansLight", true, false, "SourceSans3-Bold.ttf", 1},
      {"SourceSansSemibold", false, false, "SourceSans3-Semibold.ttf", 1},
      {"Gotham", true, false, "SourceSans3-Regular.ttf", 1},
      {"Arimo", false, false, "SourceSans3-Regular.ttf", 1},
      {"ArimoBold", false, false, "SourceSans3-Regular.ttf", 1},
      {"Gotham", false, false, "SourceSans3-Regular.ttf", 1},
      {"Roboto", false, true, "SourceSans3-Regular.ttf", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.item ? row.item : "none") + (row.bold ? " bold" : "") +
                 (row.italic ? " italic" : ""));
    const FontFace& face = resolveFontKey(row.item ? font(row.item) : nullptr, row.bold, row.italic);
    EXPECT_EQ(face.file, row.file);
    EXPECT_EQ(face.factor, row.factor);
    EXPECT_NE(face.font, nullptr);
  }
  EXPECT_EQ(fontFamilies().size(), 13u);
  // Compares addresses: an unknown family yields the very same face object as SourceSans, not an
  // equal copy.
  EXPECT_EQ(&fontFace("NoSuchFamily"), &fontFace("SourceSans"));
}

// A changed font file must fail here, not as shifted pixels somewhere else.
TEST(Fonts, TheCarriedFilesHaveThePinnedMetrics) {
  for (const auto& [key, face] : fontFamilies()) {
    SCOPED_TRACE(key);
    // An ASSERT, because the next line dereferences the font.
    ASSERT_NE(face.font, nullptr) << "not loaded from " << fontsFolder();
    const stbtt_fontinfo& info = *face.font;
    // Reads a big-endian 16-bit number at offset 18 of the head table, straight from the file's
    // bytes. The shift binds tighter than the bitwise or, so the expression needs no parentheses.
    const int unitsPerEm = info.data[info.head + 18] << 8 | info.data[info.head + 19];
    // rfind with position 0 can match at the start alone, which makes it a prefix test.
    if (face.file.rfind("Arimo", 0) == 0) {
      EXPECT_EQ(face.ascender, 1854);
      EXPECT_EQ(face.descender, -434);
      EXPECT_EQ(unitsPerEm, 2048);
      // This equals 1854 + 434, ascender minus descender. For the other family that sum would be
      // 1326, while the face uses 1257.
      EXPECT_EQ(face.units, 2288);
    } else {
      EXPECT_EQ(face.ascender, 1000);
      EXPECT_EQ(face.descender, -326);
      EXPECT_EQ(unitsPerEm, 1000);
      EXPECT_EQ(face.units, 1257) << "the fixed figure, not ascender minus descender";
    }
  }
  // Advances read independently from the files' cmap and hmtx tables.
  EXPECT_EQ(fontFace("Arial").advanceUnits('H'), 1479);
  // Advances are whole pixels after scaling by size over units and by the face's factor. For H
  // that is 1479 * 20 / 2288, about 12.93, before rounding up. Legacy's factor of 1.5 applies
  // before the rounding, so its widths need not be exactly one and a half times Arial's: 26
  // against 17 here.
  EXPECT_EQ(fontFace("Arial").advance('W', 20), 17);
  EXPECT_EQ(fontFace("Legacy").advance('W', 20), 26);
  EXPECT_EQ(fontFace("SourceSans").advance('W', 20), 13);
  EXPECT_FLOAT_EQ(fontFace("Arial").pixelScale(20), 20.0f / 2288);
}

// An advance that lands a hair above a whole number through float error must not gain a pixel. The
// tolerance lies between 0.00003, which is dropped, and 0.0002, which still rounds up.
TEST(Fonts, AdvancesRoundUpWithATolerance) {
  EXPECT_EQ(roundAdvance(7.00003f), 7);
  EXPECT_EQ(roundAdvance(7.0002f), 8);
  EXPECT_EQ(roundAdvance(7.0f), 7);
  EXPECT_EQ(roundAdvance(6.2f), 7);
}

// Puts VORN_ASSETS back after each test, since the environment is shared by the whole process and
// other tests load fonts through it.
class FontFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* given = std::getenv("VORN_ASSETS");
    // Copied into a string because a later setenv may invalidate the pointer from getenv. The
    // optional keeps a variable that was not set apart from one set to an empty string.
    saved = given ? std::optional<std::string>(given) : std::nullopt;
  }
  void TearDown() override {
    if (saved) {
      ::setenv("VORN_ASSETS", saved->c_str(), 1);
    } else {
      ::unsetenv("VORN_ASSETS");
    }
  }
  std::optional<std::string> saved;
};

// The variable changes between calls in one process, so fontsFolder has to read it anew and not
// keep its first answer. The last folder need not exist: the path is put together without a look
// at the disk.
TEST_F(FontFiles, AnEmptyAssetsVariableMeansTheBuiltInFolder) {
  const fs::path builtIn = fs::path(VORN_SOURCE_DIR) / "engine" / "assets" / "fonts";
  ::setenv("VORN_ASSETS", "", 1);
  EXPECT_EQ(fs::path(fontsFolder()), builtIn);
  ::unsetenv("VORN_ASSETS");
  EXPECT_EQ(fs::path(fontsFolder()), builtIn);
  ::setenv("VORN_ASSETS", "/somewhere/else", 1);
  EXPECT_EQ(fs::path(fontsFolder()), fs::path("/somewhere/else/fonts"));
}

TEST_F(FontFiles, MissingOrBrokenFilesLeaveFacesWithoutAFont) {
  const fs::path assets = fs::path(VORN_BINARY_DIR) / "tmp" / "broken-fonts";
  fs::create_directories(assets / "fonts");
  std::string arimo;
  {
    std::ifstream in(fs::path(VORN_SOURCE_DIR) / "engine/assets/fonts/Arimo-Regular.ttf",
                     std::ios::binary);
    arimo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // A stream that failed to open leaves the string empty without an error. The truncated and
  // header files would then be empty too and repeat the Empty case.
  ASSERT_GT(arimo.size(), 4000u);
  struct File {
    const char* name;
    std::string bytes;
  } files[] = {
      {"Garbage.ttf", std::string(5000, '\x7f')},
      {"Truncated.ttf", arimo.substr(0, 4000)},
      {"Empty.ttf", ""},
      {"Header.ttf", arimo.substr(0, 12)},
  };
  for (const File& f : files) {
    // The temporary stream is closed at the end of this statement, so the bytes are on disk before
    // loadFontFile reads them.
    std::ofstream(assets / "fonts" / f.name, std::ios::binary) << f.bytes;
  }
  ::setenv("VORN_ASSETS", assets.c_str(), 1);
  for (const File& f : files) EXPECT_EQ(loadFontFile(f.name), nullptr) << f.name;
  EXPECT_EQ(loadFontFile("Missing.ttf"), nullptr);

  // The Arimo rows' scale becomes 0; advances fall back to half the scaled size, rounded up.
  const FontFace face("Missing.ttf", 0, 1.5f);
  EXPECT_EQ(face.font, nullptr);
  EXPECT_EQ(face.units, 0);
  EXPECT_EQ(face.ascender, 0);
  // With units at 0 a division would give infinity, so the scale has to be 0 instead.
  EXPECT_EQ(face.pixelScale(20), 0);
  // The fallback is 20 * 1.5 / 2 = 15, and for size 7 it is 5.25, rounded up to 6.
  EXPECT_EQ(face.advance('A', 20), 15);
  EXPECT_EQ(face.advance('A', 7), 6);
  // Here units is 1257 and not 0, yet the missing font still leads to the fallback: 20 * 1 / 2 =
  // 10.
  EXPECT_EQ(FontFace("Truncated.ttf", 1257, 1).advance('A', 20), 10);
}

// -- Layout ------------------------------------------------------------------------------

struct LayoutCase {
  const char* what;
  std::string text;
  const char* font;
  float size;
  float boxWidth;
  bool wrapped;
  bool rich;
  // The expected text of each line, without the spaces dropped at a wrap. Its size also gives the
  // expected height.
  std::vector<std::string> lines;
  float width;  // -1: not checked
  bool fits;
};

// "abcd" is 39 wide and "abcd efgh" is 79. In a box of 54.5 the line reaches 54 with the e, the f
// would make it 59, and the break goes back to the space. For "abcdefgh" in 25, "ab" is 20 and c
// would make it 29; "efg" is exactly 25 and still fits. In "ab  cd" the first space ends at 25 and
// stays, while the second crosses the edge and is dropped.
TEST(TextLayout, LinesWidthsAndFits) {
  const float inf = std::numeric_limits<float>::infinity();
  // Arial 20 advances (from the file): a b d e g h 10, c x 9, f 5, space 5, W 17.
  const LayoutCase cases[] = {
      {"empty text", "", "Arial", 20, 100, false, false, {""}, 0, true},
      {"trailing line feed", "ab\n", "Arial", 20, 100, false, false, {"ab", ""}, 20, true},
      {"line feeds only break without wrapping", "abcd efgh", "Arial", 20, 10, false, false,
       {"abcd efgh"}, 79, false},
      {"wrap at a space drops the space", "abcd efgh", "Arial", 20, 54.5f, true, false,
       {"abcd", "efgh"}, 39, true},
      {"a space at the edge starts the line", "abcd efgh", "Arial", 20, 39, true, false,
       {"abcd", "efgh"}, 39, true},
      {"a long word breaks between characters", "abcdefgh", "Arial", 20, 25, true, false,
       {"ab", "cd", "efg", "h"}, 25, true},
      {"a glyph wider than the box stands alone", "aWa", "Arial", 20, 12, true, false,
       {"a", "W", "a"}, 17, false},
      {"a space inside the box stays, the one crossing it goes", "ab  cd", "Arial", 20, 25,
       true, false, {"ab ", "cd"}, 25, true},
      {"rich off draws tags", "<b>x</b>", "Arial", 20, inf, false, false, {"<b>x</b>"}, -1, true},
      {"rich on: one bold letter", "<b>x</b>", "Arial", 20, inf, false, true, {"x"}, 10, true},
      {"upper-case tags count", "<B>x</B>", "Arial", 20, inf, false, true, {"x"}, 10, true},
      {"a tag with a space is another tag", "<b >x", "Arial", 20, inf, false, true, {"x"}, 9, true},
      {"unbalanced closing tag", "</b>x", "Arial", 20, inf, false, true, {"x"}, 9, true},
      {"entities show a tag", "&lt;b&gt;x", "Arial", 20, inf, false, true, {"<b>x"}, -1, true},
      {"lone < and &", "a<b & c&nbsp;", "Arial", 20, inf, false, true, {"a<b & c&nbsp;"}, -1, true},
      {"br in its spellings", "a<br>b<BR/>c<br />d", "Arial", 20, inf, false, true,
       {"a", "b", "c", "d"}, 10, true},
      {"other tags vanish", "<font color=\"#f00\">a</font><!-- x -->", "Arial", 20, inf, false,
       true, {"a"}, 10, true},
      {"Legacy is one and a half times Arial", "Hello", "Legacy", 20, inf, false, false,
       {"Hello"}, 62, true},
      {"SourceSans", "Hello", "SourceSans", 20, inf, false, false, {"Hello"}, 38, true},
      {"Arial", "Hello World", "Arial", 20, inf, false, false, {"Hello World"}, 93, true},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.what);
    TextLayoutParams params;
    params.font = font(c.font);
    params.textSize = c.size;
    params.boxWidth = c.boxWidth;
    // Tall enough for the cases here, so fits depends on the width alone.
    params.boxHeight = 1000;
    params.wrapped = c.wrapped;
    params.rich = c.rich;
    const TextLayout layout = layoutText(c.text, params);
    EXPECT_EQ(lineTexts(layout), c.lines);
    if (c.width >= 0) {
      EXPECT_EQ(layout.width, c.width);
    }
    EXPECT_EQ(layout.fits, c.fits);
    // Empty lines count towards the height, so "ab" with a trailing line feed is two lines high.
    EXPECT_EQ(layout.height, static_cast<float>(c.lines.size()) * layout.lineHeight);
    // Adds the widths up again from the runs, so the layout's own totals are checked even where
    // the table gives -1. Exact float comparison works because advances are whole pixels. A line's
    // first run starts at x 0.
    float widest = 0;
    for (const TextLine& line : layout.lines) {
      float sum = 0;
      for (const TextRun& run : line.runs) {
        EXPECT_EQ(run.x, sum) << "runs follow each other";
        sum += run.width;
      }
      EXPECT_EQ(line.width, sum);
      widest = std::max(widest, sum);
    }
    EXPECT_EQ(layout.width, widest);
  }
}

TEST(TextLayout, RichTextSwitchesFacesAndKeepsTheLineHeight) {
  TextLayoutParams params;
  params.font = font("Arial");
  params.textSize = 20;
  params.boxWidth = 1000;
  params.rich = true;
  // Tags nest by count: after the inner closing tag the outer bold still holds, so d and e share
  // one bold run. That gives five runs: a, b, c, de and f.
  const TextLayout layout = layoutText("a<b>b<i>c</i></b><b><b>d</b>e</b>f", params);
  ASSERT_EQ(layout.lines.size(), 1u);
  std::vector<std::string> faces;
  for (const TextRun& run : layout.lines[0].runs) faces.push_back(run.face->file);
  EXPECT_EQ(faces, (std::vector<std::string>{"Arimo-Regular.ttf", "Arimo-Bold.ttf",
                                             "Arimo-BoldItalic.ttf", "Arimo-Bold.ttf",
                                             "Arimo-Regular.ttf"}));
  EXPECT_EQ(layout.lineHeight, 20);
  params.rich = false;
  // With rich off the tags are ordinary characters: 3 + 1 + 4 glyphs.
  EXPECT_EQ(glyphCount(layoutText("<b>x</b>", params)), 8u);
}

// Line height is the text size times the face's factor, so Legacy at 20 gives 30. The scaled
// search stays between 1 and 100: a box too small for any size still gives 1, an infinite one
// stops at 100, and a NaN width counts as a box that nothing fits.
TEST(TextLayout, LineHeightsAndTheScaledSearch) {
  struct Case {
    const char* font;
    float lineHeight;
  } heights[] = {{"Legacy", 30}, {"Arial", 20}, {"SourceSans", 20}};
  for (const Case& c : heights) {
    TextLayoutParams params;
    params.font = font(c.font);
    params.textSize = 20;
    EXPECT_EQ(layoutText("x", params).lineHeight, c.lineHeight) << c.font;
  }
  TextLayoutParams params;
  params.font = nullptr;  // Legacy
  params.textSize = 999;  // ignored when scaled
  params.scaled = true;
  struct Box {
    float width;
    float height;
    float size;
  } boxes[] = {
      {0.5f, 0.5f, 1},
      {10000, 10000, 100},
      {std::nanf(""), 50, 1},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(), 100},
  };
  for (const Box& b : boxes) {
    params.boxWidth = b.width;
    params.boxHeight = b.height;
    EXPECT_EQ(layoutText("Hello there", params).size, b.size) << b.width << "x" << b.height;
  }
  // The largest whole size whose wrapped text fits both ways: each letter of "ab" alone on
  // its line in Arial is 24 wide at 48 and 25 at 49.
  params.font = font("Arial");
  params.boxWidth = 24;
  params.boxHeight = 1000;
  const TextLayout fitted = layoutText("ab", params);
  EXPECT_EQ(fitted.size, 48);
  EXPECT_EQ(lineTexts(fitted), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fitted.width, 24);
  // Two lines of 48. The box is 1000 high, so the width alone limited the size.
  EXPECT_EQ(fitted.height, 96);
}

// Script and server text is untrusted: any bytes lay out, reading nothing past the text and
// in time linear in its length.
TEST(TextLayout, HostileTextStillLaysOut) {
  TextLayoutParams params;
  params.font = font("Arial");
  params.textSize = 14;
  params.boxWidth = 50;
  params.wrapped = true;
  params.rich = true;
  struct Case {
    const char* what;
    std::string text;
    // 0 means not checked: in the long line of words the wraps drop spaces, so the count depends
    // on where the breaks fall. The NUL case passes its length of 3, since a plain literal would
    // end at the NUL.
    std::size_t glyphs;
  } cases[] = {
      {"cut four-byte sequence", "\xF0\x9F", 1},
      {"stray continuation bytes", "\x80\xBF", 2},
      {"lead bytes past Unicode", "\xF7\xBF\xBF\xBF\xFF", 2},
      {"NUL bytes are glyphs", std::string("a\0b", 3), 3},
      {"unterminated tag", "<b", 2},
      {"unterminated entity", "&lt", 3},
      {"many '<' without '>'", std::string(200000, '<'), 200000},
      {"many '&'", std::string(200000, '&'), 200000},
      {"many open tags", [] {
         std::string s;
         for (int i = 0; i < 50000; ++i) s += "<b>";
         return s + "x";
       }(),
       1},
      {"one long word", std::string(200000, 'W'), 200000},
      {"long line of spaces and words", [] {
         std::string s;
         for (int i = 0; i < 40000; ++i) s += "ab cd ";
         return s;
       }(),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextLayout layout = layoutText(c.text, params);
    if (c.glyphs) {
      EXPECT_EQ(glyphCount(layout), c.glyphs);
    }
    EXPECT_GE(layout.lines.size(), 1u);
  }
  // Sizes and boxes that are not numbers still end.
  for (float bad : {std::nanf(""), std::numeric_limits<float>::infinity(), -1e30f}) {
    params.textSize = bad;
    params.boxWidth = bad;
    params.boxHeight = bad;
    for (bool scaled : {false, true}) {
      params.scaled = scaled;
      const TextLayout layout = layoutText("some text to lay out", params);
      EXPECT_GE(layout.lines.size(), 1u);
    }
  }
}

// Every field of two layouts, runs and code points included.
void expectSameLayout(const TextLayout& got, const TextLayout& want) {
  EXPECT_EQ(got.size, want.size);
  EXPECT_EQ(got.lineHeight, want.lineHeight);
  EXPECT_EQ(got.width, want.width);
  EXPECT_EQ(got.height, want.height);
  EXPECT_EQ(got.fits, want.fits);
  ASSERT_EQ(got.lines.size(), want.lines.size());
  for (std::size_t l = 0; l < got.lines.size(); ++l) {
    const TextLine& a = got.lines[l];
    const TextLine& b = want.lines[l];
    EXPECT_EQ(a.width, b.width) << "line " << l;
    ASSERT_EQ(a.runs.size(), b.runs.size()) << "line " << l;
    for (std::size_t r = 0; r < a.runs.size(); ++r) {
      EXPECT_EQ(a.runs[r].text, b.runs[r].text) << "line " << l << " run " << r;
      EXPECT_EQ(a.runs[r].face, b.runs[r].face);
      EXPECT_EQ(a.runs[r].x, b.runs[r].x);
      EXPECT_EQ(a.runs[r].width, b.runs[r].width);
    }
  }
}

// One layouter over texts of more and then fewer lines and runs: each result is the one a
// fresh layout gives (nothing of a longer text before it remains), and a second pass over
// the same texts allocates nothing.
TEST(TextLayout, AKeptLayouterGivesFreshResultsAndReusesItsStorage) {
  struct Case {
    const char* text;
    float boxWidth;
    bool wrapped;
    bool scaled;
    bool rich;
  } cases[] = {
      {"", 100, false, false, false},
      {"one line", 400, false, false, false},
      {"a text that wraps over several lines in a narrow box", 60, true, false, false},
      {"<b>bold</b> plain <i>italic <b>both</b></i> and<br/>a second line", 1000, false, false, true},
      {"x", 10, false, false, false},
      {"scaled into its box, wrapped", 80, true, true, false},
      {"line\n\nafter an empty one\n", 400, false, false, false},
      {"<b>a</b>b<b>c</b>d<b>e</b>f<b>g</b>", 1000, false, false, true},
  };
  auto params = [](const Case& c) {
    TextLayoutParams p;
    p.font = font("Arial");
    p.textSize = 14;
    p.boxWidth = c.boxWidth;
    p.boxHeight = 40;
    p.wrapped = c.wrapped;
    p.scaled = c.scaled;
    p.rich = c.rich;
    return p;
  };
  // The table runs forwards, backwards and forwards again, so a text follows different neighbours
  // and the kept storage has to shrink as well as grow.
  TextLayouter layouter;
  auto pass = [&](bool forward) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[forward ? i : std::size(cases) - 1 - i];
      SCOPED_TRACE(c.text);
      expectSameLayout(layouter.layout(c.text, params(c)), layoutText(c.text, params(c)));
    }
  };
  pass(true);
  pass(false);
  pass(true);

  // The parameters are built before counting starts, so that looking up fonts and filling this
  // vector cannot add to the count.
  std::vector<TextLayoutParams> all;
  for (const Case& c : cases) all.push_back(params(c));
  test::allocations = 0;
  test::countingAllocations = true;
  // The three passes above have already grown the storage for these texts. Test macros stay out of
  // the counted part, as they may allocate themselves.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < all.size(); ++i) layouter.layout(cases[i].text, all[i]);
  }
  test::countingAllocations = false;
  EXPECT_EQ(test::allocations.load(), 0);
}

// The remembered measures: for each input, more values than the memo has room for, so that
// sets differing only in that input meet in one place; every answer is that of a fresh
// layout, in a first and a second pass. The second pass over a few allocates nothing, and
// texts longer than the memo keeps still measure.
TEST(TextLayout, RememberedMeasuresAreThoseOfAFreshLayout) {
  struct Row {
    const char* input;
    // Changes one row's input and leaves the rest at the values set in the loop below. A plain
    // function pointer is enough because the lambdas capture nothing.
    void (*vary)(int i, std::string& text, TextLayoutParams& p);
  } rows[] = {
      {"text", [](int i, std::string& t, TextLayoutParams&) { t = std::string(1 + i % 40, 'm') + std::to_string(i); }},
      {"size", [](int i, std::string&, TextLayoutParams& p) { p.textSize = 8 + 0.25f * static_cast<float>(i); }},
      {"width", [](int i, std::string&, TextLayoutParams& p) { p.boxWidth = 20 + static_cast<float>(i); }},
      {"height, scaled", [](int i, std::string&, TextLayoutParams& p) {
         p.scaled = true;
         p.boxHeight = 5 + 0.5f * static_cast<float>(i);
       }},
      {"font, wrap and rich", [](int i, std::string& t, TextLayoutParams& p) {
         // The digits of i choose the combination: i = 13 gives SourceSans, wrapped, rich and text
         // number 0. After 16 values the combinations repeat with the next number in the text.
         static const char* const fonts[] = {"Arial", "SourceSans", "Legacy", "ArialBold"};
         p.font = font(fonts[i % 4]);
         p.wrapped = i / 4 % 2 == 1;
         p.rich = i / 8 % 2 == 1;
         t = "<b>rich</b> or not, wrapped or not " + std::to_string(i / 16);
       }},
  };
  std::vector<std::pair<std::string, TextLayoutParams>> all;
  for (const Row& row : rows) {
    for (int i = 0; i < 300; ++i) {
      std::string text = "The quick brown fox";
      TextLayoutParams p;
      p.font = font("Arial");
      p.textSize = 14;
      p.boxWidth = 100;
      p.boxHeight = 40;
      p.wrapped = true;
      // Comes after the common values, or they would overwrite what the row varies.
      row.vary(i, text, p);
      all.emplace_back(std::move(text), p);
    }
  }
  // In the second pass an answer may come from the memo or be worked out again after another entry
  // took its place; both must equal the fresh layout.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [text, p] : all) {
      const TextMeasure m = measureText(text, p);
      const TextLayout fresh = layoutText(text, p);
      // A plain comparison with one report and a return, so a fault does not print up to 3000
      // messages.
      if (m.width != fresh.width || m.height != fresh.height || m.fits != fresh.fits) {
        ADD_FAILURE() << "pass " << pass << ": " << text << " size " << p.textSize << " box "
                      << p.boxWidth << "x" << p.boxHeight << " wrapped " << p.wrapped
                      << " scaled " << p.scaled << " rich " << p.rich << ": " << m.width << "x"
                      << m.height << " for " << fresh.width << "x" << fresh.height;
        return;
      }
    }
  }

  // Once each text has been seen, repeated reads allocate nothing.
  const std::vector<std::pair<std::string, TextLayoutParams>> some(all.begin(), all.begin() + 50);
  // Fills the memo first, because the later rows have reused its places since these texts were
  // last measured.
  for (const auto& [text, p] : some) measureText(text, p);
  test::allocations = 0;
  test::countingAllocations = true;
  for (const auto& [text, p] : some) measureText(text, p);
  test::countingAllocations = false;
  EXPECT_EQ(test::allocations.load(), 0);

  const std::string longText(5000, 'w');
  TextLayoutParams p;
  p.font = font("Arial");
  p.textSize = 10;
  p.boxWidth = 300;
  p.wrapped = true;
  // The second round would meet a result wrongly kept from the first. Without a space in the text,
  // the breaks fall between characters.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(measureText(longText, p).height, layoutText(longText, p).height);
  }
}

}  // namespace
}  // namespace vorn
