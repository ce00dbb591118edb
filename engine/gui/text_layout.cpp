// The rich-text reader, line breaking and the TextScaled size search.
//
// The text is read once into code points with their faces and advance units; each trial size
// of the TextScaled search only recomputes pixel advances and breaks lines, which gives the
// same result as reading the text again at that size.
#include "gui/text_layout.h"

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>

#include "gui/fonts.h"

namespace vorn {

// hashOf mixes the same float bits, so parameters equal here also hash alike. 0.0 and -0.0 count
// as different, which costs measureText a second layout but no wrong answer.
bool sameParams(const TextLayoutParams& a, const TextLayoutParams& b) noexcept {
  auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
  return a.font == b.font && bits(a.textSize) == bits(b.textSize) &&
         bits(a.boxWidth) == bits(b.boxWidth) && bits(a.boxHeight) == bits(b.boxHeight) &&
         a.wrapped == b.wrapped && a.scaled == b.scaled && a.rich == b.rich;
}

namespace {

using Glyph = TextLayouter::Glyph;
using LineRange = TextLayouter::LineRange;

// `lower` must already be lower case, since only `tag` is folded. The cast matters because
// std::tolower is undefined for negative char values, which bytes above 0x7F can be.
bool equalsLower(std::string_view tag, std::string_view lower) {
  if (tag.size() != lower.size()) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tag[i])) != lower[i]) return false;
  }
  return true;
}

// Appends one glyph per code point to `out`, which the caller empties first. Serves a single read:
// the tag depths and the remembered '>' carry over from piece to piece.
class RichTextReader {
 public:
  RichTextReader(const TextLayoutParams& params, std::vector<Glyph>& out)
      : params_(params), out_(out) {}

  void read(std::string_view text) {
    if (!params_.rich) {
      measure(text);
      return;
    }
    std::size_t p = 0;
    while (p < text.size()) {
      const char c = text[p];
      if (c == '<') {
        const std::size_t close = nextClose(text, p);
        if (close != std::string_view::npos) {
          tag(text.substr(p + 1, close - p - 1));
          p = close + 1;
          continue;
        }
      } else if (c == '&') {
        if (const std::size_t length = entity(text.substr(p))) {
          p += length;
          continue;
        }
      }
      // Searching from p + 1 takes the character at p as literal text, so a '<' without '>' or an
      // unknown '&' is shown and the loop still advances. "a<b" gives the pieces "a" and "<b".
      std::size_t end = text.find_first_of("<&", p + 1);
      if (end == std::string_view::npos) end = text.size();
      measure(text.substr(p, end - p));
      p = end;
    }
  }

 private:
  // The first '>' after p. Remembers where the last search ended, so a text full of '<'
  // without '>' costs one scan, not one per '<'.
  std::size_t nextClose(std::string_view text, std::size_t p) {
    // The remembered '>' serves as long as it lies after p. npos stays true for the rest of the
    // text, because p only moves forward.
    if (closeKnown_ && (close_ == std::string_view::npos || close_ > p)) return close_;
    close_ = text.find('>', p + 1);
    closeKnown_ = true;
    return close_;
  }

  // `body` excludes the angle brackets. Bold and italic are depths, not flags: in "<b><b>x</b>y"
  // the y is still bold. A closing tag without an opener is ignored, so a depth cannot go
  // negative.
  void tag(std::string_view body) {
    if (equalsLower(body, "b")) {
      ++bold_;
    } else if (equalsLower(body, "/b")) {
      if (bold_ > 0) --bold_;
    } else if (equalsLower(body, "i")) {
      ++italic_;
    } else if (equalsLower(body, "/i")) {
      if (italic_ > 0) --italic_;
    } else {
      // Cutting the name at a space or slash accepts "br", "br/" and "br /". The name of "/br"
      // comes out empty, so that tag is dropped.
      const std::size_t nameEnd = body.find_first_of(" /");
      if (equalsLower(body.substr(0, nameEnd), "br")) measure("\n");
      // Any other tag is dropped without effect.
    }
  }

  // Length of the entity at the start of s (0: none), measuring its replacement.
  std::size_t entity(std::string_view s) {
    static constexpr std::string_view names[] = {"&lt;", "&gt;", "&amp;", "&quot;", "&apos;"};
    static constexpr std::string_view replacements[] = {"<", ">", "&", "\"", "'"};
    for (std::size_t i = 0; i < 5; ++i) {
      if (s.substr(0, names[i].size()) == names[i]) {
        // The replacement goes straight to measure and is not scanned again, so "&lt;b&gt;" shows
        // as the text "<b>" and does not turn on bold.
        measure(replacements[i]);
        return names[i].size();
      }
    }
    return 0;
  }

  // Decodes UTF-8 and appends the glyphs. One face serves the whole piece, because the tag depths
  // change only between pieces. Glyphs keep a pointer to the face, so it must outlive them.
  void measure(std::string_view piece) {
    const FontFace& face = resolveFontKey(params_.font, bold_ > 0, italic_ > 0);
    std::size_t i = 0;
    while (i < piece.size()) {
      const auto lead = static_cast<unsigned char>(piece[i++]);
      uint32_t codePoint = lead;
      int following = 0;
      if (lead >= 0xF0) {
        codePoint = lead & 0x07u;
        following = 3;
      } else if (lead >= 0xE0) {
        codePoint = lead & 0x0Fu;
        following = 2;
      } else if (lead >= 0xC0) {
        codePoint = lead & 0x1Fu;
        following = 1;
      }
      // Continuation bytes are taken as they come; a sequence cut off by the end of the
      // piece keeps what it has.
      for (; following > 0 && i < piece.size(); --following) {
        // Each continuation byte adds six low bits: E2 82 AC starts as 0x2, becomes 0x82, then
        // 0x20AC.
        codePoint = codePoint << 6 | (static_cast<unsigned char>(piece[i++]) & 0x3Fu);
      }
      out_.push_back({codePoint, &face, codePoint == '\n' ? 0 : face.advanceUnits(codePoint)});
    }
  }

  const TextLayoutParams& params_;
  std::vector<Glyph>& out_;
  int bold_ = 0;
  int italic_ = 0;
  std::size_t close_ = 0;
  bool closeKnown_ = false;
};

// Pixel advance of one glyph. Without a font it is half of size x factor, rounded up: size 15 with
// factor 1 gives 8, not 7.5. Such rounding is why each trial size recomputes the advances instead
// of scaling earlier ones.
float advanceAt(const Glyph& g, float size) {
  if (g.codePoint == '\n') return 0;
  if (!g.face->font) return std::ceil(size * g.face->factor * 0.5f);
  return roundAdvance(static_cast<float>(g.units) * g.face->pixelScale(size));
}

// Greedy breaking in one pass; `advances` must match `glyphs` index by index. `s` is the width of
// the current line so far. A newline glyph belongs to no line, and an empty text still yields one
// empty line.
void breakLines(const std::vector<Glyph>& glyphs, const std::vector<float>& advances,
                bool wrap, float boxWidth, std::vector<LineRange>& lines) {
  lines.clear();
  lines.push_back({0, 0});
  float s = 0;
  // Index of the last space on the current line, if any.
  std::size_t lastSpace = 0;
  bool hasSpace = false;
  // The small allowance keeps float error in the summed advances from wrapping a line that exactly
  // fills the box.
  const float limit = boxWidth + 0.001f;
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const uint32_t c = glyphs[i].codePoint;
    const float a = advances[i];
    LineRange* line = &lines.back();
    if (c == '\n') {
      lines.push_back({i + 1, i + 1});
      s = 0;
      hasSpace = false;
      continue;
    }
    // A line must hold a glyph before it can wrap, so a glyph wider than the box gets a line of
    // its own instead of endless empty ones.
    if (wrap && line->end > line->begin && s + a > limit) {
      // A space that overflows is itself the break: it is dropped and the next line starts after
      // it.
      if (c == ' ') {
        lines.push_back({i + 1, i + 1});
        s = 0;
        hasSpace = false;
        continue;
      }
      // Moves the unfinished word down. With advances of 10 and a box of 35, "a bcd" overflows at
      // c: the first line becomes {0, 1}, the next starts as {2, 3}, and `s` is summed again to 10
      // for the b before c joins.
      if (hasSpace) {
        line->end = lastSpace;
        lines.push_back({lastSpace + 1, i});
        s = 0;
        for (std::size_t k = lastSpace + 1; k < i; ++k) s += advances[k];
      } else {
        lines.push_back({i, i});
        s = 0;
      }
      hasSpace = false;
      // push_back may have moved the lines, so the old pointer must be fetched again before the
      // glyph is added.
      line = &lines.back();
    }
    if (c == ' ') {
      lastSpace = i;
      hasSpace = true;
    }
    line->end = i + 1;
    s += a;
  }
}

// Sums over the final ranges, so a space dropped at a break adds nothing to the width.
float widest(const std::vector<float>& advances, const std::vector<LineRange>& lines) {
  float width = 0;
  for (const LineRange& line : lines) {
    float w = 0;
    for (std::size_t k = line.begin; k < line.end; ++k) w += advances[k];
    if (w > width) width = w;
  }
  return width;
}

}  // namespace

// Needs advances_ already sized to glyphs_, which layout does. Leaves advances_ and breaks_ for
// measure or build to read.
void TextLayouter::prepare(float size, bool wrap, float boxWidth) {
  for (std::size_t k = 0; k < glyphs_.size(); ++k) advances_[k] = advanceAt(glyphs_[k], size);
  breakLines(glyphs_, advances_, wrap, boxWidth, breaks_);
}

TextLayouter::Measure TextLayouter::measure() const {
  return {widest(advances_, breaks_), breaks_.size()};
}

void TextLayouter::setLineCount(std::size_t count) {
  std::vector<TextLine>& lines = result_.lines;
  if (spareRuns_.size() < count) spareRuns_.resize(count);
  while (lines.size() > count) {
    spareLines_.push_back(std::move(lines.back()));
    lines.pop_back();
  }
  while (lines.size() < count) {
    if (spareLines_.empty()) {
      lines.emplace_back();
    } else {
      lines.push_back(std::move(spareLines_.back()));
      spareLines_.pop_back();
    }
  }
}

// Indexes must be asked for in order, as at most one run is added per call. A reused run still
// holds its old text and numbers, so the caller must reset them. The reference lasts until the
// next run is added to this line.
TextRun& TextLayouter::runAt(std::size_t line, std::size_t index) {
  std::vector<TextRun>& runs = result_.lines[line].runs;
  if (index < runs.size()) return runs[index];
  std::vector<TextRun>& spare = spareRuns_[line];
  if (spare.empty()) {
    runs.emplace_back();
  } else {
    runs.push_back(std::move(spare.back()));
    spare.pop_back();
  }
  return runs.back();
}

void TextLayouter::setRunCount(std::size_t line, std::size_t count) {
  std::vector<TextRun>& runs = result_.lines[line].runs;
  while (runs.size() > count) {
    spareRuns_[line].push_back(std::move(runs.back()));
    runs.pop_back();
  }
}

// Turns the breaks into result_, starting a new run at each change of face. An empty line gets no
// runs but still counts towards the height.
void TextLayouter::build(float size, bool wrap, float boxWidth) {
  prepare(size, wrap, boxWidth);
  TextLayout& result = result_;
  result.size = size;
  result.lineHeight = size * lineFactor_;
  result.width = 0;
  setLineCount(breaks_.size());
  for (std::size_t l = 0; l < breaks_.size(); ++l) {
    TextLine& line = result.lines[l];
    line.width = 0;
    std::size_t runs = 0;
    TextRun* run = nullptr;
    for (std::size_t k = breaks_[l].begin; k < breaks_[l].end; ++k) {
      const Glyph& g = glyphs_[k];
      if (!run || run->face != g.face) {
        run = &runAt(l, runs++);
        run->text.clear();
        run->face = g.face;
        // line.width has not yet taken in this glyph, so it is the offset where the run begins.
        run->x = line.width;
        run->width = 0;
      }
      run->text.push_back(g.codePoint);
      run->width += advances_[k];
      line.width += advances_[k];
    }
    // Trims runs left from the previous layout only now, when the number this line needs is known.
    setRunCount(l, runs);
    if (line.width > result.width) result.width = line.width;
  }
  result.height = static_cast<float>(result.lines.size()) * result.lineHeight;
  result.fits = result.width <= boxWidth + 0.001f;
}

const TextLayout& TextLayouter::layout(std::string_view text, const TextLayoutParams& params) {
  glyphs_.clear();
  RichTextReader(params, glyphs_).read(text);
  advances_.resize(glyphs_.size());
  // Taken from the plain face, so bold or italic tags do not change the line height.
  lineFactor_ = resolveFontKey(params.font, false, false).factor;
  if (!params.scaled) {
    build(params.textSize, params.wrapped, params.boxWidth);
    return result_;
  }
  // Whole sizes 1..100; at most seven trials before the final layout.
  int low = 1;
  int high = 100;
  while (low < high) {
    // Rounding up is what ends the loop: with low 50 and high 51, rounding down would give 50
    // again and `low = mid` would change nothing. From 1 and 100 the first trial is 51; if it
    // fits, the next is 76.
    const int mid = (low + high + 1) / 2;
    const auto size = static_cast<float>(mid);
    prepare(size, true, params.boxWidth);
    const Measure m = measure();
    const float height = static_cast<float>(m.lines) * (size * lineFactor_);
    if (m.width <= params.boxWidth + 0.001f && height <= params.boxHeight + 0.001f) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  // `low` is the largest trial that fitted, or 1, which is used untested even when it does not
  // fit. Scaled text wraps whatever params.wrapped says.
  build(static_cast<float>(low), true, params.boxWidth);
  return result_;
}

TextLayout layoutText(std::string_view text, const TextLayoutParams& params) {
  TextLayouter layouter;
  layouter.layout(text, params);
  // A member is not moved implicitly on return; without std::move the whole layout would be
  // copied. The layouter is local, so emptying it harms nothing.
  return std::move(layouter.result_);
}

namespace {

std::size_t hashOf(std::string_view text, const TextLayoutParams& p) noexcept {
  std::size_t h = std::hash<std::string_view>{}(text);
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  mix(std::hash<const void*>{}(p.font));
  mix(std::bit_cast<uint32_t>(p.textSize));
  mix(std::bit_cast<uint32_t>(p.boxWidth));
  mix(std::bit_cast<uint32_t>(p.boxHeight));
  // Packs the switches into separate bits, so each combination mixes in its own value: wrapped
  // with rich gives 1 + 4 = 5.
  mix(static_cast<std::size_t>(p.wrapped) | static_cast<std::size_t>(p.scaled) << 1 |
      static_cast<std::size_t>(p.rich) << 2);
  return h;
}

// `used` tells a fresh slot from a remembered one; without it, an empty text with default
// parameters would match a slot that was never filled.
struct MeasureSlot {
  bool used = false;
  TextLayoutParams params;
  std::string text;  // keeps its storage when another text takes the slot
  TextMeasure measure;
};

// Enough for every label of a large screen; a slot holds the last text hashed to it.
constexpr std::size_t measureSlots = 256;
// Longer texts are laid out at each read: a slot would keep a copy of each.
constexpr std::size_t longestRemembered = 1024;

}  // namespace

// The layouter and slots are shared by all calls. Each text has one possible slot, and a different
// text hashing there replaces the old entry.
TextMeasure measureText(std::string_view text, const TextLayoutParams& params) {
  static TextLayouter layouter;
  static std::array<MeasureSlot, measureSlots> slots;
  MeasureSlot* slot = nullptr;
  if (text.size() <= longestRemembered) {
    slot = &slots[hashOf(text, params) % measureSlots];
    // The hash only picks the slot, so parameters and text are compared in full before its
    // measures are trusted.
    if (slot->used && sameParams(slot->params, params) && slot->text == text) return slot->measure;
  }
  const TextLayout& layout = layouter.layout(text, params);
  const TextMeasure measure{layout.width, layout.height, layout.fits};
  if (slot) {
    slot->used = true;
    slot->params = params;
    slot->text.assign(text);
    slot->measure = measure;
  }
  return measure;
}

}  // namespace vorn
