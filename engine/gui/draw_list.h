// The draw list of the local player's GUI: one entry per visible GuiObject of the enabled
// ScreenGuis in the PlayerGui, back to front, with window-coordinate rectangles and clips;
// hit testing against it; and the layout of a text object's own text.
//
// Rebuilt at every call from the instance tree; the pointers in the result are valid until
// the tree changes, so callers use it at once. A caller that builds every frame keeps a
// GuiBuild, whose storage serves all frames and which keeps each text object's layout
// while its text and box stand; hit testing keeps its list while the GUI is unchanged
// (GuiHitTester).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gui/gui_geometry.h"
#include "gui/text_layout.h"
#include "object/math.h"

namespace vorn {

class Instance;

/// One drawn GUI object.
struct GuiDrawEntry {
  Instance* object = nullptr;  ///< the GuiObject
  GuiRect rect;                ///< window coordinates: the absolute rectangle moved down 58
  Vector2 clipMin;             ///< the clip its ancestors impose, window coordinates;
  Vector2 clipMax;             ///< a point is inside when min <= p < max on both axes
};

/// A draw entry with its ZIndex while one layer is collected.
struct GuiDrawItem {
  GuiDrawEntry entry;
  double zIndex = 0;
};

/// One level of the draw-list walk: the candidates of one node and the clip they inherit.
struct GuiDrawLevel {
  struct Candidate {
    double zIndex;
    std::size_t position;  // among its siblings, so that a plain sort keeps ties in order
    Instance* object;
  };
  std::vector<Candidate> candidates;
  std::size_t next = 0;
  Vector2 clipMin;
  Vector2 clipMax;
};

/// The layout of one text object as a build last used it, with what it was made from.
struct KeptTextLayout {
  TextLayoutParams params;
  std::string text;
  TextLayout layout;
  uint64_t treeGeneration = 0;   ///< the generations when it was last found current
  uint64_t valueGeneration = 0;
  uint64_t usedIn = 0;           ///< the build that last used it
  uint64_t number = 0;           ///< which layout of the build it is: a new one, a new number
};

/// What the painter of a build's list keeps with the build from frame to frame (its own
/// type: painting lies in an area above this one).
struct GuiPaintMemo {
  virtual ~GuiPaintMemo() = default;
};

/// What a draw-list build leaves for the next one: the rectangle memo, the list, the walk's
/// working lists, the text layout buffers and the text objects' last layouts. Each build
/// empties the lists without freeing, so a GUI that does not grow costs no allocation per
/// frame.
struct GuiBuild {
  GuiGeometry geometry{true};           ///< reset by each build
  std::vector<GuiDrawEntry> list;       ///< the draw list of the last build
  TextLayouter text;                    ///< for the text objects of the list
  std::vector<std::pair<double, std::size_t>> layers;  ///< layer order, index into layerNodes
  std::vector<const Instance*> layerNodes;
  std::vector<GuiDrawItem> items;
  std::vector<std::pair<double, std::size_t>> order;  ///< items by ZIndex
  std::vector<GuiDrawLevel> levels;
  std::string textScratch;  ///< a Text read through a getter that is not a stored value
  /// The last layout of each text object drawn lately, by address, reused while its text
  /// and its layout parameters (its box among them) are unchanged: a long text is laid out
  /// once, not every frame. An entry unused for a while is dropped.
  std::unordered_map<const Instance*, KeptTextLayout> keptLayouts;
  uint64_t builds = 0;       ///< builds so far
  uint64_t textLayouts = 0;  ///< texts laid out so far (not taken from keptLayouts)
  std::unique_ptr<GuiPaintMemo> paintMemo;  ///< made by the painter; the build keeps it
};

/// Builds between two sweeps of what a build keeps per object; an entry unused for a whole
/// period goes at the next sweep.
inline constexpr uint64_t guiKeptPeriod = 60;

/// Rebuilds `build.list` for the data model, resetting `build.geometry` first.
void collectGuiDrawList(const Instance& dataModel, GuiBuild& build);

/// The draw list of the data model's local player's PlayerGui; empty without one.
std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel);
/// The same, computing rectangles with `geometry` (a memo the caller keeps for the text and
/// content rectangles it needs while it draws the list).
std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel, GuiGeometry& geometry);

/// Appends the visible GuiObject descendants of `node` in pre-order (sibling order: each
/// level sorted by ZIndex), with the clip each inherits, using `geometry` for rectangles.
void appendGuiDrawItems(const Instance& node, Vector2 clipMin, Vector2 clipMax, bool sibling,
                        GuiGeometry& geometry, std::vector<GuiDrawItem>& items);
/// The same with the walk's levels in `levels`, which keeps its storage.
void appendGuiDrawItems(const Instance& node, Vector2 clipMin, Vector2 clipMax, bool sibling,
                        GuiGeometry& geometry, std::vector<GuiDrawItem>& items,
                        std::vector<GuiDrawLevel>& levels);

/// The draw-list entries under `point` (window coordinates), topmost first.
std::vector<GuiDrawEntry> guiObjectsAt(const Instance& dataModel, Vector2 point);

/// Hit testing for a stream of pointer events. The draw list is built again only when the
/// GUI may have changed since the last build: another data model or viewport size, an
/// instance moved or freed, a GUI object, UI component or Players written or renamed (the
/// classes that count writes in valueGeneration). Between those, a test only walks the
/// kept list; the storage of the list and of the hits serves every call, so a steady GUI
/// costs no allocation per event.
class GuiHitTester {
 public:
  /// The entries under `point` (window coordinates), topmost first; valid until the next
  /// call or until the tree changes.
  const std::vector<GuiDrawEntry>& objectsAt(const Instance& dataModel, Vector2 point);
  /// Draw lists built so far.
  std::size_t builds() const noexcept { return builds_; }

 private:
  GuiBuild build_;
  std::vector<GuiDrawEntry> hits_;
  const Instance* dataModel_ = nullptr;  // of the kept list; null before the first build
  uint64_t treeGeneration_ = 0;
  uint64_t valueGeneration_ = 0;
  Vector2 viewport_;
  std::size_t builds_ = 0;
};

/// The layout of a TextLabel, TextButton or TextBox's Text in its own box.
TextLayout textLayoutFor(const Instance& textObject);
/// The same, with the box taken from `geometry` (inside a draw-list build).
TextLayout textLayoutFor(const Instance& textObject, GuiGeometry& geometry);
/// The same inside a kept build: the object's last layout while its text and parameters
/// are unchanged, else laid out anew; valid until the build drops it (not within a build).
const TextLayout& textLayoutFor(const Instance& textObject, GuiBuild& build);
/// The same with what it was made from and its number.
const KeptTextLayout& keptTextLayoutFor(const Instance& textObject, GuiBuild& build);
/// The measures of that layout (TextBounds, TextFits), remembered by text and parameters.
TextMeasure textMeasureFor(const Instance& textObject);

}  // namespace vorn
