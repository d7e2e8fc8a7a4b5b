// Helpers both halves of local activation share. Internal to platform/com.
#pragma once

#include <sys/types.h>

#include <string>

#include "com/typelib_data.h"
#include "com/unknown.h"
#include "win/scoped.h"

namespace com::local {

// A connection to the socket at path, or an invalid descriptor.
win::ScopedFd ConnectTo(const std::string& path);
// Removes path when it is a socket file of this user (left by a dead server).
void RemoveStaleSocket(const std::string& path);
// The peer runs as this user (SO_PEERCRED).
bool PeerIsUs(int fd);
pid_t PeerPid(int fd);
// The calling thread was initialised apartment-threaded (runtime.cpp).
bool CallerIsApartment();
// A dual interface the process has type information for.
bool IsDual(REFIID iid);
// The announced table of an interface, from any library of the process (libraries.cpp).
const typelib::InterfaceInfo* FindInterfaceAnywhere(REFIID iid);

} // namespace com::local
