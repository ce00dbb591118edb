// Text layout: a UTF-8 text with optional rich-text tags, split into lines of runs that
// share one face, with the bounds (TextBounds) and whether it fits its box (TextFits).
//
// Nothing is cached: every call reads, measures and breaks the whole text. The text is
// untrusted (scripts, the server): any bytes lay out, in time linear in their length.
#pragma once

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

}  // namespace vorn
