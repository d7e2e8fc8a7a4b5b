/*
 * Holds an atomic counter that starts at zero, and gives scoped access to the floats of a
 * SAFEARRAY, which the destructor unlocks only if the constructor locked it.
 */
#include "ComSupport.h"

namespace engine {

std::atomic<long>& ModuleLockCount()
{
    static std::atomic<long> count{0};
    return count;
}

FloatArrayAccess::FloatArrayAccess(SAFEARRAY* psa)
{
    if (!psa)
        return;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_R4 || SafeArrayGetDim(psa) != 1) {
        m_status = E_INVALIDARG;
        return;
    }
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lo)) || FAILED(SafeArrayGetUBound(psa, 1, &hi))) {
        m_status = E_INVALIDARG;
        return;
    }
    void* data = nullptr;
    const HRESULT hr = SafeArrayAccessData(psa, &data);
    if (FAILED(hr)) {
        m_status = hr;
        return;
    }
    m_psa = psa;
    m_data = static_cast<float*>(data);
    // Widening to 64 bits first keeps extreme bounds from overflowing: 0 to 3 gives 4, and 0 to
    // -1, an empty array, gives 0.
    m_count = hi >= lo ? static_cast<std::size_t>(static_cast<std::int64_t>(hi) - lo + 1) : 0;
    m_status = S_OK;
}

FloatArrayAccess::~FloatArrayAccess()
{
    if (m_psa)
        SafeArrayUnaccessData(m_psa);
}

} // namespace engine
