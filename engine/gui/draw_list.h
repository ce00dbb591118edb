// The draw list of the local player's GUI: one entry per visible GuiObject of the enabled
// ScreenGuis in the PlayerGui, back to front, with window-coordinate rectangles and clips;
// hit testing against it; and the layout of a text object's own text.
//
// Rebuilt at every call from the instance tree; the pointers in the result are valid until
// the tree changes, so callers use it at once and drop it.
#pragma once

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

/// The draw list of the data model's local player's PlayerGui; empty without one.
std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel);
/// The same, computing rectangles with `geometry` (a memo the caller keeps for the text and
/// content rectangles it needs while it draws the list).
std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel, GuiGeometry& geometry);

/// Appends the visible GuiObject descendants of `node` in pre-order (sibling order: each
/// level sorted by ZIndex), with the clip each inherits, using `geometry` for rectangles.
void appendGuiDrawItems(const Instance& node, Vector2 clipMin, Vector2 clipMax, bool sibling,
                        GuiGeometry& geometry, std::vector<GuiDrawItem>& items);

/// The draw-list entries under `point` (window coordinates), topmost first.
std::vector<GuiDrawEntry> guiObjectsAt(const Instance& dataModel, Vector2 point);

/// The layout of a TextLabel, TextButton or TextBox's Text in its own box.
TextLayout textLayoutFor(const Instance& textObject);
/// The same, with the box taken from `geometry` (inside a draw-list build).
TextLayout textLayoutFor(const Instance& textObject, GuiGeometry& geometry);

}  // namespace vorn
