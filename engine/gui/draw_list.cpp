// The draw list, hit testing and text-object layout.
#include "gui/draw_list.h"

#include <algorithm>
#include <string>
#include <utility>

#include "gui/gui_properties.h"
#include "object/instance.h"

namespace vorn {

namespace {

const Instance* findChildOfClass(const Instance& parent, std::string_view className) {
  for (const auto& child : parent.children()) {
    if (child->className() == className) return child.get();
  }
  return nullptr;
}

// The local player's PlayerGui, or null.
const Instance* localPlayerGui(const Instance& dataModel) {
  const Instance* players = findChildOfClass(dataModel, "Players");
  if (!players) return nullptr;
  const Value local = gui::readProperty(*players, "LocalPlayer");
  const auto* player = local.asIf<ValueKind::Instance>();
  if (!player) return nullptr;
  return (*player)->findFirstChildOfClass("PlayerGui");
}

struct Candidate {
  double zIndex;
  Instance* object;
};

// The visible GuiObject children of `node`, sorted by ZIndex in sibling order.
void candidatesOf(const Instance& node, bool sibling, std::vector<Candidate>& out) {
  out.clear();
  for (const auto& child : node.children()) {
    if (!gui::isGuiObject(*child) || !gui::readTrue(*child, "Visible")) continue;
    out.push_back({gui::readNumber(*child, "ZIndex"), child.get()});
  }
  if (sibling) {
    std::stable_sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
      return gui::sortKey(a.zIndex) < gui::sortKey(b.zIndex);
    });
  }
}

bool inside(float v, float low, float high) { return low <= v && v < high; }

}  // namespace

void appendGuiDrawItems(const Instance& node, Vector2 clipMin, Vector2 clipMax, bool sibling,
                        GuiGeometry& geometry, std::vector<GuiDrawItem>& items) {
  // One level per depth, kept on the heap: a GUI nested any depth costs no stack.
  struct Level {
    std::vector<Candidate> candidates;
    std::size_t next = 0;
    Vector2 clipMin;
    Vector2 clipMax;
  };
  std::vector<Level> levels(1);
  candidatesOf(node, sibling, levels[0].candidates);
  levels[0].clipMin = clipMin;
  levels[0].clipMax = clipMax;
  std::size_t depth = 1;  // levels in use
  while (depth > 0) {
    Level& level = levels[depth - 1];
    if (level.next == level.candidates.size()) {
      --depth;
      continue;
    }
    const Candidate c = level.candidates[level.next++];
    const GuiRect r = geometry.absoluteRect(*c.object);
    const GuiRect rect{r.x, r.y + guiTopInset, r.width, r.height};
    Vector2 min = level.clipMin;
    Vector2 max = level.clipMax;
    items.push_back({{c.object, rect, min, max}, c.zIndex});
    if (gui::readTrue(*c.object, "ClipsDescendants")) {
      min = {std::max(rect.x, min.x), std::max(rect.y, min.y)};
      max = {std::min(rect.x + rect.width, max.x), std::min(rect.y + rect.height, max.y)};
    }
    if (c.object->children().empty()) continue;
    if (levels.size() == depth) levels.emplace_back();
    Level& below = levels[depth++];
    candidatesOf(*c.object, sibling, below.candidates);
    below.next = 0;
    below.clipMin = min;
    below.clipMax = max;
  }
}

std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel) {
  GuiGeometry geometry(true);
  return collectGuiDrawList(dataModel, geometry);
}

std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel, GuiGeometry& geometry) {
  std::vector<GuiDrawEntry> list;
  const Instance* playerGui = localPlayerGui(dataModel);
  if (!playerGui) return list;

  std::vector<std::pair<double, const Instance*>> layers;
  for (const auto& child : playerGui->children()) {
    if (gui::isScreenGui(*child) && gui::readTrue(*child, "Enabled")) {
      layers.emplace_back(gui::sortKey(gui::readNumber(*child, "DisplayOrder")), child.get());
    }
  }
  std::stable_sort(layers.begin(), layers.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  const Vector2 view = geometry.viewport();
  std::vector<GuiDrawItem> items;
  for (const auto& [order, layer] : layers) {
    const bool sibling = gui::readItemName(*layer, "ZIndexBehavior") == "Sibling";
    items.clear();
    appendGuiDrawItems(*layer, {0, 0}, view, sibling, geometry, items);
    if (!sibling) {
      std::stable_sort(items.begin(), items.end(), [](const GuiDrawItem& a, const GuiDrawItem& b) {
        return gui::sortKey(a.zIndex) < gui::sortKey(b.zIndex);
      });
    }
    list.reserve(list.size() + items.size());
    for (const GuiDrawItem& item : items) list.push_back(item.entry);
  }
  return list;
}

std::vector<GuiDrawEntry> guiObjectsAt(const Instance& dataModel, Vector2 p) {
  std::vector<GuiDrawEntry> list = collectGuiDrawList(dataModel);
  std::vector<GuiDrawEntry> hits;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const GuiDrawEntry& e = *it;
    if (inside(p.x, e.rect.x, e.rect.x + e.rect.width) &&
        inside(p.y, e.rect.y, e.rect.y + e.rect.height) && inside(p.x, e.clipMin.x, e.clipMax.x) &&
        inside(p.y, e.clipMin.y, e.clipMax.y)) {
      hits.push_back(e);
    }
  }
  return hits;
}

TextLayout textLayoutFor(const Instance& textObject, GuiGeometry& geometry) {
  TextLayoutParams params;
  const Value font = gui::readProperty(textObject, "Font");
  if (const auto* item = font.asIf<ValueKind::EnumItem>()) params.font = *item;
  params.textSize = detail::roundToFloat(gui::readNumber(textObject, "TextSize"));
  const GuiRect box = geometry.absoluteRect(textObject);
  params.boxWidth = box.width;
  params.boxHeight = box.height;
  params.wrapped = gui::readTrue(textObject, "TextWrapped");
  params.scaled = gui::readTrue(textObject, "TextScaled");
  params.rich = gui::readTrue(textObject, "RichText");
  const Value text = gui::readProperty(textObject, "Text");
  const std::string* s = text.asIf<ValueKind::String>();
  return layoutText(s ? std::string_view(*s) : std::string_view(), params);
}

TextLayout textLayoutFor(const Instance& textObject) {
  GuiGeometry geometry(false);
  return textLayoutFor(textObject, geometry);
}

}  // namespace vorn
