#include "render/part_gather.h"

#include <algorithm>
#include <cmath>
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

float distance(const Vector3& camera, const CFrame& frame) noexcept {
  const float dx = frame.x - camera.x;
  const float dy = frame.y - camera.y;
  const float dz = frame.z - camera.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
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

bool fartherFromCamera(const Vector3& camera, const TransparentPart& a, const TransparentPart& b) {
  return distance(camera, a.part->cframe) > distance(camera, b.part->cframe);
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

void FrameParts::gather(const Instance& root) {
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
      const BasePart* part = detail::asOwner<BasePart>(child);
      // NaN Transparency is not below 1; a non-finite frame would break the far-to-near sort.
      if (part && part->transparency < 1.0f && finite(part->cframe)) {
        auto* drawn = const_cast<BasePart*>(part);
        const int32_t shape = partShapeIndex(*part);
        if (part->transparency > 0.0f) {
          transparentParts_.push_back({drawn, shape});
        } else {
          opaqueParts_[static_cast<std::size_t>(shape)].push_back(drawn);
        }
      }
    }
    stack_.emplace_back(&child, 0);  // invalidates node and next
  }
}

void FrameParts::collect(const Instance* workspace, const Vector3& cameraPosition) {
  for (auto& list : opaqueParts_) list.clear();
  transparentParts_.clear();
  if (workspace) gather(*workspace);

  std::sort(transparentParts_.begin(), transparentParts_.end(),
            [&cameraPosition](const TransparentPart& a, const TransparentPart& b) {
              return fartherFromCamera(cameraPosition, a, b);
            });

  instances_.clear();
  for (int32_t s = 0; s < partShapeCount; ++s) {
    const auto& list = opaqueParts_[static_cast<std::size_t>(s)];
    shapeCounts_[static_cast<std::size_t>(s)] = static_cast<uint32_t>(list.size());
    for (const BasePart* part : list) instances_.push_back(partInstance(*part, s));
  }
  transparentShapes_.clear();
  for (const TransparentPart& entry : transparentParts_) {
    instances_.push_back(partInstance(*entry.part, entry.shape));
    transparentShapes_.push_back(entry.shape);
  }
}

}  // namespace vorn::render
