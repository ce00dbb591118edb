// Contacts of hulls and cylinders resting on the faces of boxes.
#pragma once

#include <memory>

class btCollisionAlgorithmCreateFunc;
class btCollisionDispatcher;

namespace vorn::physics {

/// Makes the dispatcher give hull-box and cylinder-box pairs a full manifold where the shape
/// rests on a box face (every corner of its face, both ends of its line); the answer must
/// outlive the dispatcher's use of it.
std::unique_ptr<btCollisionAlgorithmCreateFunc> registerFaceContacts(btCollisionDispatcher& dispatcher);

}  // namespace vorn::physics
