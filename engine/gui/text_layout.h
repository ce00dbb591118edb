// Text layout: a UTF-8 text with optional rich-text tags, split into lines of runs that
// share one face, with the bounds (TextBounds) and whether it fits its box (TextFits).
//
// A layout is never cached: every call reads, measures and breaks the whole text; only the
// measures scripts read are remembered (measureText). The text is untrusted (scripts, the
// server): any bytes lay out, in time linear in their length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

struct EnumItemDesc;
struct FontFace;

/// What to lay out: the font, size, box and the three text switches.
struct TextLayoutParams {
  const EnumItemDesc* font = nullptr;  ///< Font item; null means "Legacy"
  float textSize = 0;                  ///< pixels; unused when scaled
  float boxWidth = 0;                  ///< wrap width, and the width TextFits tests
  float boxHeight = 0;                 ///< used only by the TextScaled search
  bool wrapped = false;                ///< TextWrapped
  bool scaled = false;                 ///< TextScaled
  bool rich = false;                   ///< RichText
};

/// Equal field by field, floats by their bits: a NaN box is the box it was before.
bool sameParams(const TextLayoutParams& a, const TextLayoutParams& b) noexcept;

/// Consecutive glyphs of one line in one face.
struct TextRun {
  std::u32string text;              ///< code points
  const FontFace* face = nullptr;   ///< a row of the family table
  float x = 0;                      ///< offset from the start of the line
  float width = 0;                  ///< sum of the advances
};

/// One line of text, runs in reading order.
struct TextLine {
  std::vector<TextRun> runs;
  float width = 0;  ///< sum of all advances
};

/// The laid-out text.
struct TextLayout {
  std::vector<TextLine> lines;  ///< at least one
  float size = 0;               ///< the text size used (TextScaled: the size found)
  float lineHeight = 0;         ///< size x factor of the plain face of the Font
  float width = 0;              ///< widest line: TextBounds.X
  float height = 0;             ///< lines x lineHeight: TextBounds.Y
  bool fits = true;             ///< width <= box width + 0.001: TextFits
};

/// Lays `text` out with `params`.
TextLayout layoutText(std::string_view text, const TextLayoutParams& params);

/// What a script reads of a layout: the bounds (TextBounds) and TextFits.
struct TextMeasure {
  float width = 0;
  float height = 0;
  bool fits = true;
};

/// The measures of `text` laid out with `params`. A layout depends on nothing else, so the
/// measures of recent texts are remembered by text and parameters: a repeated read costs a
/// lookup, and a steady set of texts no allocation. Main thread only.
TextMeasure measureText(std::string_view text, const TextLayoutParams& params);

/// Lays texts out one after another into one result it keeps. The lines, runs and strings
/// of the result and the working lists stay allocated from call to call, each line and run
/// keeping its place: a caller that lays out the same texts every frame allocates nothing
/// after the first.
class TextLayouter {
 public:
  /// The layout of `text` with `params`, valid until the next call.
  const TextLayout& layout(std::string_view text, const TextLayoutParams& params);

  /// A code point with its face and advance in font units (before scaling to a size).
  struct Glyph {
    uint32_t codePoint;
    const FontFace* face;
    int units;
  };
  /// A line as a range of glyph indexes: breaks only ever drop glyphs at line ends.
  struct LineRange {
    std::size_t begin;
    std::size_t end;
  };

 private:
  struct Measure {
    float width = 0;
    std::size_t lines = 0;
  };

  friend TextLayout layoutText(std::string_view text, const TextLayoutParams& params);

  void prepare(float size, bool wrap, float boxWidth);
  Measure measure() const;
  void build(float size, bool wrap, float boxWidth);
  void setLineCount(std::size_t count);
  TextRun& runAt(std::size_t line, std::size_t index);
  void setRunCount(std::size_t line, std::size_t count);

  TextLayout result_;
  std::vector<Glyph> glyphs_;
  std::vector<float> advances_;
  std::vector<LineRange> breaks_;
  float lineFactor_ = 1;
  // Lines and runs beyond the last result's, each stacked so that it comes back to the
  // place it left: a run's string keeps growing to the longest seen in its place.
  std::vector<TextLine> spareLines_;
  std::vector<std::vector<TextRun>> spareRuns_;  // by line index
};

}  // namespace vorn
