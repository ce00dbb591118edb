#include "render/part_gather.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include "object/class_registry.h"
#include "object/instance.h"
#include "world/base_part.h"
#include "physics/shapes.h"

namespace vorn::render {

namespace {

bool finite(const CFrame& f) noexcept {
  const float values[] = {f.x,   f.y,   f.z,   f.r00, f.r01, f.r02,
                          f.r10, f.r11, f.r12, f.r20, f.r21, f.r22};
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Orthonormal rows with a positive determinant: the transpose inverts the rotation, and the
// winding the rasteriser culls by is the mesh's own.
bool properRotation(const CFrame& f) noexcept {
  const Vector3 r0{f.r00, f.r01, f.r02};
  const Vector3 r1{f.r10, f.r11, f.r12};
  const Vector3 r2{f.r20, f.r21, f.r22};
  constexpr float kTolerance = 1e-5f;
  auto near = [](float value, float target) { return std::fabs(value - target) <= kTolerance; };
  return near(r0.dot(r0), 1) && near(r1.dot(r1), 1) && near(r2.dot(r2), 1) &&
         near(r0.dot(r1), 0) && near(r0.dot(r2), 0) && near(r1.dot(r2), 0) &&
         r0.cross(r1).dot(r2) > 0.0f;
}

}  // namespace

int32_t partShapeIndex(const BasePart& part) {
  const std::string name = physics::shapeName(part);
  if (name == "Wedge") return WedgeShape;
  if (name == "CornerWedge") return CornerWedgeShape;
  if (name == "Ball") return BallShape;
  if (name == "Cylinder") return CylinderShape;
  return BlockShape;
}

WorldBox recordBounds(const PartInstance& r) noexcept {
  // The unit meshes lie within +-0.5: the half size, turned into world axes.
  const float hx = r.size[0] * 0.5f;
  const float hy = r.size[1] * 0.5f;
  const float hz = r.size[2] * 0.5f;
  auto reach = [&](const float (&row)[4]) {
    return std::fabs(row[0]) * hx + std::fabs(row[1]) * hy + std::fabs(row[2]) * hz;
  };
  return {{r.row0[3], r.row1[3], r.row2[3]}, {reach(r.row0), reach(r.row1), reach(r.row2)}};
}

ViewVolume::ViewVolume(const CameraBlock& camera) noexcept {
  const auto& m = camera.viewProjection;
  // Clip space keeps -w <= x <= w and -w <= y <= w; with depth clamped, w >= 0 stands for
  // the near plane.
  const float signs[5] = {1, -1, 1, -1, 0};
  const int rows[5] = {0, 0, 1, 1, 0};
  for (int i = 0; i < 5; ++i) {
    std::array<float, 4> plane{};
    for (int k = 0; k < 4; ++k) plane[k] = m[3][k] + signs[i] * m[rows[i]][k];
    const float length = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    // A plane without a direction keeps all or nothing; a broken camera (NaN) culls nothing.
    if (!(length > 0.0f) || !std::isfinite(length) || !std::isfinite(plane[3])) continue;
    for (float& v : plane) v /= length;
    planes_[static_cast<std::size_t>(count_++)] = plane;
  }
}

namespace {

// The signed distance of the box's centre from the plane, and how far the box reaches
// towards it.
struct PlaneSpan {
  float centre;
  float reach;
};

PlaneSpan spanOf(const std::array<float, 4>& p, const WorldBox& box) noexcept {
  return {p[0] * box.centre.x + p[1] * box.centre.y + p[2] * box.centre.z + p[3],
          std::fabs(p[0]) * box.half.x + std::fabs(p[1]) * box.half.y + std::fabs(p[2]) * box.half.z};
}

}  // namespace

bool ViewVolume::excludes(const WorldBox& box) const noexcept {
  for (int i = 0; i < count_; ++i) {
    const auto [centre, reach] = spanOf(planes_[static_cast<std::size_t>(i)], box);
    // Rounding in these sums is far below the margin; NaN compares false and keeps the box.
    const float margin = 1e-3f + 1e-5f * (std::fabs(centre) + reach);
    if (centre + reach < -margin) return true;
  }
  return false;
}

bool ViewVolume::contains(const WorldBox& box) const noexcept {
  for (int i = 0; i < count_; ++i) {
    const auto [centre, reach] = spanOf(planes_[static_cast<std::size_t>(i)], box);
    if (!(centre - reach > 0.0f)) return false;
  }
  return true;
}

PartInstance partInstance(const BasePart& part, int32_t shape) {
  const CFrame& f = part.cframe;
  float x = part.size.x;
  float y = part.size.y;
  float z = part.size.z;
  if (shape == BallShape) {
    x = y = z = std::min({x, y, z});
  } else if (shape == CylinderShape) {
    y = z = std::min(y, z);  // the axis is X
  }
  constexpr float kThinnest = 0.001f;
  // Written so that a NaN side becomes the thinnest rather than reaching the GPU.
  x = x > kThinnest ? x : kThinnest;
  y = y > kThinnest ? y : kThinnest;
  z = z > kThinnest ? z : kThinnest;
  const Color3& c = part.color;
  return {{f.r00, f.r01, f.r02, f.x},
          {f.r10, f.r11, f.r12, f.y},
          {f.r20, f.r21, f.r22, f.z},
          {x, y, z, properRotation(f) ? 1.0f : 0.0f},
          {c.r, c.g, c.b, 1.0f - part.transparency}};
}

FrameParts::ClassRole FrameParts::roleOf(const ClassDescriptor* cls) {
  for (const auto& [known, role] : roles_) {
    if (known == cls) return role;
  }
  ClassRole role = ClassRole::Other;
  if (isA(cls, "Terrain")) {
    role = ClassRole::Terrain;
  } else if (isA(cls, "BasePart")) {
    role = ClassRole::Part;
  }
  roles_.emplace_back(cls, role);
  return role;
}

namespace {

bool finiteBox(const WorldBox& b) noexcept {
  return std::isfinite(b.centre.x) && std::isfinite(b.centre.y) && std::isfinite(b.centre.z) &&
         std::isfinite(b.half.x) && std::isfinite(b.half.y) && std::isfinite(b.half.z);
}

// Parts that stay put, taken in walk order: parts of one model are mostly near each other,
// so a cell's box stays small without sorting anything, and a walk costs no more than it did.
// Cells are grouped the same way, so a view away from everything tests a few boxes.
constexpr uint32_t kCellParts = 32;
constexpr uint32_t kGroupCells = 32;

WorldBox merged(const WorldBox& a, const WorldBox& b) noexcept {
  const Vector3 lo{std::min(a.centre.x - a.half.x, b.centre.x - b.half.x),
                   std::min(a.centre.y - a.half.y, b.centre.y - b.half.y),
                   std::min(a.centre.z - a.half.z, b.centre.z - b.half.z)};
  const Vector3 hi{std::max(a.centre.x + a.half.x, b.centre.x + b.half.x),
                   std::max(a.centre.y + a.half.y, b.centre.y + b.half.y),
                   std::max(a.centre.z + a.half.z, b.centre.z + b.half.z)};
  return {{(lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f},
          {(hi.x - lo.x) * 0.5f, (hi.y - lo.y) * 0.5f, (hi.z - lo.z) * 0.5f}};
}

}  // namespace

void FrameParts::refresh(uint32_t slot, bool reshape) {
  Entry& entry = entries_[slot];
  const BasePart& part = *entry.part;
  entry.moves = !part.anchored;
  // The shape changes only through properties, which report themselves.
  if (reshape) entry.shape = partShapeIndex(part);
  // NaN Transparency is not below 1; a non-finite frame would break the far-to-near sort.
  if (!(part.transparency < 1.0f) || !finite(part.cframe)) {
    entry.pass = Pass::Hidden;
    return;
  }
  entry.pass = part.transparency > 0.0f ? Pass::Transparent : Pass::Opaque;
  PartInstance& record = records_[slot];
  record = partInstance(part, entry.shape);
  entry.box = recordBounds(record);
  entry.boundless = !finiteBox(entry.box);
}

void FrameParts::walk(const Instance& root) {
  entries_.clear();
  records_.clear();
  free_.clear();
  stack_.clear();
  stack_.emplace_back(&root, 0);
  while (!stack_.empty()) {
    auto& [node, next] = stack_.back();
    const auto& children = node->children();
    if (next >= children.size()) {
      stack_.pop_back();
      continue;
    }
    const Instance& child = *children[next++];
    if (roleOf(child.classDescriptor()) == ClassRole::Part) {
      // The class says part; the object must be one too before its members are read.
      if (const BasePart* part = detail::asOwner<BasePart>(child)) {
        entries_.emplace_back().part = const_cast<BasePart*>(part);
        records_.emplace_back();
        refresh(static_cast<uint32_t>(entries_.size() - 1), true);
      }
    }
    stack_.emplace_back(&child, 0);  // invalidates node and next
  }
}

void FrameParts::buildCells() {
  cells_.clear();
  cellMembers_.clear();
  loose_.clear();
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    Entry& e = entries_[i];
    // A hidden part that stays put is in neither: only a reported change can show it.
    e.loose = e.moves || e.boundless;
    if (e.loose) {
      loose_.push_back(i);
      continue;
    }
    if (e.pass == Pass::Hidden) continue;
    if (cells_.empty() || cells_.back().count == kCellParts) {
      cells_.push_back({e.box, static_cast<uint32_t>(cellMembers_.size()), 0});
    } else {
      cells_.back().box = merged(cells_.back().box, e.box);
    }
    cellMembers_.push_back(i);
    ++cells_.back().count;
  }
  groups_.clear();
  for (uint32_t c = 0; c < cells_.size(); ++c) {
    if (groups_.empty() || groups_.back().count == kGroupCells) {
      groups_.push_back({cells_[c].box, c, 0});
    } else {
      groups_.back().box = merged(groups_.back().box, cells_[c].box);
    }
    ++groups_.back().count;
  }
}

void FrameParts::makeLoose(uint32_t slot) {
  Entry& e = entries_[slot];
  if (e.loose) return;
  e.loose = true;  // its cell no longer answers for it
  loose_.push_back(slot);
}

void FrameParts::index() {
  if (indexed_) return;
  slotOf_.clear();
  slotOf_.reserve(entries_.size());
  for (uint32_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].part) slotOf_.emplace(entries_[i].part, i);
  }
  indexed_ = true;
}

void FrameParts::place(BasePart& part) {
  const auto [found, fresh] = slotOf_.try_emplace(&part, 0);
  if (fresh) {
    if (free_.empty()) {
      found->second = static_cast<uint32_t>(entries_.size());
      entries_.emplace_back();
      records_.emplace_back();
    } else {
      found->second = free_.back();
      free_.pop_back();
    }
  }
  const uint32_t slot = found->second;
  Entry& e = entries_[slot];
  e.part = &part;
  refresh(slot, true);
  makeLoose(slot);
}

void FrameParts::vacate(const Instance* instance) {
  const auto found = slotOf_.find(instance);
  if (found == slotOf_.end()) return;
  const uint32_t slot = found->second;
  slotOf_.erase(found);
  makeLoose(slot);  // its cell no longer answers for it
  Entry& e = entries_[slot];
  e.part = nullptr;
  e.pass = Pass::Hidden;
  e.moves = false;
  free_.push_back(slot);
}

bool FrameParts::takeUpMoves() {
  const TreeMoveLog& log = treeMoveLog();
  if (movesSeen_ == log.count) return true;
  // The latest event of an instance tells where it is: one that was placed last is alive
  // and in a watched tree now, whatever happened to it (or to whatever had its address)
  // before. Earlier events of it are passed over unread.
  moves_.clear();
  for (uint64_t n = movesSeen_; n < log.count; ++n) {
    const TreeMoveLog::Event& event = log.at(n);
    moves_.push_back({event.instance, n, event.kind});
  }
  movesSeen_ = log.count;
  std::sort(moves_.begin(), moves_.end(), [](const Move& a, const Move& b) {
    return a.instance != b.instance ? std::less<>()(a.instance, b.instance) : a.index < b.index;
  });
  index();
  for (std::size_t k = 0; k < moves_.size(); ++k) {
    const Move& move = moves_[k];
    if (k + 1 < moves_.size() && moves_[k + 1].instance == move.instance) continue;
    if (move.instance == walked_) {
      if (move.kind == TreeMoveLog::Kind::Ended) return false;  // another one at its address
      continue;
    }
    if (move.kind != TreeMoveLog::Kind::Placed) {
      vacate(move.instance);
      continue;
    }
    const Instance& node = *move.instance;
    if (roleOf(node.classDescriptor()) != ClassRole::Part) continue;
    const BasePart* part = detail::asOwner<BasePart>(node);
    if (!part) continue;
    if (node.isDescendantOf(walked_)) {
      place(const_cast<BasePart&>(*part));
    } else {
      vacate(move.instance);  // into another watched tree
    }
  }
  return true;
}

void FrameParts::takeUpChanges() {
  const PartChangeLog& log = partChangeLog();
  if (changesSeen_ == log.count) return;
  index();
  for (uint64_t n = changesSeen_; n < log.count; ++n) {
    // The tree's moves are taken up, so a part found here is alive and in the Workspace.
    const auto found = slotOf_.find(log.at(n));
    if (found == slotOf_.end()) continue;
    refresh(found->second, true);
    makeLoose(found->second);
  }
  changesSeen_ = log.count;
}

void FrameParts::cull(const ViewVolume& view) {
  visible_.assign((entries_.size() + 63) / 64, 0);
  auto show = [this](uint32_t i) { visible_[i >> 6] |= uint64_t{1} << (i & 63); };
  for (const Cell& group : groups_) {
    if (view.excludes(group.box)) continue;
    const bool wholeGroup = view.contains(group.box);
    for (uint32_t c = group.first; c < group.first + group.count; ++c) {
      const Cell& cell = cells_[c];
      if (!wholeGroup && view.excludes(cell.box)) continue;
      const bool whole = wholeGroup || view.contains(cell.box);
      const uint32_t* member = cellMembers_.data() + cell.first;
      for (uint32_t k = 0; k < cell.count; ++k) {
        const uint32_t i = member[k];
        const Entry& e = entries_[i];
        if (e.loose) continue;
        if (whole || !view.excludes(e.box)) show(i);
      }
    }
  }
  for (uint32_t i : loose_) {
    Entry& e = entries_[i];
    if (e.moves) refresh(i, false);
    if (e.pass == Pass::Hidden) continue;
    if (e.boundless || !view.excludes(e.box)) show(i);
  }
}

void FrameParts::collect(const Instance* workspace, const Vector3& cameraPosition,
                         const ViewVolume& view) {
  const PartChangeLog& log = partChangeLog();
  const TreeMoveLog& moves = treeMoveLog();
  // Another Workspace, or more changes than a log keeps: walk again. Otherwise the parts
  // are those of the last walk, with the moves and changes since.
  bool walk = workspace != walked_ || moves.count - movesSeen_ > TreeMoveLog::ringSize ||
              log.count - changesSeen_ > PartChangeLog::ringSize;
  if (!walk && workspace) walk = !takeUpMoves();
  if (walk) {
    entries_.clear();
    records_.clear();
    free_.clear();
    // Watched before the walk: every later move into, out of or inside it is logged.
    if (workspace) watchTree(*workspace);
    if (workspace) this->walk(*workspace);
    buildCells();
    walked_ = workspace;
    movesSeen_ = moves.count;
    changesSeen_ = log.count;
    indexed_ = false;
    ++walks_;
  } else {
    takeUpChanges();
    // Parts that arrived or changed since the walk are tested one by one; once they are many,
    // put them in cells again.
    if (loose_.size() > 1024 && loose_.size() * 4 > entries_.size()) buildCells();
  }
  cull(view);

  for (auto& list : opaqueSlots_) list.clear();
  transparentSlots_.clear();
  for (std::size_t word = 0; word < visible_.size(); ++word) {
    for (uint64_t bits = visible_[word]; bits != 0; bits &= bits - 1) {
      const auto i = static_cast<uint32_t>(word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits)));
      const Entry& e = entries_[i];
      if (e.pass == Pass::Opaque) {
        opaqueSlots_[static_cast<std::size_t>(e.shape)].push_back(i);
      } else {
        transparentSlots_.push_back(i);
      }
    }
  }

  // Distances from the records' positions, which are the parts' CFrame positions.
  auto distanceOf = [&](uint32_t i) {
    const PartInstance& r = records_[i];
    const float dx = r.row0[3] - cameraPosition.x;
    const float dy = r.row1[3] - cameraPosition.y;
    const float dz = r.row2[3] - cameraPosition.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  };
  std::sort(transparentSlots_.begin(), transparentSlots_.end(),
            [&](uint32_t a, uint32_t b) { return distanceOf(a) > distanceOf(b); });

  order_.clear();
  for (int32_t s = 0; s < partShapeCount; ++s) {
    const auto& list = opaqueSlots_[static_cast<std::size_t>(s)];
    shapeCounts_[static_cast<std::size_t>(s)] = static_cast<uint32_t>(list.size());
    order_.insert(order_.end(), list.begin(), list.end());
  }
  transparentShapes_.clear();
  for (uint32_t i : transparentSlots_) {
    order_.push_back(i);
    transparentShapes_.push_back(entries_[i].shape);
  }
  instances_.clear();
  for (uint32_t i : order_) instances_.push_back(records_[i]);
}

}  // namespace vorn::render
