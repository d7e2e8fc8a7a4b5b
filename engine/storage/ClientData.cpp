/*
 * Keeps client data as an ordered list of GUID-tagged byte blocks and copies them to and from
 * callers, container files and other stores. SetData leaves a single block of its type at the end
 * of the list, while LoadData appends without removing, so a type can occur twice and lookups take
 * the first. Changes to the blocks raise a process-wide generation number, except for the meter
 * block set through SetData.
 */
#include "ClientData.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "TimelineBlocks.h"

namespace engine {

namespace {

std::atomic<std::uint64_t>& Generation() noexcept
{
    // Starts at 1, so a reader that begins with 0 sees a difference on its first comparison.
    static std::atomic<std::uint64_t> generation{1};
    return generation;
}

} // namespace

// The acquire load pairs with the increment below: whoever sees the new number also sees what was
// written before it. Hence a change is made first and noted afterwards.
std::uint64_t ModelGeneration() noexcept { return Generation().load(std::memory_order_acquire); }
void NoteModelChange() noexcept { Generation().fetch_add(1, std::memory_order_acq_rel); }

// The caller must hold m_lock, and the pointer is good only until the block is removed.
CAbstractDataImpl::Block* CAbstractDataImpl::FindFirst(REFGUID type)
{
    for (auto& b : m_blocks)
        if (b.type == type)
            return &b;
    return nullptr;
}

STDMETHODIMP CAbstractDataImpl::SetData(GUID guidType, BYTE* caData, LONG nByteCount)
{
    // Checked before the cast, which would turn -1 into a huge size.
    if (nByteCount < 0)
        return E_INVALIDARG;
    const auto n = static_cast<std::size_t>(nByteCount);
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        // The one block of this type and size is rewritten where it is and moved to the end, as
        // a new block would be, so a block written on every audio block allocates nothing.
        auto same = m_blocks.end();
        // Only a lone block may be rewritten in place. With blocks A, B, A after a load, setting A
        // counts two matches, so the other branch removes both and leaves B, A.
        int matches = 0;
        for (auto it = m_blocks.begin(); it != m_blocks.end(); ++it)
            if (it->type == guidType && ++matches == 1)
                same = it;
        if (matches == 1 && same->data.size() == n) {
            if (n > 0) {
                if (caData)
                    std::memcpy(same->data.data(), caData, n);
                else
                    std::memset(same->data.data(), 0, n);
            }
            // Splicing within one list relinks the node, without copying or allocating.
            m_blocks.splice(m_blocks.end(), m_blocks, same);
        } else {
            // Built before the old blocks go, so a failed allocation of the bytes leaves them in
            // place.
            Block block{guidType, std::vector<std::uint8_t>(n, 0)};
            if (caData && n > 0)
                std::memcpy(block.data.data(), caData, n);
            m_blocks.remove_if([&](const Block& b) { return b.type == guidType; });
            m_blocks.push_back(std::move(block));
        }
    }
    if (guidType != GUID_TrackMeter)
        NoteModelChange();
    return S_OK;
}

STDMETHODIMP CAbstractDataImpl::GetData(GUID guidType, BYTE* caData, LONG nByteCount)
{
    if (nByteCount < 0)
        return E_INVALIDARG;
    if (nByteCount > 0 && !caData)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const Block* b = FindFirst(guidType);
    // The caller's buffer is left untouched here.
    if (!b)
        return S_FALSE;
    // A 10-byte block read with a count of 16 gives 10 bytes and 6 zeros; with a count of 4 it
    // gives the first 4. Both return S_OK, so the true size has to come from GetDataSize.
    const std::size_t n = std::min(b->data.size(), static_cast<std::size_t>(nByteCount));
    if (n > 0)
        std::memcpy(caData, b->data.data(), n);
    if (static_cast<std::size_t>(nByteCount) > n)
        std::memset(caData + n, 0, static_cast<std::size_t>(nByteCount) - n);
    return S_OK;
}

STDMETHODIMP CAbstractDataImpl::GetDataSize(GUID guidType, LONG* pnByteCount)
{
    if (!pnByteCount)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const Block* b = FindFirst(guidType);
    *pnByteCount = b ? static_cast<LONG>(b->data.size()) : 0;
    return b ? S_OK : S_FALSE;
}

STDMETHODIMP CAbstractDataImpl::StoreData(GUID guidType, IUBRFWriter* pUBRFWriter)
{
    if (!pUBRFWriter)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const Block* b = guidType == GUID{} ? (m_blocks.empty() ? nullptr : &m_blocks.front()) : FindFirst(guidType);
    if (!b)
        return S_FALSE;
    // Blocks are copied so a writer that calls back into this store sees a consistent one.
    std::vector<std::uint8_t> copy = b->data;
    // A block that did not reach the file is a failed save, never reported as stored.
    const HRESULT hr =
        pUBRFWriter->WriteObject(guidType, copy.empty() ? nullptr : copy.data(), static_cast<LONG>(copy.size()));
    // Other success codes are folded into S_OK, because S_FALSE from this method means there was
    // no block to store.
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CAbstractDataImpl::LoadData(GUID guidType, IUBRFReader* pUBRFReader)
{
    if (!pUBRFReader)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ULONGLONG size = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    // VARIANT_TRUE makes CUBRFReader search from the start of its current scope, so types can be
    // loaded in any order.
    HRESULT hr = pUBRFReader->EnterSingleObject(guidType, VARIANT_TRUE, &size, &found);
    if (FAILED(hr))
        return hr;
    // CUBRFReader also answers S_FALSE when its search meets a damaged header, so that case is
    // treated like a missing block.
    if (hr == S_FALSE || !found)
        return S_FALSE;
    // Read takes its count as a LONG; a larger size is refused before anything is allocated.
    if (size > static_cast<ULONGLONG>(std::numeric_limits<LONG>::max()))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    Block block{guidType, std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0)};
    hr = pUBRFReader->Read(block.data.empty() ? nullptr : block.data.data(), static_cast<LONG>(size));
    if (FAILED(hr))
        return hr;
    hr = pUBRFReader->ExitSingleObject();
    if (FAILED(hr))
        return hr;
    // Appended only after both the read and the exit succeeded, so a failed load leaves the store
    // as it was.
    m_blocks.push_back(std::move(block));
    NoteModelChange();
    return S_OK;
}

HRESULT CAbstractDataImpl::CopyBlocksTo(IAbstractData* destination)
{
    if (!destination)
        return E_POINTER;
    std::list<Block> copy;
    {
        // The list is copied under the lock and sent without it, so the destination's SetData can
        // take locks of its own, or even be this store, without disturbing the loop.
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        copy = m_blocks;
    }
    for (auto& b : copy) {
        const HRESULT hr =
            destination->SetData(b.type, b.data.empty() ? nullptr : b.data.data(), static_cast<LONG>(b.data.size()));
        // Blocks already sent stay in the destination.
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void CAbstractDataImpl::DeleteAllBlocks()
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_blocks.clear();
    }
    NoteModelChange();
}

STDMETHODIMP CAudioBus::SetParent(IUnknown* pParent)
{
    // The bus holds a counted reference; passing null drops it.
    m_parent = CComPtr<IUnknown>(pParent);
    return S_OK;
}

STDMETHODIMP CAudioBus::GetParent(IUnknown** ppParent)
{
    // Detach hands the added reference to the caller, who must release it. With no parent set the
    // result is null and still S_OK.
    if (!ppParent)
        return E_POINTER;
    *ppParent = CComPtr<IUnknown>(m_parent).Detach();
    return S_OK;
}

} // namespace engine
