// The fake filters' classes, shared by the filter tests and the engine's effect scan tests.
// Each kind answers the graph in one chosen way; a CLSID names a kind and an index, so a test
// can register many filters of one kind under names of its own.
//
// Thread: any thread; a filter is called as the graph calls it, and the two counts are atomics.
#pragma once

#include "win/types.h"

namespace fakefilters {

enum Kind : unsigned {
    kPass = 1, // 16-bit PCM and float in and out
    kFloatOnly = 2, // only the float format block (any subtype)
    kFloatSubtypeOnly = 3, // only float under the IEEE-float subtype
    kTwoInputs = 4, // two inputs that take test audio; the first cannot be connected
    kConnectError = 5, // takes test audio but refuses the connection with kConnectFailure
    kExcluded = 6, // answers the exclusion interface
    kNoOutput = 7, // an input pin only
    kCrash = 8, // dies of SIGSEGV when it is created
    kHang = 9, // when created, writes its process's id to the file kHangPidFileVariable names and never returns
};

inline constexpr const char* kHangPidFileVariable = "FAKE_FILTER_HANG_PID_FILE";

inline constexpr HRESULT kConnectFailure = static_cast<HRESULT>(0x8004DE01);
inline constexpr HRESULT kFirstPinFailure = static_cast<HRESULT>(0x8004DE02);

inline CLSID Clsid(Kind kind, unsigned index = 0)
{
    return CLSID{0x7E570000u | (static_cast<unsigned>(kind) << 8) | (index & 0xFF),
                 0xFA4E,
                 0x4F11,
                 {0x9C, 0x3A, 0x51, 0x2B, 0x7D, 0x10, 0x6E, 0x42}};
}

// Exported by the fake filter library: filters made and filters still alive.
using CountFn = long (*)();
inline constexpr const char* kCreatedSymbol = "FakeFiltersCreated";
inline constexpr const char* kAliveSymbol = "FakeFiltersAlive";

} // namespace fakefilters
