#include "render/gui_pass.h"

#include <epoxy/gl.h>

#include <algorithm>

#include "render/gl_context.h"
#include "render/image_cache.h"

namespace vorn::render {

namespace {

// Kind of the drawn record that carries a filled box and the stroke ring around it, the
// ring's colour in its uv; the program blends the ring over the fill as two quads would be.
constexpr float kFilledAndStroked = 3.0f;

bool samePlace(const GuiQuad& a, const GuiQuad& b) {
  return std::equal(a.rect, a.rect + 4, b.rect) && std::equal(a.clip, a.clip + 4, b.clip) &&
         a.shape[0] == b.shape[0];
}

// Whether `ring` is a stroke around the filled box `fill` (a border or a UIStroke drawn
// right after the background).
bool ringAround(const GuiQuad& fill, const GuiQuad& ring) {
  return fill.shape[2] == 0.0f && fill.shape[1] == 0.0f && ring.shape[2] == 0.0f &&
         ring.shape[1] > 0.0f && samePlace(fill, ring);
}

// Appends `q` to `out` as the program draws it. A stroked box covers nothing further in
// than its corner radius plus the soft edge, so it becomes the bands around that inner
// rectangle: its clip narrowed to the top and bottom (full width) and the left and right
// (between them). The program cuts each copy to its clip, so the bands meet without
// overlapping and draw exactly the pixels of the whole quad.
void appendDrawn(const GuiQuad& q, uint32_t source, std::vector<GuiQuad>& out,
                 std::vector<uint32_t>& sources) {
  const float* r = q.rect;
  const float radius = std::max(std::min(q.shape[0], std::min(r[2], r[3]) * 0.5f), 0.0f);
  const float inset = radius + 1.0f;
  const float inner[4] = {r[0] + inset, r[1] + inset, r[0] + r[2] - inset,
                          r[1] + r[3] - inset};
  const bool stroked = q.shape[2] == 0.0f && q.shape[1] > 0.0f;
  if (!stroked || !(inner[0] < inner[2]) || !(inner[1] < inner[3])) {
    out.push_back(q);
    sources.push_back(source);
    return;
  }
  const float* c = q.clip;
  const float bands[4][4] = {
      {c[0], c[1], c[2], std::min(c[3], inner[1])},
      {c[0], std::max(c[1], inner[3]), c[2], c[3]},
      {c[0], std::max(c[1], inner[1]), std::min(c[2], inner[0]), std::min(c[3], inner[3])},
      {std::max(c[0], inner[2]), std::max(c[1], inner[1]), c[2], std::min(c[3], inner[3])},
  };
  for (const auto& band : bands) {
    if (!(band[0] < band[2]) || !(band[1] < band[3])) continue;
    GuiQuad part = q;
    std::copy(band, band + 4, part.clip);
    out.push_back(part);
    sources.push_back(source);
  }
}

}  // namespace

GuiPass::~GuiPass() {
  for (const TextTexture& t : textTextures_) glDeleteTextures(1, &t.texture);
  if (emptyQuad_) glDeleteBuffers(1, &emptyQuad_);
  if (quadTexture_) glDeleteTextures(1, &quadTexture_);
  if (atlasTexture_) glDeleteTextures(1, &atlasTexture_);
  if (nearestSampler_) glDeleteSamplers(1, &nearestSampler_);
  if (sampler_) glDeleteSamplers(1, &sampler_);
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  if (program_) glDeleteProgram(program_);
}

bool GuiPass::create(std::string& error) {
  program_ = buildProgram("ui", guiProgramSource(), error);
  if (!program_) return false;
  vertexArray_ = createGuiVertexArray();
  pipeline_ = guiPipeline(program_, vertexArray_);

  // One sampler for the atlas and every image: linear, clamped, a single level; and its
  // unfiltered twin for the atlas at one pixel a unit.
  glGenSamplers(1, &sampler_);
  glGenSamplers(1, &nearestSampler_);
  for (const GLuint sampler : {sampler_, nearestSampler_}) {
    const GLint filter = sampler == sampler_ ? GL_LINEAR : GL_NEAREST;
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, filter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, filter);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, 0.0f);
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, 0.0f);
  }

  glGenTextures(1, &atlasTexture_);
  glBindTexture(GL_TEXTURE_2D, atlasTexture_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, glyphAtlasSize, glyphAtlasSize, 0, GL_RED,
               GL_UNSIGNED_BYTE, nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);

  glGenTextures(1, &quadTexture_);
  maxQuads_ = maxGuiQuads();

  // All zeros: a quad of no size at the origin, which covers no pixel.
  const GuiQuad empty{};
  glGenBuffers(1, &emptyQuad_);
  glBindBuffer(GL_ARRAY_BUFFER, emptyQuad_);
  glBufferData(GL_ARRAY_BUFFER, sizeof empty, &empty, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);

  if (!quads_.create() || !sampler_ || !nearestSampler_ || !atlasTexture_ || !quadTexture_ ||
      !emptyQuad_) {
    error = "cannot create the GUI resources";
    return false;
  }
  return !takeGlError("creating the GUI resources", error);
}

void GuiPass::upload(std::span<const GuiQuad> quads, const uint8_t* atlasPixels, bool sameQuads,
                     std::span<const GuiTextImage* const> textImages) {
  if (atlasPixels) {
    glBindTexture(GL_TEXTURE_2D, atlasTexture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, glyphAtlasSize, glyphAtlasSize, GL_RED,
                    GL_UNSIGNED_BYTE, atlasPixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    ++atlasUploads_;
  }
  // Textures of slots no longer used go, so what they held is not kept.
  while (textTextures_.size() > textImages.size()) {
    glDeleteTextures(1, &textTextures_.back().texture);
    textTextures_.pop_back();
  }
  for (std::size_t i = 0; i < textImages.size(); ++i) {
    const GuiTextImage& image = *textImages[i];
    if (i == textTextures_.size()) {
      TextTexture made;
      glGenTextures(1, &made.texture);
      glBindTexture(GL_TEXTURE_2D, made.texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
      textTextures_.push_back(made);
    }
    TextTexture& t = textTextures_[i];
    if (t.version == image.version) continue;
    glBindTexture(GL_TEXTURE_2D, t.texture);
    if (t.width != image.width || t.height != image.height) {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, image.width, image.height, 0, GL_RED,
                   GL_UNSIGNED_BYTE, image.pixels.data());
      t.width = image.width;
      t.height = image.height;
    } else {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width, image.height, GL_RED,
                      GL_UNSIGNED_BYTE, image.pixels.data());
    }
    t.version = image.version;
    ++textImageUploads_;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  // The ring writes a buffer only on the next write: the last one still holds them.
  if (sameQuads && quads.size() == lastQuads_) return;
  lastQuads_ = quads.size();
  uploadedQuads_ = 0;
  ++quadUploads_;
  drawn_.clear();
  sources_.clear();
  for (std::size_t i = 0; i < quads.size(); ++i) {
    if (i + 1 < quads.size() && ringAround(quads[i], quads[i + 1])) {
      // One quad instead of two over the same pixels.
      GuiQuad both = quads[i];
      std::copy(quads[i + 1].color, quads[i + 1].color + 4, both.uv);
      both.shape[1] = quads[i + 1].shape[1];
      both.shape[2] = kFilledAndStroked;
      drawn_.push_back(both);
      sources_.push_back(static_cast<uint32_t>(i));
      ++i;
      continue;
    }
    appendDrawn(quads[i], static_cast<uint32_t>(i), drawn_, sources_);
  }
  quadBuffer_ = quads_.write(drawn_.data(), drawn_.size() * sizeof(GuiQuad));
  uploadedQuads_ = quadBuffer_ ? static_cast<uint32_t>(drawn_.size()) : 0;
}

void GuiPass::draw(std::span<const int32_t> slots, const ImageCache& images, bool unitPixels) {
  lastDrawCalls_ = 0;
  // Quads that were never uploaded, or have no slot, are never drawn; nor are those past
  // what this context's quad texture can hold.
  std::size_t count = std::min<std::size_t>(uploadedQuads_, maxQuads_);
  while (count > 0 && sources_[count - 1] >= slots.size()) --count;
  if (count == 0 && primed_) return;
  bindPipeline(pipeline_);
  glActiveTexture(GL_TEXTURE0);
  if (!primed_) prime(images);
  if (count == 0) return;
  bindGuiQuads(quadTexture_, quadBuffer_);
  GLuint sampler = 0;
  for (std::size_t first = 0; first < count;) {
    const int32_t slot = slots[sources_[first]];
    std::size_t end = first + 1;
    while (end < count && slots[sources_[end]] == slot) ++end;
    // Slot 0 holds boxes and glyphs: they read the atlas. Text images lie below it, images
    // above.
    const GLuint wanted = slot <= 0 && unitPixels ? nearestSampler_ : sampler_;
    if (wanted != sampler) {
      sampler = wanted;
      glBindSampler(0, sampler);
    }
    GLuint texture = 0;
    if (slot == 0) {
      texture = atlasTexture_;
    } else if (slot > 0) {
      texture = images.texture(slot);
    } else if (const auto index = static_cast<std::size_t>(-1 - static_cast<int64_t>(slot));
               index < textTextures_.size()) {
      texture = textTextures_[index].texture;
    }
    if (texture == 0) {  // a text image never uploaded: nothing to show
      first = end;
      continue;
    }
    glBindTexture(GL_TEXTURE_2D, texture);
    drawGuiQuads(static_cast<uint32_t>(first), static_cast<uint32_t>(end - first));
    ++lastDrawCalls_;
    first = end;
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindSampler(0, 0);
}

void GuiPass::prime(const ImageCache& images) {
  // A software driver builds its code for the program at its first draw, and again for a
  // new way of reading a texture: tens of milliseconds of this thread, in whatever frame
  // first shows a GUI or an image. The empty quad read every way a frame may read makes
  // that the first frame's work, not that of a frame in play.
  bindGuiQuads(quadTexture_, emptyQuad_);
  const GLuint kinds[][2] = {
      {nearestSampler_, atlasTexture_},
      {sampler_, atlasTexture_},
      {sampler_, images.texture(0)},  // made as every image is
  };
  for (const auto& [sampler, texture] : kinds) {
    glBindSampler(0, sampler);
    glBindTexture(GL_TEXTURE_2D, texture);
    drawGuiQuads(0, 1);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindSampler(0, 0);
  primed_ = true;
}

}  // namespace vorn::render
