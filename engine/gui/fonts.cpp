// Font files, the family table and face resolution. Advances come straight from the font's
// tables (no rasterising), with the code points below 128 read once per face.
#include "gui/fonts.h"

#include <stb_truetype.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "enums/enum_registry.h"

#ifndef VORN_DEFAULT_ASSETS
#error "VORN_DEFAULT_ASSETS names the assets folder of the source tree"
#endif

namespace vorn {

namespace {

/// One font file's bytes and the font info that points into them.
struct LoadedFont {
  // The font info keeps a raw pointer into this buffer, so the bytes must reach their final size
  // before stbtt_InitFont and must not be resized or replaced afterwards.
  std::vector<unsigned char> bytes;
  stbtt_fontinfo info{};
};

// Font files store numbers high byte first: bytes 04 E9 give 1257. Neither this nor u32 checks
// bounds, so callers establish the range first.
uint16_t u16(const std::vector<unsigned char>& d, std::size_t at) {
  return static_cast<uint16_t>(d[at] << 8 | d[at + 1]);
}

uint32_t u32(const std::vector<unsigned char>& d, std::size_t at) {
  // Each byte is widened before its shift, because a plain int would overflow its sign bit when a
  // byte of 0x80 or more moves up 24 places.
  return static_cast<uint32_t>(d[at]) << 24 | static_cast<uint32_t>(d[at + 1]) << 16 |
         static_cast<uint32_t>(d[at + 2]) << 8 | d[at + 3];
}

// stb_truetype trusts the file's offsets. Before it sees a file, every table must lie
// inside it, so a truncated or foreign file is refused instead of read past its end.
bool tablesInside(const std::vector<unsigned char>& d, std::size_t start) {
  // The order matters: once start is known not to exceed the size, the unsigned subtraction cannot
  // wrap. The 12 bytes are the header before the table records, which take 16 bytes each.
  if (start > d.size() || d.size() - start < 12) return false;
  const std::size_t count = u16(d, start + 4);
  if (count == 0 || d.size() - start - 12 < count * 16) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = start + 12 + i * 16;
    // Held in 64 bits so that the sum below cannot wrap: offset 0xFFFFFFF0 with length 0x20 would
    // come to 0x10 in 32 bits and pass.
    const uint64_t offset = u32(d, record + 8);
    const uint64_t length = u32(d, record + 12);
    if (offset + length > d.size()) return false;
  }
  return true;
}

// The table of `tag` as (offset, length), or length 0.
std::pair<std::size_t, std::size_t> findTable(const std::vector<unsigned char>& d,
                                              std::size_t start, const char tag[4]) {
  // Reads the records unchecked, so it may only run on a file that tablesInside has accepted.
  const std::size_t count = u16(d, start + 4);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t record = start + 12 + i * 16;
    if (d[record] == static_cast<unsigned char>(tag[0]) &&
        d[record + 1] == static_cast<unsigned char>(tag[1]) &&
        d[record + 2] == static_cast<unsigned char>(tag[2]) &&
        d[record + 3] == static_cast<unsigned char>(tag[3])) {
      return {u32(d, record + 8), u32(d, record + 12)};
    }
  }
  return {0, 0};
}

// What the advance and metric reads rely on beyond stb_truetype's own checks.
bool metricsUsable(const LoadedFont& f, std::size_t start) {
  const auto& d = f.bytes;
  const auto [hhea, hheaLength] = findTable(d, start, "hhea");
  const auto [hmtx, hmtxLength] = findTable(d, start, "hmtx");
  // The count read next occupies bytes 34 and 35 of hhea, hence the minimum of 36; one full hmtx
  // entry takes 4 bytes.
  if (hheaLength < 36 || hmtxLength < 4) return false;
  const std::size_t longMetrics = u16(d, hhea + 34);
  if (longMetrics == 0 || longMetrics * 4 > hmtxLength) return false;
  // The character map stb_truetype picked must start inside the file.
  return f.info.index_map > 0 && static_cast<std::size_t>(f.info.index_map) + 4 <= d.size();
}

std::unique_ptr<LoadedFont> readFont(const std::string& fileName) {
  const std::filesystem::path path = std::filesystem::path(fontsFolder()) / fileName;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return nullptr;
  const std::streamoff size = in.tellg();
  // Opening at the end makes tellg report the size; its failure value of -1 is refused here too.
  if (size < 12) return nullptr;
  auto font = std::make_unique<LoadedFont>();
  font->bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(font->bytes.data()), size)) return nullptr;
  // A collection's first font, or the file itself.
  const int offset = stbtt_GetFontOffsetForIndex(font->bytes.data(), 0);
  if (offset < 0 || !tablesInside(font->bytes, static_cast<std::size_t>(offset))) return nullptr;
  if (!stbtt_InitFont(&font->info, font->bytes.data(), offset)) return nullptr;
  // Runs after stbtt_InitFont because it checks the index_map which that call fills in.
  if (!metricsUsable(*font, static_cast<std::size_t>(offset))) return nullptr;
  return font;
}

using FontCache = std::map<std::string, std::unique_ptr<LoadedFont>, std::less<>>;

// Entries are never erased, so the font info pointers handed out by loadFontFile stay valid while
// the cache exists.
FontCache& fontCache() {
  static FontCache cache;
  return cache;
}

// The cast to a signed 16-bit value matters for the descender, which is normally negative: bytes
// FF 38 give -200, not 65336.
int16_t hheaValue(const stbtt_fontinfo& info, int offset) {
  const unsigned char* p = info.data + info.hhea + offset;
  return static_cast<int16_t>(p[0] << 8 | p[1]);
}

// A units value of 0 asks the FontFace constructor to take the font's own ascender minus
// descender. Building the table loads the files; rows naming the same file share one cached copy.
std::map<std::string, FontFace, std::less<>> buildFontFamilies() {
  struct Row {
    const char* key;
    const char* file;
    float units;
    float factor;
  };
  static constexpr Row rows[] = {
      {"Arial", "Arimo-Regular.ttf", 0, 1},
      {"ArialBold", "Arimo-Bold.ttf", 0, 1},
      {"ArialItalic", "Arimo-Italic.ttf", 0, 1},
      {"ArialBoldItalic", "Arimo-BoldItalic.ttf", 0, 1},
      {"Legacy", "Arimo-Regular.ttf", 0, 1.5f},
      {"LegacyBold", "Arimo-Bold.ttf", 0, 1.5f},
      {"LegacyItalic", "Arimo-Italic.ttf", 0, 1.5f},
      {"LegacyBoldItalic", "Arimo-BoldItalic.ttf", 0, 1.5f},
      {"SourceSans", "SourceSans3-Regular.ttf", 1257, 1},
      {"SourceSansBold", "SourceSans3-Bold.ttf", 1257, 1},
      {"SourceSansSemibold", "SourceSans3-Semibold.ttf", 1257, 1},
      {"SourceSansLight", "SourceSans3-Light.ttf", 1257, 1},
      {"SourceSansItalic", "SourceSans3-It.ttf", 1257, 1},
  };
  std::map<std::string, FontFace, std::less<>> table;
  for (const Row& row : rows) table.emplace(row.key, FontFace(row.file, row.units, row.factor));
  return table;
}

// The strict comparison refuses a string that is nothing but the suffix, so stripping never leaves
// an empty base name.
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::string fontsFolder() {
  // An empty variable counts as unset.
  const char* assets = std::getenv("VORN_ASSETS");
  const std::filesystem::path base = assets && *assets ? assets : VORN_DEFAULT_ASSETS;
  return (base / "fonts").string();
}

const stbtt_fontinfo* loadFontFile(const std::string& fileName) {
  FontCache& cache = fontCache();
  auto it = cache.find(fileName);
  // A failed read is cached as null as well, so a missing or refused file is tried only once.
  if (it == cache.end()) it = cache.emplace(fileName, readFont(fileName)).first;
  return it->second ? &it->second->info : nullptr;
}

FontFace::FontFace(std::string fileName, float unitsPerPixel, float sizeFactor)
    : file(std::move(fileName)), units(unitsPerPixel), factor(sizeFactor) {
  font = loadFontFile(file);
  if (!font) return;
  ascender = hheaValue(*font, 4);
  descender = hheaValue(*font, 6);
  // The descender lies below the baseline as a negative number, so 900 and -200 make 1100 units.
  if (units == 0) units = ascender - descender;
  for (uint32_t c = 0; c < 128; ++c) {
    int advanceWidth = 0;
    int bearing = 0;
    // A character the font lacks maps to glyph 0, whose advance is stored for it.
    stbtt_GetGlyphHMetrics(font, stbtt_FindGlyphIndex(font, static_cast<int>(c)), &advanceWidth,
                           &bearing);
    asciiAdvance_[c] = static_cast<int16_t>(advanceWidth);
  }
}

float FontFace::pixelScale(float size) const noexcept {
  // Units stay 0 when a row gave 0 and its file did not load; the test avoids that division. With
  // factor 1.5, size 8 spreads the units over 12 pixels.
  return units > 0 ? size * factor / units : 0.0f;
}

int FontFace::advanceUnits(uint32_t codePoint) const noexcept {
  if (!font) return 0;
  if (codePoint < 128) return asciiAdvance_[codePoint];
  // Code points past Unicode's range come from broken text: no glyph.
  const int glyph = codePoint <= 0x10FFFF ? stbtt_FindGlyphIndex(font, static_cast<int>(codePoint)) : 0;
  int advanceWidth = 0;
  int bearing = 0;
  stbtt_GetGlyphHMetrics(font, glyph, &advanceWidth, &bearing);
  // hmtx advances are signed 16-bit values.
  return static_cast<int16_t>(advanceWidth);
}

float FontFace::advance(uint32_t codePoint, float size) const noexcept {
  // Without a font, every character takes half the scaled size, rounded up: size 15 with factor 1
  // gives 8.
  if (!font) return std::ceil(size * factor * 0.5f);
  return roundAdvance(static_cast<float>(advanceUnits(codePoint)) * pixelScale(size));
}

const std::map<std::string, FontFace, std::less<>>& fontFamilies() {
  static const std::map<std::string, FontFace, std::less<>> table = buildFontFamilies();
  return table;
}

const FontFace& fontFace(std::string_view key) {
  const auto& table = fontFamilies();
  auto it = table.find(key);
  // The table always holds a SourceSans row, even if its file failed to load, so the iterator is
  // valid to dereference.
  if (it == table.end()) it = table.find("SourceSans");
  return it->second;
}

// Strips the style suffix from the item's name, appends the requested styles and looks up the
// result. SourceSansSemibold with bold becomes SourceSans, then SourceSansBold.
const FontFace& resolveFontKey(const EnumItemDesc* item, bool bold, bool italic) {
  const std::string_view name = item ? std::string_view(item->name) : "Legacy";
  if (!bold && !italic) return fontFace(name);
  std::string_view base = name;
  // The match is case-sensitive, so "Bold" does not match the end of "Semibold" and cut it short.
  for (std::string_view suffix : {"Bold", "Italic", "Semibold", "Light"}) {
    if (endsWith(base, suffix)) base.remove_suffix(suffix.size());
  }
  if (italic && !bold && base == "SourceSans") return fontFace("SourceSansItalic");
  std::string key(base);
  if (bold) key += "Bold";
  // The table has no bold italic SourceSans, so bold wins when both are asked for.
  if (italic && base != "SourceSans") key += "Italic";
  const auto& table = fontFamilies();
  auto it = table.find(key);
  // A family without the requested style keeps the face of its unmodified name, which for an
  // unknown name is SourceSans.
  return it != table.end() ? it->second : fontFace(name);
}

}  // namespace vorn
