// A controlling unknown for aggregation tests, on the stack: it answers IUnknown itself and
// hands every other query to `inner`, the object made with it as the outer.
#pragma once

#include "com/atl/entries.h"
#include "com/atl/object.h"

namespace testsupport {

class BlindOuterImpl : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IUnknown {
public:
    BEGIN_COM_MAP(BlindOuterImpl)
    COM_INTERFACE_ENTRY(IUnknown)
    COM_INTERFACE_ENTRY_AGGREGATE_BLIND(inner)
    END_COM_MAP()
    CComPtr<IUnknown> inner;
};
using BlindOuter = CComObjectStackEx<BlindOuterImpl>;

} // namespace testsupport
