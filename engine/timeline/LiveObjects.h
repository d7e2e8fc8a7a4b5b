// The process-wide table of live objects that client data blocks name. A block that goes into
// session files never holds an address: it holds an opaque 64-bit token, which this table
// resolves under its lock into a counted reference. A token that was revoked, or that comes
// from another process's session, names nothing and is skipped by every reader. The table is a
// win::IdTable: tokens are issued once, from a random start, and never reused.
//
// Thread: any thread.
#pragma once

#include <cstdint>

#include "ComSupport.h"

namespace engine {

// Keeps a reference on the object until the token is revoked. Answers 0 only for a null object
// or one without IUnknown (and, after 2^63 tokens, once they are spent). Each call gives a new
// token, also for an object already registered.
std::uint64_t RegisterLiveObject(IUnknown* object);
// False for a token that names nothing.
bool RevokeLiveObject(std::uint64_t token);
// The object behind a token as Q, with a reference; empty for an unknown token.
CComPtr<IUnknown> ResolveLiveObject(std::uint64_t token);

template <class Q> CComPtr<Q> ResolveLiveObjectAs(std::uint64_t token)
{
    return CComQIPtr<Q>(ResolveLiveObject(token).p);
}

// Layout of one entry of a GUID_TransformChain block: 24 bytes, offsets 0-15 the client's own
// (the engine does not read them), offset 16 the transform's token, unsigned 64-bit little-endian.
inline constexpr std::size_t kTransformChainEntrySize = 24;
inline constexpr std::size_t kTransformChainTokenOffset = 16;
// GUID_TimelineSolo: 8 bytes, the soloed track's token, unsigned 64-bit little-endian; 0 = none.
inline constexpr std::size_t kSoloBlockSize = 8;

} // namespace engine
