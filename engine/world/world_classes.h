// Registration of the world classes (parts, models, characters, effects, constraints).
#pragma once

namespace vorn {

/// Registers the world classes: parts, models, characters, effects, constraints, in order.
void registerWorldClasses();
/// PVInstance, BasePart and the part classes.
void registerParts();
/// Model, WorldRoot, Workspace, Camera and Terrain.
void registerModels();
/// Humanoid and the character classes.
void registerCharacters();
/// Lights, attachments, joints and particle effects.
void registerEffects();
/// Constraints and body movers.
void registerConstraints();

}  // namespace vorn
