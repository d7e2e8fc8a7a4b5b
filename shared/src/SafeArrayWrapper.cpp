#include "shared/SafeArrayWrapper.h"

CSafeArrayWrapper::~CSafeArrayWrapper()
{
    if (!m_pArray)
        return;
    // A wrapped array goes back to its owner unlocked, as a detached one does.
    ReleaseAccess();
    if (m_bOwned)
        SafeArrayDestroy(m_pArray);
}

void CSafeArrayWrapper::ReleaseAccess()
{
    if (m_block)
        m_block.reset();
    else if (m_bAccessed)
        SafeArrayUnaccessData(m_pArray);
    m_bAccessed = false;
    m_pData = nullptr;
}

bool CSafeArrayWrapper::Create(VARTYPE vt, ULONG count)
{
    if (m_pArray)
        return false;
    m_pArray = SafeArrayCreateVector(vt, 0, count);
    m_bOwned = m_pArray != nullptr;
    return m_pArray != nullptr;
}

bool CSafeArrayWrapper::Attach(SAFEARRAY* array)
{
    if (!array || SafeArrayGetDim(array) != 1)
        return false;
    if (array != m_pArray)
        Destroy();
    m_pArray = array;
    m_bOwned = true;
    return true;
}

SAFEARRAY* CSafeArrayWrapper::Detach()
{
    if (m_pArray)
        ReleaseAccess();
    SAFEARRAY* array = m_pArray;
    m_pArray = nullptr;
    m_bOwned = false;
    return array;
}

void CSafeArrayWrapper::Destroy()
{
    if (m_pArray) {
        ReleaseAccess();
        SafeArrayDestroy(m_pArray);
    }
    m_pArray = nullptr;
    m_bOwned = false;
}

bool CSafeArrayWrapper::Resize(ULONG count)
{
    if (!m_pArray)
        return false;
    if (GetCount() == count)
        return true;
    const VARTYPE vt = GetVarType();
    Destroy();
    m_pArray = SafeArrayCreateVector(vt, 0, count);
    m_bOwned = m_pArray != nullptr;
    return m_pArray != nullptr;
}

ULONG CSafeArrayWrapper::GetCount() const
{
    LONG lower = 0, upper = -1;
    if (!m_pArray || FAILED(SafeArrayGetLBound(m_pArray, 1, &lower)) || FAILED(SafeArrayGetUBound(m_pArray, 1, &upper)))
        return 0;
    return static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1);
}

VARTYPE CSafeArrayWrapper::GetVarType() const
{
    VARTYPE vt = VT_EMPTY;
    if (!m_pArray || FAILED(SafeArrayGetVartype(m_pArray, &vt)))
        return VT_EMPTY;
    return vt;
}

void* CSafeArrayWrapper::AccessData()
{
    if (m_bAccessed)
        return m_pData;
    if (!m_pArray)
        return nullptr;
    void* data = nullptr;
    if (GetVarType() == VT_R4) {
        m_block.emplace(m_pArray);
        if (m_block->Status() != S_OK) {
            m_block.reset();
            return nullptr;
        }
        data = m_block->Data();
    } else if (FAILED(SafeArrayAccessData(m_pArray, &data))) {
        return nullptr;
    }
    m_pData = data;
    m_bAccessed = true;
    return data;
}

void CSafeArrayWrapper::UnaccessData()
{
    if (m_block) {
        m_block.reset();
        m_bAccessed = false;
        m_pData = nullptr;
    } else if (m_bAccessed && SUCCEEDED(SafeArrayUnaccessData(m_pArray))) {
        m_bAccessed = false;
        m_pData = nullptr;
    }
}

void ConvertPcm16ToFloat(float* out, LONG count, const SHORT* in)
{
    if (!out || !in || count <= 0)
        return;
    constexpr float kScale = 32767.0f;
    LONG i = 0;
    for (; i + 4 <= count; i += 4) {
        out[i] = static_cast<float>(in[i]) / kScale;
        out[i + 1] = static_cast<float>(in[i + 1]) / kScale;
        out[i + 2] = static_cast<float>(in[i + 2]) / kScale;
        out[i + 3] = static_cast<float>(in[i + 3]) / kScale;
    }
    for (; i < count; ++i)
        out[i] = static_cast<float>(in[i]) / kScale;
}
