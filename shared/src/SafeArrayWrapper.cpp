/*
 * Keeps one one-dimensional SAFEARRAY and hands out its elements as a plain pointer. Float (VT_R4)
 * arrays normally live in m_ownedBlock, while other types, and float arrays the block refuses, are
 * held through m_pArray alone. m_pArray names the current array in both cases, so InBlock()
 * decides which side must resize, detach or destroy it. Access must end before the array changes
 * hands or goes away, which is why these paths call ReleaseAccess first.
 */
#include "shared/SafeArrayWrapper.h"

#include <cstring>

CSafeArrayWrapper::~CSafeArrayWrapper()
{
    if (!m_pArray)
        return;
    // A wrapped array goes back to its owner unlocked, as a detached one does.
    ReleaseAccess();
    // An array in the block is owned and goes with it.
    if (m_bOwned && !InBlock())
        SafeArrayDestroy(m_pArray);
}

// Ends access and forgets the pointer whatever SafeArrayUnaccessData returns. UnaccessData
// differs: it keeps both when that call fails.
void CSafeArrayWrapper::ReleaseAccess()
{
    if (m_block)
        m_block.reset();
    else if (m_bAccessed)
        SafeArrayUnaccessData(m_pArray);
    m_bAccessed = false;
    m_pData = nullptr;
}

// Overwrites m_pArray without releasing it, so the caller must have emptied the wrapper first, as
// Attach does.
void CSafeArrayWrapper::Hold(SAFEARRAY* array)
{
    // A float array the block refuses is still taken, and then destroyed directly.
    if (GetVarTypeOf(array) == VT_R4)
        (void)m_ownedBlock.Attach(array);
    m_pArray = array;
    m_bOwned = true;
}

bool CSafeArrayWrapper::Create(VARTYPE vt, ULONG count)
{
    if (m_pArray)
        return false;
    m_pArray = vt == VT_R4 ? m_ownedBlock.Array(count) : SafeArrayCreateVector(vt, 0, count);
    m_bOwned = m_pArray != nullptr;
    return m_pArray != nullptr;
}

bool CSafeArrayWrapper::Attach(SAFEARRAY* array)
{
    if (!array || SafeArrayGetDim(array) != 1)
        return false;
    // Attaching the array already held only takes ownership. Going on to Destroy would free the
    // very array that is about to be stored.
    if (array == m_pArray) {
        m_bOwned = true;
        return true;
    }
    Destroy();
    Hold(array);
    return true;
}

// Hands the array over whether or not it was owned, and returns null when none is held.
SAFEARRAY* CSafeArrayWrapper::Detach()
{
    if (m_pArray)
        ReleaseAccess();
    SAFEARRAY* array = InBlock() ? m_ownedBlock.Detach() : m_pArray;
    m_pArray = nullptr;
    m_bOwned = false;
    return array;
}

void CSafeArrayWrapper::Destroy()
{
    if (m_pArray) {
        ReleaseAccess();
        if (InBlock())
            m_ownedBlock = com::AudioBlock(); // the block's array goes, and its capacity with it
        else
            SafeArrayDestroy(m_pArray);
    }
    m_pArray = nullptr;
    m_bOwned = false;
}

// An equal count returns at once with the contents and any open access intact. Any other count
// ends access and loses the old values, and a failed allocation leaves the wrapper empty.
bool CSafeArrayWrapper::Resize(ULONG count)
{
    if (!m_pArray)
        return false;
    if (GetCount() == count)
        return true;
    if (InBlock()) {
        ReleaseAccess();
        // Must be read before Array(count), which may change the capacity.
        const bool kept = count <= m_ownedBlock.Capacity();
        m_pArray = m_ownedBlock.Array(count);
        m_bOwned = m_pArray != nullptr;
        // A kept array holds what it held; its elements are zeroed as a new array's are.
        if (m_pArray && kept && count > 0)
            std::memset(m_pArray->pvData, 0, static_cast<std::size_t>(count) * sizeof(float));
        return m_pArray != nullptr;
    }
    // The type has to be saved here because Destroy clears the array it is read from.
    const VARTYPE vt = GetVarType();
    Destroy();
    m_pArray = vt == VT_R4 ? m_ownedBlock.Array(count) : SafeArrayCreateVector(vt, 0, count);
    m_bOwned = m_pArray != nullptr;
    return m_pArray != nullptr;
}

ULONG CSafeArrayWrapper::GetCount() const
{
    LONG lower = 0, upper = -1;
    if (!m_pArray || FAILED(SafeArrayGetLBound(m_pArray, 1, &lower)) || FAILED(SafeArrayGetUBound(m_pArray, 1, &upper)))
        return 0;
    // Bounds are inclusive, so 0 to 9 gives 10 and an empty vector, 0 to -1, gives 0. The
    // subtraction is done in 64 bits because the span can exceed a LONG.
    return static_cast<ULONG>(static_cast<LONGLONG>(upper) - lower + 1);
}

VARTYPE CSafeArrayWrapper::GetVarType() const { return GetVarTypeOf(m_pArray); }

VARTYPE CSafeArrayWrapper::GetVarTypeOf(SAFEARRAY* array)
{
    VARTYPE vt = VT_EMPTY;
    if (!array || FAILED(SafeArrayGetVartype(array, &vt)))
        return VT_EMPTY;
    return vt;
}

// Repeated calls return the same pointer without locking again, so a single UnaccessData ends the
// access however often this was called.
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
    // 32767 maps to exactly 1.0, while -32768 comes out slightly below -1.0.
    constexpr float kScale = 32767.0f;
    LONG i = 0;
    // Handles groups of four and leaves up to three samples to the loop below. With a count of 10,
    // this loop converts 0 to 7 and the next one 8 and 9.
    for (; i + 4 <= count; i += 4) {
        out[i] = static_cast<float>(in[i]) / kScale;
        out[i + 1] = static_cast<float>(in[i + 1]) / kScale;
        out[i + 2] = static_cast<float>(in[i + 2]) / kScale;
        out[i + 3] = static_cast<float>(in[i + 3]) / kScale;
    }
    for (; i < count; ++i)
        out[i] = static_cast<float>(in[i]) / kScale;
}
