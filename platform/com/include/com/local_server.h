// Local servers: classes served by a program of their own, reached over a Unix-domain
// socket. The client half is CoGetClassObject/CoCreateInstance with CLSCTX_LOCAL_SERVER;
// the server half registers class objects and runs the calls of its clients one at a
// time on its main thread.
#pragma once

#include <cstdint>
#include <string>

#include "com/unknown.h"

// The answers of local activation that the platform's error table does not have yet.
#ifndef RPC_E_TIMEOUT
#define RPC_E_TIMEOUT _HRESULT_TYPEDEF_(0x8001011FL) // a call's deadline passed; the server was stopped
#endif
#ifndef RPC_E_CALL_REJECTED
#define RPC_E_CALL_REJECTED _HRESULT_TYPEDEF_(0x80010001L) // the server is still busy with this thread's call
#endif
#ifndef CO_E_SERVER_STOPPING
#define CO_E_SERVER_STOPPING _HRESULT_TYPEDEF_(0x80080008L) // the server's class objects are suspended
#endif

enum REGCLS : DWORD {
    REGCLS_SINGLEUSE = 0,
    REGCLS_MULTIPLEUSE = 1,
    REGCLS_MULTI_SEPARATE = 2,
    REGCLS_SUSPENDED = 4,
    REGCLS_SURROGATE = 8,
};

// Server side. Only CLSCTX_LOCAL_SERVER registrations are served; a suspended class
// object answers its clients CO_E_SERVER_STOPPING.
HRESULT CoRegisterClassObject(REFCLSID rclsid, IUnknown* pUnk, DWORD dwClsContext, DWORD flags, LPDWORD lpdwRegister);
HRESULT CoRevokeClassObject(DWORD dwRegister);
HRESULT CoSuspendClassObjects();
HRESULT CoResumeClassObjects();
// The server process's count of objects and locks. The release that brings it to zero
// suspends the class objects.
ULONG CoAddRefServerProcess();
ULONG CoReleaseServerProcess();

namespace com {

// Every call into a local server waits at most this long (default 20 s); then the server
// is killed and the call answers RPC_E_TIMEOUT. The same bound holds for a started
// server to begin listening. Process-wide.
void SetLocalServerCallTimeout(DWORD milliseconds);
DWORD LocalServerCallTimeout();

// While a call into a local server waits, a thread initialised apartment-threaded runs
// pump at least every few milliseconds, so its windows keep answering (the window layer
// installs its dispatch of posted and sent messages and timers). A message handled there
// may call other servers; a call to the server that is still busy with this thread's
// call answers RPC_E_CALL_REJECTED, since that server runs its calls one at a time.
// Releases are always sent. nullptr removes the pump.
void SetLocalServerCallPump(void (*pump)());

// The process behind a proxy of a local server's object; E_INVALIDARG for anything else.
HRESULT LocalServerProcessId(IUnknown* proxy, DWORD* pid);

// The socket a server of this AppID listens on for clients of this registry: in the
// per-user gate folder, named from the AppID and the registry folders, so clients with
// another VORNWERK_REGISTRY_DIR reach another server. Empty when the gate folder is
// unusable.
std::string LocalServerSocketPath(const char16_t* appId);

// Serves the registered class objects on the socket of appId until the server process
// count falls to zero after a client's activity (or every client has gone without
// leaving any object), then stops accepting. Runs on the calling (main) thread; the
// caller revokes its class objects afterwards. False when the socket cannot be set up.
// idle, when given, is asked on this thread when a stop is requested: a client may have
// made an object after the request was sent, and the server then serves on (with its
// class objects resumed).
bool ServeLocalServer(const char16_t* appId, bool (*idle)(void* context) = nullptr, void* context = nullptr);
// Asks ServeLocalServer to end, from any thread (the module's monitor thread).
void StopLocalServer();

} // namespace com
