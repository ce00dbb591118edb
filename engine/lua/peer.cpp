// The process's network peer pointer.
#include "lua/peer.h"

namespace vorn::net {

Peer* activePeer = nullptr;

}  // namespace vorn::net
