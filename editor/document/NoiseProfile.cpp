/*
 * Copies floats into a one-dimensional VT_R4 SAFEARRAY that the object owns, and reads such arrays
 * back into vectors after checking their shape and type.
 */
#include "NoiseProfile.h"

#include <algorithm>
#include <cmath>

void CNoiseProfileArray::Reset()
{
    if (m_pArray)
        SafeArrayDestroy(m_pArray);
    m_pArray = nullptr;
}

bool CNoiseProfileArray::Set(const float* values, LONG count)
{
    if (!values || count != kBins)
        return false;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
    if (!sa)
        return false;
    float* data = nullptr;
    if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data))) || !data) {
        SafeArrayDestroy(sa);
        return false;
    }
    std::copy(values, values + count, data);
    SafeArrayUnaccessData(sa);
    // The old array is destroyed only once the new one is filled, so a failed Set keeps the
    // previous values.
    Reset();
    m_pArray = sa;
    return true;
}

// An empty vector means the array was refused. With 4 expected, bounds 0 to 3 pass, since 3 - 0 +
// 1 = 4.
std::vector<float> CNoiseProfileArray::Values(SAFEARRAY* array, LONG expected)
{
    std::vector<float> out;
    if (!array || expected <= 0 || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != sizeof(float))
        return out;
    VARTYPE vt = VT_EMPTY;
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_R4 || FAILED(SafeArrayGetLBound(array, 1, &lo)) ||
        FAILED(SafeArrayGetUBound(array, 1, &hi)))
        return out;
    // In 64 bits: bounds near the ends of LONG must not wrap into a small count.
    if (static_cast<long long>(hi) - static_cast<long long>(lo) + 1 != expected)
        return out;
    float* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data))) || !data)
        return out;
    out.assign(data, data + expected);
    SafeArrayUnaccessData(array);
    return out;
}
