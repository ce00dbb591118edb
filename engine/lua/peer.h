#include "net/peer.h"  // IWYU pragma: export
