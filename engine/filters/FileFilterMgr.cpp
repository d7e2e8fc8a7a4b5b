/*
 * Chooses among import filters listed in the registry and joins their strings for a file dialog.
 * SetRegistryKey must come first, since the other three methods answer E_FAIL while the key path
 * is empty. Each of them then walks ListedFilters in order, creates every filter through
 * CreateFilter and skips those that cannot be created. Nothing but the key path is kept between
 * calls, so a changed list takes effect on the next one.
 */
#include "FileFilterMgr.h"

#include <vector>

#include "ClassEntries.h"
#include "FilterStrings.h"
#include "registry/registry.h"

namespace engine {
namespace {

// The CLSIDs of the list, in enumeration order, up to the first value the 256-character
// name and 512-byte data buffers cannot take. The key is read fresh on every call.
std::vector<CLSID> ListedFilters(const std::u16string& keyPath)
{
    std::vector<CLSID> out;
    HKEY key = nullptr;
    // This opens the key or creates it when absent, so a missing list reads as an empty one. A
    // failure here also gives an empty list, which callers cannot tell apart.
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD nameLen = 256, type = 0;
        BYTE data[512];
        DWORD dataLen = sizeof(data);
        if (RegEnumValueW(key, i, name, &nameLen, nullptr, &type, data, &dataLen) != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        std::u16string text(reinterpret_cast<const char16_t*>(data), dataLen / 2);
        // The stored byte count may include the terminator: a 38-character GUID with it takes 78
        // bytes, giving 39 units, trimmed here to 38.
        while (!text.empty() && text.back() == u'\0')
            text.pop_back();
        CLSID clsid{};
        if (com::ParseGuid(text.c_str(), &clsid))
            out.push_back(clsid);
    }
    RegCloseKey(key);
    return out;
}

CComPtr<IImportFilter> CreateFilter(const CLSID& clsid)
{
    CComPtr<IImportFilter> f;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&f))))
        return {};
    return f;
}

std::u16string FromBstr(BSTR b) { return b != nullptr ? std::u16string(b, SysStringLen(b)) : std::u16string(); }

} // namespace

STDMETHODIMP CFileFilterMgr::SetRegistryKey(BSTR bstrRegistryKey)
{
    m_key = FromBstr(bstrRegistryKey);
    return S_OK;
}

STDMETHODIMP CFileFilterMgr::CreateImportFilter(BSTR bstrPathName, IImportFilter** ppImportFilter)
{
    if (m_key.empty())
        return E_FAIL;
    if (ppImportFilter == nullptr)
        return E_POINTER;
    // Starting at -1 lets a filter of merit 0 win, while one that leaves its merit unset cannot.
    SHORT bestMerit = -1;
    CComPtr<IImportFilter> best;
    for (const CLSID& clsid : ListedFilters(m_key)) {
        CComPtr<IImportFilter> f = CreateFilter(clsid);
        if (!f)
            continue;
        const HRESULT can = f->QueryCanLoad(bstrPathName);
        SHORT merit = -1;
        f->GetMerit(&merit);
        // Strictly greater: ties keep the filter listed first.
        if (can == S_OK && merit > bestMerit) {
            best = f;
            bestMerit = merit;
        }
    }
    *ppImportFilter = best.Detach();
    // With no taker the pointer is null and the answer is still S_OK, so callers must test the
    // pointer. Otherwise the caller owns the reference.
    return S_OK;
}

STDMETHODIMP CFileFilterMgr::GetImportFilterString(BSTR* pbstrFilterString)
{
    if (m_key.empty())
        return E_FAIL;
    if (pbstrFilterString == nullptr)
        return E_POINTER;
    std::u16string entries, extensions;
    for (const CLSID& clsid : ListedFilters(m_key)) {
        CComPtr<IImportFilter> f = CreateFilter(clsid);
        if (!f)
            continue;
        CComBSTR filter, ext;
        f->GetFilterStrings(&filter, &ext);
        entries += FromBstr(filter);
        if (!extensions.empty())
            extensions += u";";
        extensions += FromBstr(ext);
    }
    entries += LoadEngineString(311);
    std::u16string head = LoadEngineString(313), result;
    // Both "%s" marks of the heading receive the joined extensions. Inserted text is not scanned
    // again, so a "%s" inside an extension stays as it is.
    for (std::size_t i = 0; i < head.size(); ++i) {
        if (head[i] == u'%' && i + 1 < head.size() && head[i + 1] == u's') {
            result += extensions;
            ++i;
        } else {
            result += head[i];
        }
    }
    result += entries;
    *pbstrFilterString = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
    return *pbstrFilterString != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFileFilterMgr::GetExtensions(BSTR* pbstrExtensions)
{
    if (m_key.empty())
        return E_FAIL;
    if (pbstrExtensions == nullptr)
        return E_POINTER;
    std::u16string all;
    for (const CLSID& clsid : ListedFilters(m_key)) {
        CComPtr<IImportFilter> f = CreateFilter(clsid);
        if (!f)
            continue;
        CComBSTR filter, ext;
        f->GetFilterStrings(&filter, &ext);
        // Unlike the dialog string, every item is followed by a semicolon, the last one too:
        // "*.wav" and "*.flac" give "*.wav;*.flac;".
        all += FromBstr(ext) + u";";
    }
    *pbstrExtensions = SysAllocStringLen(all.data(), static_cast<UINT>(all.size()));
    return *pbstrExtensions != nullptr ? S_OK : E_OUTOFMEMORY;
}

} // namespace engine

ENGINE_OBJECT_ENTRY(FileFilterMgr, CLSID_CFileFilterMgr, &com::atl::CreateInstance<engine::CFileFilterMgr>);
