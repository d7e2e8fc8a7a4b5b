// The frames a local server and its clients exchange. Each frame is a 32-bit
// little-endian payload length followed by the payload; every count and length in a
// payload is checked against the bytes that are there before anything is built from it.
// Interfaces travel as the remote object's id and an IID, never as pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "com/automation.h"
#include "com/local_server.h"

namespace com::wire {

inline constexpr std::uint32_t kMaxFrame = 1u << 20;
inline constexpr std::size_t kMaxArgs = 32;
inline constexpr std::size_t kMaxNames = 32;
inline constexpr std::size_t kMaxMethods = 1024;

enum class Op : std::uint8_t {
    GetClassObject = 1, // clsid -> hr, id
    QueryInterface = 2, // id, iid -> hr
    Release = 3, // id; no reply
    CreateInstance = 4, // factory id, iid -> hr, id
    LockServer = 5, // factory id, lock -> hr
    Invoke = 6, // id, iid, dispid, flags, args, named ids, want result -> hr, result, by-reference values
    GetIDsOfNames = 7, // id, iid, names -> hr, ids
    GetTypeInfoCount = 8, // id, iid -> hr, count
    DescribeInterface = 9, // iid -> hr, the dual interface's methods
};

// A value as it crosses: VT_EMPTY, VT_I4, VT_BSTR, or VT_BYREF with VT_I4 or VT_BSTR
// (the referenced value travels). A null BSTR stays null.
struct Value {
    VARTYPE vt = VT_EMPTY;
    std::int32_t i4 = 0;
    bool nullString = false;
    std::u16string text;
};

// What a proxy needs of a dual interface's method to make its vtable call an Invoke.
struct ParamShape {
    VARTYPE vt = VT_EMPTY;
    std::uint8_t indirection = 0;
    std::uint16_t flags = 0; // PARAMFLAG_*
};
struct MethodShape {
    std::int16_t slot = 0; // counting IUnknown's three
    std::int32_t dispid = 0;
    std::uint16_t invokeKind = 0;
    std::vector<ParamShape> params;
};

struct Request {
    Op op{};
    std::uint64_t id = 0;
    GUID guid{}; // clsid or iid
    std::int32_t dispid = 0;
    std::uint16_t flags = 0;
    std::vector<Value> args; // in DISPPARAMS order: the last argument first
    std::vector<std::int32_t> named;
    bool wantResult = false;
    bool lock = false;
    std::vector<std::u16string> names;
};

struct Reply {
    HRESULT hr = S_OK;
    std::uint64_t id = 0;
    std::uint32_t count = 0;
    Value result;
    std::vector<Value> refs; // the by-reference arguments' values, in argument order
    std::vector<std::int32_t> ids;
    std::vector<MethodShape> methods;
};

bool IsWireType(VARTYPE vt) noexcept;

// Payloads without the length prefix.
std::vector<std::uint8_t> EncodeRequest(const Request& r);
std::vector<std::uint8_t> EncodeReply(Op op, const Reply& r);
// False for a payload that is short, too long, or carries an unknown operation or type,
// or a count above its limit.
[[nodiscard]] bool DecodeRequest(const std::uint8_t* data, std::size_t size, Request& out);
[[nodiscard]] bool DecodeReply(Op op, const std::uint8_t* data, std::size_t size, Reply& out);

// A value from a VARIANT (false for a type that does not cross) and into one (a BSTR is
// allocated; by-reference values are not made here).
[[nodiscard]] bool FromVariant(const VARIANT& v, Value& out);
HRESULT ToVariant(const Value& v, VARIANT& out);
BSTR ToBstr(const Value& v);

// Whole frames over a socket. Read waits until the deadline (milliseconds on the
// monotonic clock, -1 for none): S_OK, RPC_E_TIMEOUT, or RPC_E_DISCONNECTED for a closed
// or failed connection and for a length above kMaxFrame (the stream cannot be trusted).
HRESULT WriteFrame(int fd, const std::vector<std::uint8_t>& payload);
// watchFd, when not -1, ends the wait with RPC_E_DISCONNECTED once it is readable (a
// process descriptor of the peer: its end, even while another process holds the socket).
// pump, when given, runs at least every kPumpSliceMs while the wait lasts (a caller's
// window messages).
inline constexpr int kPumpSliceMs = 10;
HRESULT ReadFrame(int fd, std::vector<std::uint8_t>& payload, std::int64_t deadlineMs, int watchFd = -1,
                  void (*pump)() = nullptr);
std::int64_t NowMs();

} // namespace com::wire
