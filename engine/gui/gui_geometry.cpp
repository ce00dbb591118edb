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

const GuiClasses& guiClasses() {
  static GuiClasses classes;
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
  return {size.x.scale * cw + offset(size.x), size.y.scale * ch + offset(size.y)};
}

// "Center" gives half the free space, "Right" or "Bottom" all of it, anything else none.
float aligned(std::string_view item, float extent, float used) {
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

GuiRect GuiGeometry::absoluteRect(const Instance& object) {
  // Up the ancestry to the first rectangle known without a parent (a layer, a non-GuiObject,
  // a GuiObject outside any GuiBase2d) or already remembered; then down again.
  chain_.clear();
  const Instance* node = &object;
  const GuiRect* known = nullptr;
  while (true) {
    if (memo_) {
      auto it = absolute_.find(node);
      if (it != absolute_.end()) {
        known = &it->second;
        break;
      }
    }
    chain_.push_back(node);
    if (!gui::isGuiObject(*node)) break;
    const Instance* parent = node->parent();
    if (!parent || !gui::isGuiBase2d(*parent)) break;
    node = parent;
  }
  if (chain_.empty()) return *known;

  const Vector2 view = viewport_;
  GuiRect container{0, 0, view.x, view.y};
  GuiRect rect;
  std::size_t i = chain_.size();
  if (known) {
    container = paddedRect(*node, *known);
  } else if (!gui::isGuiObject(*chain_.back())) {
    const Instance& top = *chain_.back();
    if (gui::isScreenGui(top)) {
      rect = gui::readTrue(top, "IgnoreGuiInset") ? GuiRect{0, -guiTopInset, view.x, view.y}
                                                  : GuiRect{0, 0, view.x, view.y - guiTopInset};
    } else {
      const Value size = gui::readProperty(top, "Size");
      const UDim2* s = size.asIf<ValueKind::UDim2>();
      rect = GuiRect{0, 0, view.x, view.y};
      if (s) {
        const Vector2 wh = sizeIn(*s, view.x, view.y);
        rect = GuiRect{0, 0, wh.x, wh.y};
      }
    }
    if (memo_) absolute_[&top] = rect;
    if (--i == 0) return rect;
    container = paddedRect(top, rect);
  }
  while (i-- > 0) {
    const Instance& current = *chain_[i];
    rect = rectIn(current, container);
    if (memo_) absolute_[&current] = rect;
    if (i > 0) container = paddedRect(current, rect);
  }
  return rect;
}

GuiRect GuiGeometry::contentRect(const Instance& object) {
  return paddedRect(object, absoluteRect(object));
}

GuiRect GuiGeometry::paddedRect(const Instance& object, const GuiRect& r) {
  if (memo_) {
    auto it = content_.find(&object);
    if (it != content_.end()) return it->second;
  }
  GuiRect result = r;
  if (const Instance* padding = object.findFirstChildOfClass("UIPadding")) {
    const UDim leftU = readAs<ValueKind::UDim>(*padding, "PaddingLeft");
    const UDim rightU = readAs<ValueKind::UDim>(*padding, "PaddingRight");
    const UDim topU = readAs<ValueKind::UDim>(*padding, "PaddingTop");
    const UDim bottomU = readAs<ValueKind::UDim>(*padding, "PaddingBottom");
    const float left = offset(leftU) + leftU.scale * r.width;
    const float right = offset(rightU) + rightU.scale * r.width;
    const float top = offset(topU) + topU.scale * r.height;
    const float bottom = offset(bottomU) + bottomU.scale * r.height;
    result = {r.x + left, r.y + top, r.width - (right + left), r.height - (bottom + top)};
  }
  if (memo_) content_[&object] = result;
  return result;
}

const Instance* GuiGeometry::firstListLayout(const Instance& parent) {
  if (!memo_) return parent.findFirstChildOfClass("UIListLayout");
  auto [it, added] = listOfParent_.try_emplace(&parent, nullptr);
  if (added) it->second = parent.findFirstChildOfClass("UIListLayout");
  return it->second;
}

GuiRect GuiGeometry::rectIn(const Instance& object, const GuiRect& container) {
  if (const Instance* parent = object.parent()) {
    if (const Instance* layout = firstListLayout(*parent)) {
      // The container of a child is the container of its parent's layout.
      const ListLayoutResult& list = layoutIn(*layout, container);
      for (const ListLayoutEntry& entry : list.entries) {
        if (entry.child == &object) return entry.rect;
      }
    }
  }
  const Vector2 wh = sizeIn(readAs<ValueKind::UDim2>(object, "Size"), container.width,
                            container.height);
  const UDim2 position = readAs<ValueKind::UDim2>(object, "Position");
  const Vector2 anchor = readAs<ValueKind::Vector2>(object, "AnchorPoint");
  const float x =
      position.x.scale * container.width + offset(position.x) + container.x - wh.x * anchor.x;
  const float y =
      position.y.scale * container.height + offset(position.y) + container.y - wh.y * anchor.y;
  return {x, y, wh.x, wh.y};
}

const ListLayoutResult& GuiGeometry::layoutList(const Instance& layout) {
  if (memo_) {
    auto it = lists_.find(&layout);
    if (it != lists_.end()) return it->second;
  }
  const Instance* parent = layout.parent();
  const GuiRect container = parent && gui::isGuiBase2d(*parent)
                                ? contentRect(*parent)
                                : GuiRect{0, 0, viewport_.x, viewport_.y};
  return layoutIn(layout, container);
}

const ListLayoutResult& GuiGeometry::layoutIn(const Instance& layout, const GuiRect& c) {
  ListLayoutResult* out = &scratch_;
  if (memo_) {
    auto [it, added] = lists_.try_emplace(&layout);
    if (!added) return it->second;
    out = &it->second;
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
  for (Instance* child : listLayoutChildren(layout)) {
    const Vector2 wh = sizeIn(readAs<ValueKind::UDim2>(*child, "Size"), c.width, c.height);
    const float main = vertical ? wh.y : wh.x;
    const float cross = vertical ? wh.x : wh.y;
    total += result.entries.empty() ? main : main + gap;
    maxCross = std::max(maxCross, cross);
    result.entries.push_back({child, {0, 0, wh.x, wh.y}});
  }
  result.contentSize = vertical ? Vector2{maxCross, total} : Vector2{total, maxCross};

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
    if (places) absolute_.emplace(entry.child, r);
  }
  return result;
}

std::vector<Instance*> listLayoutChildren(const Instance& layout) {
  std::vector<Instance*> placed;
  const Instance* parent = layout.parent();
  if (!parent) return placed;
  for (const auto& child : parent->children()) {
    if (gui::isGuiObject(*child) && gui::readTrue(*child, "Visible")) placed.push_back(child.get());
  }
  if (readItemName(layout, "SortOrder") == "Name") {
    std::stable_sort(placed.begin(), placed.end(),
                     [](const Instance* a, const Instance* b) { return a->name() < b->name(); });
  } else {
    std::vector<std::pair<double, Instance*>> keyed;
    keyed.reserve(placed.size());
    for (Instance* child : placed) {
      keyed.emplace_back(gui::sortKey(gui::readNumber(*child, "LayoutOrder")), child);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < keyed.size(); ++i) placed[i] = keyed[i].second;
  }
  return placed;
}

GuiRect guiAbsoluteRect(const Instance& object) { return GuiGeometry(false).absoluteRect(object); }

GuiRect guiContentRect(const Instance& object) { return GuiGeometry(false).contentRect(object); }

ListLayoutResult layoutList(const Instance& layout) {
  GuiGeometry geometry(false);
  return geometry.layoutList(layout);
}

}  // namespace vorn
