// Shared fixtures of the timeline tests: COM creation, paths as BSTRs, files as bytes.
//
// Thread: any thread; the helpers keep no state.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ComSupport.h"
#include "enginetest/TempDir.h"
#include "TimelineObjects.h"
#include "win/endian.h"
#include "win/strings.h"

namespace testing_timeline {

using Bytes = std::vector<std::uint8_t>;

inline CComBSTR Bstr(const std::string& s) { return CComBSTR(win::Utf8ToUtf16(s).c_str()); }

template <class Q> CComPtr<Q> Make(REFCLSID clsid)
{
    CComPtr<Q> q;
    EXPECT_EQ(engine::CreateTimelineObject(clsid, nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(&q)), S_OK);
    return q;
}

} // namespace testing_timeline
