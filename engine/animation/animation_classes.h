// The animation classes (Animator, AnimationController, AnimationTrack, the keyframe data
// classes and KeyframeSequenceProvider) and the registry of registered keyframe sequences.
#pragma once

#include <map>
#include <memory>
#include <string>

struct lua_State;

namespace vorn {

class Instance;

/// Defines the nine animation classes; run once by the class list, after the services.
void registerAnimation();

/// Registered sequences by id ("active://" and a number): each entry the copy made at
/// registration, or null when the sequence was not Archivable. Entries are only added.
std::map<std::string, std::shared_ptr<Instance>>& keyframeSequenceRegistry();

/// Body of AddKeyframe, AddMarker, AddPose and AddSubPose: parents argument 2, which must
/// be a `className`, to argument 1.
int addChildOfClass(lua_State* L, const char* className);

/// AnimationController:LoadAnimation and Humanoid:LoadAnimation: the receiver's child of
/// class Animator (made when missing), then loadAnimation with it.
int loadAnimationWithChildAnimator(lua_State* L);

}  // namespace vorn
