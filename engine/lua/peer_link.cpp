/*
 * Defines the process-wide peer pointer, initially null, and PeerLink's out-of-line destructor.
 */
#include "lua/peer_link.h"

namespace vorn::lua {

PeerLink* activePeer = nullptr;

PeerLink::~PeerLink() = default;

}  // namespace vorn::lua
