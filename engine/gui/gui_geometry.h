// GUI geometry: the top inset, the absolute and content rectangles of GUI objects and the
// list layout, all computed from the current property values at each query.
//
// A query walks the ancestry iteratively, so a GUI nested any depth costs heap, not stack.
// GuiGeometry is the memo of one query or one draw-list build: nothing runs scripts while
// it is in use, so nothing it remembered can change under it. A renderer keeps one and
// empties it at each frame's build (`reset`), so its storage serves every frame.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "gui/address_map.h"
#include "object/math.h"

namespace vorn {

class Instance;

/// GUI coordinates start this many window units below the window's top edge.
inline constexpr float guiTopInset = 58.0f;

/// A rectangle in GUI or window coordinates; never rounded or clamped.
struct GuiRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;

  bool operator==(const GuiRect&) const = default;
};

/// One child placed by a list layout.
struct ListLayoutEntry {
  Instance* child = nullptr;  ///< valid while the tree is unchanged
  GuiRect rect;               ///< GUI coordinates
};

/// The placed children in layout order and the AbsoluteContentSize.
struct ListLayoutResult {
  std::vector<ListLayoutEntry> entries;
  Vector2 contentSize;
};

/// A child with its sort key and its place among its siblings, while a layout sorts them.
struct LayoutSortEntry {
  double key = 0;
  std::size_t position = 0;
  Instance* child = nullptr;
};

/// Rectangles and list layouts of one query or one draw-list build.
class GuiGeometry {
 public:
  /// With `memo`, every rectangle and layout is computed once for the life of this object;
  /// without it, nothing is kept (one script read).
  explicit GuiGeometry(bool memo);

  /// Forgets everything remembered and reads the viewport size again; the storage stays.
  void reset();

  /// The viewport size read when this object was made or last reset.
  Vector2 viewport() const noexcept { return viewport_; }
  /// The absolute rectangle of `object`, in GUI coordinates.
  GuiRect absoluteRect(const Instance& object);
  /// The rectangle in which the children of `object` are placed (its UIPadding applied).
  GuiRect contentRect(const Instance& object);
  /// The list layout of `layout` (a UIListLayout, or any UIGridStyleLayout).
  const ListLayoutResult& layoutList(const Instance& layout);

 private:
  GuiRect rectIn(const Instance& object, const GuiRect& container);
  GuiRect paddedRect(const Instance& object, const GuiRect& rect);
  const Instance* firstListLayout(const Instance& parent);
  const ListLayoutResult& layoutIn(const Instance& layout, const GuiRect& container);

  Vector2 viewport_;
  bool memo_;
  std::vector<const Instance*> chain_;
  AddressMap<GuiRect> absolute_;
  AddressMap<GuiRect> content_;
  AddressMap<const Instance*> listOfParent_;
  AddressMap<std::size_t> lists_;        ///< index into listPool_
  std::deque<ListLayoutResult> listPool_;  ///< never moves an element, so references hold
  std::size_t listsUsed_ = 0;              ///< entries of listPool_ in use since the reset
  ListLayoutResult scratch_;               ///< the last layout when nothing is kept
  std::vector<Instance*> placed_;          ///< a layout's children while it is placed
  std::vector<LayoutSortEntry> sorting_;
};

/// The absolute rectangle of any instance (callers pass GuiBase2d objects), GUI coordinates.
GuiRect guiAbsoluteRect(const Instance& object);
/// The absolute rectangle shrunk by the object's first UIPadding child.
GuiRect guiContentRect(const Instance& object);
/// The children a list layout places, in layout order.
std::vector<Instance*> listLayoutChildren(const Instance& layout);
/// The same into `placed`, with `sorting` as working room; both keep their storage.
void listLayoutChildren(const Instance& layout, std::vector<Instance*>& placed,
                        std::vector<LayoutSortEntry>& sorting);
/// The list layout of `layout`.
ListLayoutResult layoutList(const Instance& layout);

/// The process-wide viewport size in window units.
Vector2 guiViewportSize() noexcept;

}  // namespace vorn
