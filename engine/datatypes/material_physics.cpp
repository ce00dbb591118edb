/*
 * Gives the density, friction and elasticity of a material from a constant table. The row lookup
 * compares names one after another and returns a pointer into static storage; the property lookup
 * starts from defaults and overwrites what a row provides.
 */
#include "datatypes/material_physics.h"

#include <array>

#include "enums/enum_registry.h"

namespace vorn {

namespace {

// The array size must match the number of rows: with fewer rows, the leftover elements would be
// value-initialised, with an empty name and zero numbers.
constexpr std::array<MaterialPhysicsRow, 22> kRows{{
    {"Plastic", 0.7f, 0.3f, 0.5f},
    {"SmoothPlastic", 0.7f, 0.2f, 0.5f},
    {"Neon", 0.7f, 0.3f, 0.2f},
    {"Wood", 0.35f, 0.48f, 0.2f},
    {"WoodPlanks", 0.35f, 0.35f, 0.2f},
    {"Marble", 2.56f, 0.2f, 0.17f},
    {"Slate", 2.69f, 0.4f, 0.2f},
    {"Concrete", 2.4f, 0.7f, 0.2f},
    {"Granite", 2.69f, 0.4f, 0.2f},
    {"Brick", 1.92f, 0.8f, 0.15f},
    {"Pebble", 2.4f, 0.4f, 0.17f},
    {"Cobblestone", 2.69f, 0.5f, 0.17f},
    {"CorrodedMetal", 7.85f, 0.7f, 0.2f},
    {"DiamondPlate", 7.85f, 0.35f, 0.25f},
    {"Foil", 2.7f, 0.4f, 0.25f},
    {"Metal", 7.85f, 0.4f, 0.25f},
    {"Grass", 0.9f, 0.4f, 0.1f},
    {"Sand", 1.6f, 0.5f, 0.05f},
    {"Fabric", 0.7f, 0.35f, 0.05f},
    {"Ice", 0.919f, 0.02f, 0.15f},
    {"Glass", 2.4f, 0.25f, 0.2f},
    {"ForceField", 2.4f, 0.25f, 0.2f},
}};

}  // namespace

const MaterialPhysicsRow* materialPhysicsRow(std::string_view name) noexcept {
  for (const MaterialPhysicsRow& row : kRows) {
    if (row.material == name) return &row;
  }
  return nullptr;
}

PhysicalProperties materialPhysicalProperties(const EnumItemDesc* item) noexcept {
  PhysicalProperties p;
  if (!item) return p;
  // Only three fields are replaced; the weights keep their defaults.
  if (const MaterialPhysicsRow* row = materialPhysicsRow(item->name)) {
    p.density = row->density;
    p.friction = row->friction;
    p.elasticity = row->elasticity;
  }
  return p;
}

}  // namespace vorn
