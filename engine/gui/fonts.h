// Fonts: the two carried families (Arimo, Source Sans 3) as faces keyed by family name,
// with the metrics from which text sizes, line heights and advances are derived.
//
// Faces are built once, on first use, and live until process exit; pointers to them stay
// valid. TrueType parsing and glyph work are stb_truetype's: users that rasterise glyphs
// include <stb_truetype.h> themselves and pass FontFace::font to it.
#pragma once

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

struct stbtt_fontinfo;

namespace vorn {

struct EnumItemDesc;

/// One row of the family table: a loaded font file and its scale rules.
struct FontFace {
  /// Loads `file` from the fonts folder; a file that does not load leaves the face without
  /// a font (fallback advances, no glyphs).
  FontFace(std::string file, float units, float factor);

  std::string file;            ///< file name under the fonts folder
  float units = 0;             ///< font units per text-size pixel (0: ascender - descender)
  float factor = 1;            ///< size factor, also the line-height factor
  const stbtt_fontinfo* font = nullptr;  ///< null when the file did not load
  float ascender = 0;          ///< hhea ascender in font units; 0 without a font
  float descender = 0;         ///< hhea descender in font units (negative); 0 without a font

  /// Font units to pixels at text size `size`; 0 when units <= 0.
  float pixelScale(float size) const noexcept;
  /// Pen advance of `codePoint` at `size` in whole pixels (rounded up).
  float advance(uint32_t codePoint, float size) const noexcept;
  /// Advance width of `codePoint` in font units (the hmtx rule for glyphs past the long
  /// metrics); 0 without a font.
  int advanceUnits(uint32_t codePoint) const noexcept;

 private:
  int16_t asciiAdvance_[128] = {};  ///< advance units of code points 0..127, read once
};

/// The family table: 13 rows by family key, built on first use.
const std::map<std::string, FontFace, std::less<>>& fontFamilies();

/// The row of `key`, or the "SourceSans" row when the table has no such key.
const FontFace& fontFace(std::string_view key);

/// The face of a text run of Font item `font` (null: "Legacy") in bold and/or italic.
const FontFace& resolveFontKey(const EnumItemDesc* font, bool bold, bool italic);

/// The font info of a file under the fonts folder, loaded once (failures too); null when the
/// file is missing or not a usable font.
const stbtt_fontinfo* loadFontFile(const std::string& fileName);

/// The folder the font files are read from: $VORN_ASSETS/fonts when VORN_ASSETS is set and
/// not empty, else the fonts of the source tree the program was built from.
std::string fontsFolder();

/// Rounds a scaled advance up to whole pixels, forgiving 0.0001 px of float error.
inline float roundAdvance(float scaled) noexcept { return std::ceil(scaled - 0.0001f); }

}  // namespace vorn
