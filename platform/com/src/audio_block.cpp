#include "com/audio_block.h"

#include "array_data.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace com {

namespace {

constexpr std::size_t kMaxElements = static_cast<std::size_t>(std::numeric_limits<LONG>::max());

} // namespace

AudioBlockView::AudioBlockView(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return;
    m_status = E_INVALIDARG;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_R4 || SafeArrayGetDim(psa) != 1 ||
        SafeArrayGetElemsize(psa) != sizeof(float))
        return;
    LONG lo = 0, hi = -1;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lo)) || FAILED(SafeArrayGetUBound(psa, 1, &hi)))
        return;
    const std::int64_t count = hi >= lo ? static_cast<std::int64_t>(hi) - lo + 1 : 0;
    if (static_cast<std::uint64_t>(count) > kMaxElements)
        return;
    void* data = nullptr;
    const HRESULT hr = SafeArrayAccessData(psa, &data);
    if (FAILED(hr)) {
        m_status = hr;
        return;
    }
    if (data == nullptr && count > 0) { // a descriptor whose data was never made: E_INVALIDARG
        (void)SafeArrayUnaccessData(psa); // the lock just taken; it cannot fail
        return;
    }
    m_psa = psa;
    m_data = static_cast<float*>(data);
    m_count = static_cast<std::size_t>(count);
    m_lower = lo;
    m_status = S_OK;
}

AudioBlockView::~AudioBlockView()
{
    if (m_psa != nullptr)
        (void)SafeArrayUnaccessData(m_psa); // the lock this view took; it cannot fail
}

AudioBlock::~AudioBlock() { Free(); }

AudioBlock::AudioBlock(AudioBlock&& other) noexcept
    : m_psa(std::exchange(other.m_psa, nullptr)),
      m_data(std::exchange(other.m_data, nullptr)),
      m_count(std::exchange(other.m_count, 0)),
      m_capacity(std::exchange(other.m_capacity, 0))
{}

AudioBlock& AudioBlock::operator=(AudioBlock&& other) noexcept
{
    if (this != &other) {
        Free();
        m_psa = std::exchange(other.m_psa, nullptr);
        m_data = std::exchange(other.m_data, nullptr);
        m_count = std::exchange(other.m_count, 0);
        m_capacity = std::exchange(other.m_capacity, 0);
    }
    return *this;
}

void AudioBlock::Sync() noexcept
{
    // A resize to the same count can still shrink the data in place, so the allocation's own
    // size is asked too.
    if (m_psa != nullptr && (m_psa->pvData != m_data || m_psa->rgsabound[0].cElements != m_count ||
                             detail::ArrayDataCapacity(m_psa->pvData) < m_capacity * sizeof(float))) {
        m_data = static_cast<float*>(m_psa->pvData);
        m_count = m_capacity = m_psa->rgsabound[0].cElements;
    }
}

void AudioBlock::Free() noexcept
{
    Sync();
    if (m_psa != nullptr) {
        // Restore the size the data was made with before the array goes.
        m_psa->rgsabound[0].cElements = static_cast<ULONG>(m_capacity);
        (void)SafeArrayDestroy(m_psa); // our own unlocked array: destroying it cannot fail
    }
    m_psa = nullptr;
    m_data = nullptr;
    m_count = m_capacity = 0;
}

SAFEARRAY* AudioBlock::Array(std::size_t count)
{
    if (count > kMaxElements)
        return nullptr;
    Sync();
    if (m_psa == nullptr || count > m_capacity) {
        Free();
        SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count));
        if (psa == nullptr)
            return nullptr;
        m_psa = psa;
        m_data = static_cast<float*>(psa->pvData);
        m_capacity = count;
    }
    // The array is ours and unlocked between calls, so its element count can follow the
    // request within the data it was made with.
    m_psa->rgsabound[0].cElements = static_cast<ULONG>(count);
    m_psa->rgsabound[0].lLbound = 0; // an adopted array may have had another bound
    m_count = count;
    return m_psa;
}

HRESULT AudioBlock::Attach(SAFEARRAY* psa)
{
    if (psa == nullptr)
        return E_POINTER;
    if (psa == m_psa)
        return S_OK;
    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != VT_R4 || SafeArrayGetDim(psa) != 1 ||
        SafeArrayGetElemsize(psa) != sizeof(float) ||
        (psa->fFeatures & (FADF_FIXEDSIZE | FADF_AUTO | FADF_STATIC | FADF_EMBEDDED)) != 0)
        return E_INVALIDARG;
    const std::size_t count = psa->rgsabound[0].cElements;
    if (count > kMaxElements || (psa->pvData == nullptr && count > 0))
        return E_INVALIDARG;
    // The block changes the element count in place, which a holder of the data would not see.
    if (psa->cLocks != 0)
        return DISP_E_ARRAYISLOCKED;
    Free();
    m_psa = psa;
    m_data = static_cast<float*>(psa->pvData);
    m_count = count;
    // Data of this layer holds at least what its descriptor says; the rest of its allocation
    // is capacity too.
    m_capacity = std::min(kMaxElements, std::max(count, detail::ArrayDataCapacity(psa->pvData) / sizeof(float)));
    return S_OK;
}

SAFEARRAY* AudioBlock::Detach() noexcept
{
    SAFEARRAY* psa = std::exchange(m_psa, nullptr);
    m_data = nullptr;
    m_count = m_capacity = 0;
    return psa;
}

} // namespace com
