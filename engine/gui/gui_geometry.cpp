// Absolute and content rectangles and the list layout.
#include "gui/gui_geometry.h"

#include <algorithm>
#include <string>
#include <utility>

#include "gui/gui_properties.h"
#include "object/instance.h"
#include "object/viewport.h"

namespace vorn {

namespace gui {

// Computes the screen rectangles of GUI objects, the area left inside their padding, and the
// placement of children by a list layout. A request climbs the parents to a rectangle that is
// already known or needs no parent, then comes back down, turning each container into the
// rectangle of the next object. On the way down, a list layout in the parent takes precedence over
// the object's own Size and Position. With memo on, the results stay in maps until reset, which
// must run before the same GuiGeometry is used after a GUI or viewport change. The free functions
// at the end use a fresh geometry without memo.
const GuiClasses& guiClasses() {
  static GuiClasses classes;
  // Tests the pointer and not just the first call: if this runs before the GUI classes are
  // registered, the lookup is tried again next time.
  if (!classes.guiObject) {
    classes.guiBase2d = findClass("GuiBase2d");
    classes.guiObject = findClass("GuiObject");
    classes.screenGui = findClass("ScreenGui");
  }
  return classes;
}

}  // namespace gui

using gui::readAs;
using gui::readItemName;

namespace {

float offset(const UDim& u) { return static_cast<float>(u.offset); }

// A UDim2 size against a container of (cw, ch).
Vector2 sizeIn(const UDim2& size, float cw, float ch) {
  // A scale of 0.5 with offset 10 in a container 200 wide gives 110.
  return {size.x.scale * cw + offset(size.x), size.y.scale * ch + offset(size.y)};
}

// "Center" gives half the free space, "Right" or "Bottom" all of it, anything else none.
float aligned(std::string_view item, float extent, float used) {
  // The free space may be negative: 140 used of 100, centred, gives -20, so the content sticks out
  // equally at both ends.
  if (item == "Center") return (extent - used) * 0.5f;
  if (item == "Right" || item == "Bottom") return extent - used;
  return 0;
}

}  // namespace

Vector2 guiViewportSize() noexcept {
  float size[2];
  viewportSize(size);
  return {size[0], size[1]};
}

GuiGeometry::GuiGeometry(bool memo) : viewport_(guiViewportSize()), memo_(memo) {}

// The list pool is kept and only its counter goes back to zero, so old results are overwritten one
// by one. References from layoutList must not be held across a reset.
void GuiGeometry::reset() {
  viewport_ = guiViewportSize();
  absolute_.clear();
  content_.clear();
  listOfParent_.clear();
  lists_.clear();
  listsUsed_ = 0;
}

GuiRect GuiGeometry::absoluteRect(const Instance& object) {
  // Up the ancestry to the first rectangle known without a parent (a layer, a non-GuiObject,
  // a GuiObject outside any GuiBase2d) or already remembered; then down again.
  chain_.clear();
  const Instance* node = &object;
  GuiRect knownRect;
  const GuiRect* known = nullptr;
  while (true) {
    if (memo_) {
      if (const GuiRect* found = absolute_.find(node)) {
        // Copied out, so the value does not depend on the map entry staying put while later steps
        // insert more.
        knownRect = *found;
        known = &knownRect;
        break;
      }
    }
    chain_.push_back(node);
    if (!gui::isGuiObject(*node)) break;
    const Instance* parent = node->parent();
    if (!parent || !gui::isGuiBase2d(*parent)) break;
    node = parent;
  }
  // The chain is empty only when the object itself was remembered, and in that case known is set.
  if (chain_.empty()) return *known;

  const Vector2 view = viewport_;
  GuiRect container{0, 0, view.x, view.y};
  GuiRect rect;
  std::size_t i = chain_.size();
  if (known) {
    // The remembered ancestor is not in the chain, so its padded area is the container for the
    // last chain entry.
    container = paddedRect(*node, *known);
  } else if (!gui::isGuiObject(*chain_.back())) {
    const Instance& top = *chain_.back();
    if (gui::isScreenGui(top)) {
      // Both rectangles end at the same height. With a view 1080 high and an inset of 40, one runs
      // from -40 to 1040, the other from 0 to 1040.
      rect = gui::readTrue(top, "IgnoreGuiInset") ? GuiRect{0, -guiTopInset, view.x, view.y}
                                                  : GuiRect{0, 0, view.x, view.y - guiTopInset};
    } else {
      const Value size = readProperty(top, "Size");
      const UDim2* s = size.asIf<ValueKind::UDim2>();
      rect = GuiRect{0, 0, view.x, view.y};
      // A top object whose Size is not a UDim2 keeps the whole viewport.
      if (s) {
        const Vector2 wh = sizeIn(*s, view.x, view.y);
        rect = GuiRect{0, 0, wh.x, wh.y};
      }
    }
    if (memo_) *absolute_.tryEmplace(&top).first = rect;
    // The top entry is finished here, so it is taken off the count. Zero left means it was the
    // object asked for.
    if (--i == 0) return rect;
    container = paddedRect(top, rect);
  }
  while (i-- > 0) {
    const Instance& current = *chain_[i];
    rect = rectIn(current, container);
    if (memo_) *absolute_.tryEmplace(&current).first = rect;
    // Padding matters only to children, so it is not worked out for the requested object at index
    // 0.
    if (i > 0) container = paddedRect(current, rect);
  }
  return rect;
}

GuiRect GuiGeometry::contentRect(const Instance& object) {
  return paddedRect(object, absoluteRect(object));
}

GuiRect GuiGeometry::paddedRect(const Instance& object, const GuiRect& r) {
  if (memo_) {
    // The key is the object alone, so r must be that object's own absolute rectangle on each call.
    if (const GuiRect* found = content_.find(&object)) return *found;
  }
  GuiRect result = r;
  if (const Instance* padding = object.findFirstChildOfClass("UIPadding")) {
    const UDim leftU = readAs<ValueKind::UDim>(*padding, "PaddingLeft");
    const UDim rightU = readAs<ValueKind::UDim>(*padding, "PaddingRight");
    const UDim topU = readAs<ValueKind::UDim>(*padding, "PaddingTop");
    const UDim bottomU = readAs<ValueKind::UDim>(*padding, "PaddingBottom");
    // Horizontal padding scales with the width and vertical with the height: a left padding of
    // scale 0.1 and offset 5 in a width of 200 is 25.
    const float left = offset(leftU) + leftU.scale * r.width;
    const float right = offset(rightU) + rightU.scale * r.width;
    const float top = offset(topU) + topU.scale * r.height;
    const float bottom = offset(bottomU) + bottomU.scale * r.height;
    result = {r.x + left, r.y + top, r.width - (right + left), r.height - (bottom + top)};
  }
  if (memo_) *content_.tryEmplace(&object).first = result;
  return result;
}

const Instance* GuiGeometry::firstListLayout(const Instance& parent) {
  if (!memo_) return parent.findFirstChildOfClass("UIListLayout");
  // A remembered null counts as found, so parents without a list layout are searched only once.
  if (const Instance* const* found = listOfParent_.find(&parent)) return *found;
  const Instance* layout = parent.findFirstChildOfClass("UIListLayout");
  *listOfParent_.tryEmplace(&parent).first = layout;
  return layout;
}

GuiRect GuiGeometry::rectIn(const Instance& object, const GuiRect& container) {
  if (const Instance* parent = object.parent()) {
    if (const Instance* layout = firstListLayout(*parent)) {
      // The container of a child is the container of its parent's layout.
      const ListLayoutResult& list = layoutIn(*layout, container);
      for (const ListLayoutEntry& entry : list.entries) {
        // An object the layout left out, such as an invisible one, matches no entry and is placed
        // by its own Size and Position below.
        if (entry.child == &object) return entry.rect;
      }
    }
  }
  const Vector2 wh = sizeIn(readAs<ValueKind::UDim2>(object, "Size"), container.width,
                            container.height);
  const UDim2 position = readAs<ValueKind::UDim2>(object, "Position");
  const Vector2 anchor = readAs<ValueKind::Vector2>(object, "AnchorPoint");
  // Scale 0.5 in a container at x 100 and 400 wide, with a width of 100 and anchor 0.5, gives 200
  // + 100 - 50 = 250, which centres the object.
  const float x =
      position.x.scale * container.width + offset(position.x) + container.x - wh.x * anchor.x;
  const float y =
      position.y.scale * container.height + offset(position.y) + container.y - wh.y * anchor.y;
  return {x, y, wh.x, wh.y};
}

const ListLayoutResult& GuiGeometry::layoutList(const Instance& layout) {
  if (memo_) {
    if (const std::size_t* index = lists_.find(&layout)) return listPool_[*index];
  }
  const Instance* parent = layout.parent();
  const GuiRect container = parent && gui::isGuiBase2d(*parent)
                                ? contentRect(*parent)
                                : GuiRect{0, 0, viewport_.x, viewport_.y};
  return layoutIn(layout, container);
}

const ListLayoutResult& GuiGeometry::layoutIn(const Instance& layout, const GuiRect& c) {
  // Without memo the result lives in the scratch member, and the next layout overwrites it.
  ListLayoutResult* out = &scratch_;
  if (memo_) {
    auto [index, added] = lists_.tryEmplace(&layout);
    if (!added) return listPool_[*index];
    // Results are handed out in the same order each frame, so each keeps its storage.
    if (listsUsed_ == listPool_.size()) listPool_.emplace_back();
    *index = listsUsed_++;
    out = &listPool_[*index];
  }
  ListLayoutResult& result = *out;
  // Only the first UIListLayout of a parent places its children; a second one, or a grid,
  // is only measured.
  const Instance* parent = layout.parent();
  const bool places = memo_ && parent && firstListLayout(*parent) == &layout;
  result.entries.clear();
  result.contentSize = {};

  const bool vertical = readItemName(layout, "FillDirection") == "Vertical";
  // A UIGridLayout has no Padding: its content size is that of a list without gaps.
  const UDim padding = readAs<ValueKind::UDim>(layout, "Padding");
  const float gap = (vertical ? c.height : c.width) * padding.scale + offset(padding);
  const std::string_view across =
      readItemName(layout, vertical ? "HorizontalAlignment" : "VerticalAlignment");
  const std::string_view along =
      readItemName(layout, vertical ? "VerticalAlignment" : "HorizontalAlignment");

  float total = 0;
  float maxCross = 0;
  listLayoutChildren(layout, placed_, sorting_);
  for (Instance* child : placed_) {
    const Vector2 wh = sizeIn(readAs<ValueKind::UDim2>(*child, "Size"), c.width, c.height);
    const float main = vertical ? wh.y : wh.x;
    const float cross = vertical ? wh.x : wh.y;
    // The gap goes only between children: lengths 50, 30 and 20 with a gap of 5 total 110.
    total += result.entries.empty() ? main : main + gap;
    maxCross = std::max(maxCross, cross);
    result.entries.push_back({child, {0, 0, wh.x, wh.y}});
  }
  result.contentSize = vertical ? Vector2{maxCross, total} : Vector2{total, maxCross};

  // The start needs the finished total, hence the second pass. A total of 110 centred in 200
  // starts at 45.
  float s = aligned(along, vertical ? c.height : c.width, total);
  const float crossExtent = vertical ? c.width : c.height;
  for (ListLayoutEntry& entry : result.entries) {
    GuiRect& r = entry.rect;
    const float main = vertical ? r.height : r.width;
    const float crossOffset = aligned(across, crossExtent, vertical ? r.width : r.height);
    if (vertical) {
      r.x = c.x + crossOffset;
      r.y = c.y + s;
    } else {
      r.x = c.x + s;
      r.y = c.y + crossOffset;
    }
    s += main + gap;
    // Placed children need no walk of their own in this build.
    if (places) {
      // Only fills in missing entries; a rectangle already remembered is left alone.
      if (auto [rect, added] = absolute_.tryEmplace(entry.child); added) *rect = r;
    }
  }
  return result;
}

std::vector<Instance*> listLayoutChildren(const Instance& layout) {
  std::vector<Instance*> placed;
  std::vector<LayoutSortEntry> sorting;
  listLayoutChildren(layout, placed, sorting);
  return placed;
}

void listLayoutChildren(const Instance& layout, std::vector<Instance*>& placed,
                        std::vector<LayoutSortEntry>& sorting) {
  placed.clear();
  sorting.clear();
  const Instance* parent = layout.parent();
  if (!parent) return;
  const bool byName = readItemName(layout, "SortOrder") == "Name";
  for (const auto& child : parent->children()) {
    // Invisible children are dropped before sorting, so they take up neither space nor a gap.
    if (!gui::isGuiObject(*child) || !gui::readTrue(*child, "Visible")) continue;
    const double key = byName ? 0 : gui::sortKey(gui::readNumber(*child, "LayoutOrder"));
    sorting.push_back({key, sorting.size(), child.get()});
  }
  // Ties keep child order. A plain sort with the position as the last key: a stable sort
  // would take a buffer from the heap at every call.
  if (byName) {
    std::sort(sorting.begin(), sorting.end(), [](const LayoutSortEntry& a, const LayoutSortEntry& b) {
      // Names compare character by character, so "Item10" comes before "Item2".
      const int order = a.child->name().compare(b.child->name());
      return order != 0 ? order < 0 : a.position < b.position;
    });
  } else {
    std::sort(sorting.begin(), sorting.end(), [](const LayoutSortEntry& a, const LayoutSortEntry& b) {
      // Keys 2, 1, 1 come out as the second, third and first child.
      return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
  }
  for (const LayoutSortEntry& entry : sorting) placed.push_back(entry.child);
}

GuiRect guiAbsoluteRect(const Instance& object) { return GuiGeometry(false).absoluteRect(object); }

GuiRect guiContentRect(const Instance& object) { return GuiGeometry(false).contentRect(object); }

ListLayoutResult layoutList(const Instance& layout) {
  GuiGeometry geometry(false);
  // Returned by value, so the result is copied before the local geometry it refers to is
  // destroyed.
  return geometry.layoutList(layout);
}

}  // namespace vorn
