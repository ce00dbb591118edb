// The GPU side of the GUI: its program and pipeline, the glyph atlas texture, the one
// sampler and the per-frame quad buffer; quads are drawn over the parts in list order.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/gpu_records.h"
#include "render/pipelines.h"
#include "render/stream_buffer.h"

namespace vorn::render {

class ImageCache;

/// Width and height of the glyph atlas texture, in texels.
inline constexpr int glyphAtlasSize = 2048;

/// Draws GuiQuad records; needs a current context configured by configureContext.
class GuiPass {
 public:
  GuiPass() = default;
  ~GuiPass();
  GuiPass(const GuiPass&) = delete;
  GuiPass& operator=(const GuiPass&) = delete;

  /// Builds the program, pipeline, sampler, atlas texture and quad buffer; false with a
  /// text in `error`.
  bool create(std::string& error);
  /// Copies the frame's quads into the quad buffer (grown to the larger of the need and
  /// twice its size, never shrunk) and, when `atlasPixels` is given, the whole atlas
  /// (glyphAtlasSize squared bytes, rows top first) into its texture. A stroked box goes up
  /// as up to four copies whose clips keep only the bands along its edge: the same pixels,
  /// without rasterising its inside. With `sameQuads` (the quads equal those of the last
  /// call) the buffer that holds them is drawn again: only the atlas goes up. Each text
  /// image goes up to the texture of its slot when its version is not the one there.
  void upload(std::span<const GuiQuad> quads, const uint8_t* atlasPixels, bool sameQuads = false,
              std::span<const GuiTextImage* const> textImages = {});
  /// Inside a begun target with the Screen block written: the uploaded quads in order,
  /// one draw per run of consecutive quads with the same image slot (`slots` has one per
  /// quad given to `upload`), with one texture on unit 0: the glyph atlas for slot 0 (boxes
  /// and glyphs), the text image for a text image's slot, the slot's image otherwise. With
  /// `unitPixels` (a GUI unit is one pixel) the atlas and text images are read without
  /// filtering: glyphs then sit on whole pixels and meet texel centres, where filtering
  /// gives the same value at several times the cost in software.
  /// The first call, even with nothing to draw, also draws an empty quad once with each
  /// texture and sampler the GUI reads, so the driver's work for those comes at start-up.
  void draw(std::span<const int32_t> slots, const ImageCache& images, bool unitPixels = false);
  /// Whether `draw` has drawn the empty quad: until then it wants a call every frame.
  bool primed() const noexcept { return primed_; }

  /// Bytes the quad buffer holds.
  uint32_t quadCapacity() const noexcept { return quads_.capacity(); }
  /// Quads the last `upload` put in the buffer, stroke bands counted one by one.
  uint32_t uploadedQuads() const noexcept { return uploadedQuads_; }
  /// Draw calls the last `draw` made.
  uint32_t lastDrawCalls() const noexcept { return lastDrawCalls_; }
  /// Atlas uploads since creation.
  uint64_t atlasUploads() const noexcept { return atlasUploads_; }
  /// Quad lists written to the buffer since creation.
  uint64_t quadUploads() const noexcept { return quadUploads_; }
  /// Text images written to their textures since creation.
  uint64_t textImageUploads() const noexcept { return textImageUploads_; }

 private:
  void prime(const ImageCache& images);

  uint32_t program_ = 0;
  uint32_t vertexArray_ = 0;
  Pipeline pipeline_;
  uint32_t sampler_ = 0;
  uint32_t nearestSampler_ = 0;  // the atlas when a GUI unit is a pixel
  uint32_t atlasTexture_ = 0;
  StreamBuffer quads_;
  uint32_t quadBuffer_ = 0;   // the one written last
  uint32_t quadTexture_ = 0;  // a buffer texture over it
  uint32_t emptyQuad_ = 0;    // a buffer of one quad that covers nothing
  bool primed_ = false;
  uint32_t maxQuads_ = 0;     // what a quad texture can hold here
  uint32_t uploadedQuads_ = 0;
  std::size_t lastQuads_ = 0;  // given to the last upload
  std::vector<GuiQuad> drawn_;     // the uploaded quads, stroked boxes split into bands
  std::vector<uint32_t> sources_;  // the index in `upload`'s list of each drawn quad
  uint32_t lastDrawCalls_ = 0;
  uint64_t atlasUploads_ = 0;
  uint64_t quadUploads_ = 0;
  struct TextTexture {
    uint32_t texture = 0;
    int width = 0;
    int height = 0;
    uint64_t version = 0;
  };
  std::vector<TextTexture> textTextures_;  // by text image slot
  uint64_t textImageUploads_ = 0;
};

}  // namespace vorn::render
