#include "AudioArray.h"

#include <cstring>

CAudioArrayAccess::CAudioArrayAccess(SAFEARRAY* array)
{
    if (!array || SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != sizeof(float))
        return;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &vt)) || vt != VT_R4)
        return;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return;
    const long long count = static_cast<long long>(upper) - lower + 1;
    if (count < 0 || count > 0x7FFFFFFF)
        return;
    if (count == 0) {
        m_valid = true;
        return;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)) || !data)
        return;
    m_array = array;
    m_data = static_cast<float*>(data);
    m_count = static_cast<LONG>(count);
    m_valid = true;
}

CAudioArrayAccess::~CAudioArrayAccess()
{
    if (m_data)
        SafeArrayUnaccessData(m_array);
}

SAFEARRAY* CreateAudioArray(LONG count, const float* samples)
{
    if (count < 0)
        return nullptr;
    SAFEARRAY* array = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
    if (!array || count == 0)
        return array;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)) || !data) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    if (samples)
        std::memcpy(data, samples, static_cast<std::size_t>(count) * sizeof(float));
    else
        std::memset(data, 0, static_cast<std::size_t>(count) * sizeof(float));
    SafeArrayUnaccessData(array);
    return array;
}
