#include "ClientData.h"

#include <cstring>
#include <limits>

namespace engine {

CAbstractDataImpl::Block* CAbstractDataImpl::FindFirst(REFGUID type)
{
    for (auto& b : m_blocks)
        if (b.type == type)
            return &b;
    return nullptr;
}

STDMETHODIMP CAbstractDataImpl::SetData(GUID guidType, BYTE* caData, LONG nByteCount)
{
    if (nByteCount < 0)
        return E_INVALIDARG;
    Block block{guidType, std::vector<std::uint8_t>(static_cast<std::size_t>(nByteCount), 0)};
    if (caData && nByteCount > 0)
        std::memcpy(block.data.data(), caData, static_cast<std::size_t>(nByteCount));
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_blocks.remove_if([&](const Block& b) { return b.type == guidType; });
    m_blocks.push_back(std::move(block));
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
    if (!b)
        return S_FALSE;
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
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CAbstractDataImpl::LoadData(GUID guidType, IUBRFReader* pUBRFReader)
{
    if (!pUBRFReader)
        return E_POINTER;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    ULONGLONG size = 0;
    VARIANT_BOOL found = VARIANT_FALSE;
    HRESULT hr = pUBRFReader->EnterSingleObject(guidType, VARIANT_TRUE, &size, &found);
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE || !found)
        return S_FALSE;
    if (size > static_cast<ULONGLONG>(std::numeric_limits<LONG>::max()))
        return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    Block block{guidType, std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0)};
    hr = pUBRFReader->Read(block.data.empty() ? nullptr : block.data.data(), static_cast<LONG>(size));
    if (FAILED(hr))
        return hr;
    hr = pUBRFReader->ExitSingleObject();
    if (FAILED(hr))
        return hr;
    m_blocks.push_back(std::move(block));
    return S_OK;
}

HRESULT CAbstractDataImpl::CopyBlocksTo(IAbstractData* destination)
{
    if (!destination)
        return E_POINTER;
    std::list<Block> copy;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        copy = m_blocks;
    }
    for (auto& b : copy) {
        const HRESULT hr =
            destination->SetData(b.type, b.data.empty() ? nullptr : b.data.data(), static_cast<LONG>(b.data.size()));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

void CAbstractDataImpl::DeleteAllBlocks()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_blocks.clear();
}

STDMETHODIMP CAudioBus::SetParent(IUnknown* pParent)
{
    m_parent = CComPtr<IUnknown>(pParent);
    return S_OK;
}

STDMETHODIMP CAudioBus::GetParent(IUnknown** ppParent)
{
    if (!ppParent)
        return E_POINTER;
    *ppParent = CComPtr<IUnknown>(m_parent).Detach();
    return S_OK;
}

} // namespace engine
