// A TCP socket on 127.0.0.1 at a port the system chooses: for the local
// peers a cash desk's tools and tests stand up (bank hosts, terminals).
#pragma once

namespace common {

// Bound, not yet listening; its port in *port. -1 on failure.
int BindLoopbackSocket(int* port);
// A port that was free a moment ago; -1 on failure.
int FreeLoopbackPort();

}  // namespace common
