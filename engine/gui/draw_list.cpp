// The draw list, hit testing and text-object layout.
#include "gui/draw_list.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>

#include "gui/address_map.h"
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
  const Value local = readProperty(*players, "LocalPlayer");
  const auto* player = local.asIf<ValueKind::Instance>();
  if (!player) return nullptr;
  return (*player)->findFirstChildOfClass("PlayerGui");
}

using Candidate = GuiDrawLevel::Candidate;

// The visible GuiObject children of `node`, sorted by ZIndex in sibling order.
void candidatesOf(const Instance& node, bool sibling, std::vector<Candidate>& out) {
  out.clear();
  for (const auto& child : node.children()) {
    if (!gui::isGuiObject(*child) || !gui::readTrue(*child, "Visible")) continue;
    out.push_back({gui::readNumber(*child, "ZIndex"), out.size(), child.get()});
  }
  if (sibling) {
    // Equal ZIndexes keep child order. Not a stable sort: that takes a heap buffer per call.
    std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
      const double ka = gui::sortKey(a.zIndex);
      const double kb = gui::sortKey(b.zIndex);
      return ka != kb ? ka < kb : a.position < b.position;
    });
  }
}

// Sorts (key, position) pairs by key, ties in position order.
void sortKeyed(std::vector<std::pair<double, std::size_t>>& keyed) {
  std::sort(keyed.begin(), keyed.end());
}

bool inside(float v, float low, float high) { return low <= v && v < high; }

}  // namespace

void appendGuiDrawItems(const Instance& node, Vector2 clipMin, Vector2 clipMax, bool sibling,
                        GuiGeometry& geometry, std::vector<GuiDrawItem>& items) {
  std::vector<GuiDrawLevel> levels;
  appendGuiDrawItems(node, clipMin, clipMax, sibling, geometry, items, levels);
}

void appendGuiDrawItems(const Instance& node, Vector2 clipMin, Vector2 clipMax, bool sibling,
                        GuiGeometry& geometry, std::vector<GuiDrawItem>& items,
                        std::vector<GuiDrawLevel>& levels) {
  // One level per depth, kept on the heap: a GUI nested any depth costs no stack.
  if (levels.empty()) levels.emplace_back();
  candidatesOf(node, sibling, levels[0].candidates);
  levels[0].next = 0;
  levels[0].clipMin = clipMin;
  levels[0].clipMax = clipMax;
  std::size_t depth = 1;  // levels in use
  while (depth > 0) {
    GuiDrawLevel& level = levels[depth - 1];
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
    if (levels.size() == depth) levels.emplace_back();  // may move `level`
    GuiDrawLevel& below = levels[depth++];
    candidatesOf(*c.object, sibling, below.candidates);
    below.next = 0;
    below.clipMin = min;
    below.clipMax = max;
  }
}

namespace {

// The draw list into `build.list`, with rectangles from `geometry`.
void collect(const Instance& dataModel, GuiGeometry& geometry, GuiBuild& build) {
  build.list.clear();
  const Instance* playerGui = localPlayerGui(dataModel);
  if (!playerGui) return;

  build.layers.clear();
  build.layerNodes.clear();
  for (const auto& child : playerGui->children()) {
    if (gui::isScreenGui(*child) && gui::readTrue(*child, "Enabled")) {
      build.layers.emplace_back(gui::sortKey(gui::readNumber(*child, "DisplayOrder")),
                                build.layerNodes.size());
      build.layerNodes.push_back(child.get());
    }
  }
  sortKeyed(build.layers);

  const Vector2 view = geometry.viewport();
  for (const auto& [order, index] : build.layers) {
    const Instance& layer = *build.layerNodes[index];
    const bool sibling = gui::readItemName(layer, "ZIndexBehavior") == "Sibling";
    build.items.clear();
    appendGuiDrawItems(layer, {0, 0}, view, sibling, geometry, build.items, build.levels);
    if (sibling) {
      for (const GuiDrawItem& item : build.items) build.list.push_back(item.entry);
      continue;
    }
    build.order.clear();
    for (const GuiDrawItem& item : build.items) {
      build.order.emplace_back(gui::sortKey(item.zIndex), build.order.size());
    }
    sortKeyed(build.order);
    for (const auto& [z, i] : build.order) build.list.push_back(build.items[i].entry);
  }
}

}  // namespace

void collectGuiDrawList(const Instance& dataModel, GuiBuild& build) {
  if (++build.builds % guiKeptPeriod == 0) {
    std::erase_if(build.keptLayouts, [&build](const auto& entry) {
      return entry.second.usedIn + guiKeptPeriod < build.builds;
    });
  }
  build.geometry.reset();
  collect(dataModel, build.geometry, build);
}

std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel) {
  GuiBuild build;
  collectGuiDrawList(dataModel, build);
  return std::move(build.list);
}

std::vector<GuiDrawEntry> collectGuiDrawList(const Instance& dataModel, GuiGeometry& geometry) {
  GuiBuild build;
  collect(dataModel, geometry, build);
  return std::move(build.list);
}

const std::vector<GuiDrawEntry>& GuiHitTester::objectsAt(const Instance& dataModel, Vector2 p) {
  const Vector2 view = guiViewportSize();
  if (dataModel_ != &dataModel || treeGeneration_ != treeGeneration() ||
      valueGeneration_ != valueGeneration() || viewport_ != view) {
    // Taken before the build: should reading the GUI ever write to it, the next call builds
    // again rather than trust a list read halfway through a change.
    treeGeneration_ = treeGeneration();
    valueGeneration_ = valueGeneration();
    collectGuiDrawList(dataModel, build_);
    dataModel_ = &dataModel;
    viewport_ = build_.geometry.viewport();
    ++builds_;
  }
  hits_.clear();
  const std::vector<GuiDrawEntry>& list = build_.list;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const GuiDrawEntry& e = *it;
    if (inside(p.x, e.rect.x, e.rect.x + e.rect.width) &&
        inside(p.y, e.rect.y, e.rect.y + e.rect.height) && inside(p.x, e.clipMin.x, e.clipMax.x) &&
        inside(p.y, e.clipMin.y, e.clipMax.y)) {
      hits_.push_back(e);
    }
  }
  return hits_;
}

std::vector<GuiDrawEntry> guiObjectsAt(const Instance& dataModel, Vector2 p) {
  static GuiHitTester tester;
  return tester.objectsAt(dataModel, p);
}

namespace {

// The layout parameters of a text object in its own box, with the box from `geometry`.
TextLayoutParams paramsOf(const Instance& textObject, GuiGeometry& geometry) {
  TextLayoutParams params;
  const Value font = readProperty(textObject, "Font");
  if (const auto* item = font.asIf<ValueKind::EnumItem>()) params.font = *item;
  params.textSize = detail::roundToFloat(gui::readNumber(textObject, "TextSize"));
  const GuiRect box = geometry.absoluteRect(textObject);
  params.boxWidth = box.width;
  params.boxHeight = box.height;
  params.wrapped = gui::readTrue(textObject, "TextWrapped");
  params.scaled = gui::readTrue(textObject, "TextScaled");
  params.rich = gui::readTrue(textObject, "RichText");
  return params;
}

const TextLayout& layoutOf(const Instance& textObject, GuiGeometry& geometry,
                           TextLayouter& layouter, std::string& scratch) {
  const TextLayoutParams params = paramsOf(textObject, geometry);
  return layouter.layout(gui::readText(textObject, "Text", scratch), params);
}

}  // namespace

TextLayout textLayoutFor(const Instance& textObject, GuiGeometry& geometry) {
  TextLayouter layouter;
  std::string scratch;
  return layoutOf(textObject, geometry, layouter, scratch);
}

const TextLayout& textLayoutFor(const Instance& textObject, GuiBuild& build) {
  return keptTextLayoutFor(textObject, build).layout;
}

const KeptTextLayout& keptTextLayoutFor(const Instance& textObject, GuiBuild& build) {
  const TextLayoutParams params = paramsOf(textObject, build.geometry);
  const std::string& text = gui::readText(textObject, "Text", build.textScratch);
  // A stored Text is a counted write: while the generations stand still it is the text the
  // entry was last found current with, and needs no comparing.
  const bool stored = &text != &build.textScratch && textObject.classDescriptor()->writesCounted;
  const uint64_t tree = treeGeneration();
  const uint64_t values = valueGeneration();
  auto [at, fresh] = build.keptLayouts.try_emplace(&textObject);
  KeptTextLayout& kept = at->second;
  const bool current =
      !fresh && sameParams(kept.params, params) &&
      ((stored && kept.treeGeneration == tree && kept.valueGeneration == values) ||
       kept.text == text);
  if (!current) {
    kept.layout = build.text.layout(text, params);
    kept.number = ++build.textLayouts;
    kept.params = params;
    kept.text.assign(text);
  }
  kept.treeGeneration = tree;
  kept.valueGeneration = values;
  kept.usedIn = build.builds;
  return kept;
}

TextLayout textLayoutFor(const Instance& textObject) {
  GuiGeometry geometry(false);
  return textLayoutFor(textObject, geometry);
}

namespace {

// Texts longer than measureText keeps, and how many of them are kept here at most.
constexpr std::size_t longTextBytes = 1024;
constexpr std::size_t keptLongTexts = 64;

}  // namespace

TextMeasure textMeasureFor(const Instance& textObject) {
  // The measures of each object read while the GUI is unchanged: everything they depend on
  // is a stored value or name of a class that counts writes, the tree or the window size.
  // Any change forgets them all.
  static AddressMap<TextMeasure> known;
  static uint64_t knownTree = 0;
  static uint64_t knownValues = 0;
  static Vector2 knownViewport;
  const Vector2 view = guiViewportSize();
  if (knownTree != treeGeneration() || knownValues != valueGeneration() || knownViewport != view) {
    known.clear();
    knownTree = treeGeneration();
    knownValues = valueGeneration();
    knownViewport = view;
  } else if (const TextMeasure* measure = known.find(&textObject)) {
    return *measure;
  }
  // Kept for every read: a geometry that remembers nothing, and room for a computed Text.
  static GuiGeometry geometry(false);
  static std::string scratch;
  geometry.reset();  // reads the viewport size of now
  const TextLayoutParams params = paramsOf(textObject, geometry);
  const std::string& text = gui::readText(textObject, "Text", scratch);
  TextMeasure measure;
  if (text.size() <= longTextBytes) {
    measure = measureText(text, params);
  } else {
    // measureText keeps no long text, and any write to the GUI forgets what is known above:
    // the last measures of each long text stay until its text or parameters change, so a
    // script reading them every frame of an animated GUI lays it out once.
    struct Kept {
      TextLayoutParams params;
      std::string text;
      TextMeasure measure;
    };
    static std::unordered_map<const Instance*, Kept> longTexts;
    if (longTexts.size() >= keptLongTexts && !longTexts.contains(&textObject)) longTexts.clear();
    auto [at, fresh] = longTexts.try_emplace(&textObject);
    Kept& kept = at->second;
    if (fresh || !sameParams(kept.params, params) || kept.text != text) {
      kept.measure = measureText(text, params);
      kept.params = params;
      kept.text.assign(text);
    }
    measure = kept.measure;
  }
  *known.tryEmplace(&textObject).first = measure;
  return measure;
}

}  // namespace vorn
