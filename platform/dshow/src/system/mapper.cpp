// The filter mapper and the system device enumerator over the registry: each category is
// HKCR\CLSID\{category}\Instance, each entry a key with "FriendlyName", "CLSID" and, for
// filters, "FilterData" (merit and pins in a little-endian layout of our own).
#include <algorithm>
#include <cstring>

#include "dshow/baseclasses.h"
#include "dshow/system.h"
#include "registry/registry.h"
#include "win/endian.h"
#include "win/strings.h"

namespace dshow {

namespace {

// The path is relative to HKEY_CLASSES_ROOT. RegisterFilter, UnregisterFilter and both
// enumerations build on it, so an entry written by one is found by the others.
std::u16string InstanceKey(REFCLSID category) { return u"CLSID\\" + com::GuidToString(category) + u"\\Instance"; }

// Asks for the size first, then reads with room for one more character. Registry strings may be
// stored with or without a terminator, so trailing nulls are stripped: "AB" stored as 6 bytes is
// read as 3 characters and ends as 2. Types other than REG_SZ are refused, and out is written only
// on success.
bool ReadRegString(HKEY key, const char16_t* name, std::u16string& out)
{
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
        return false;
    std::u16string buf(bytes / 2 + 1, u'\0');
    DWORD size = static_cast<DWORD>(buf.size() * 2);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return false;
    buf.resize(size / 2);
    while (!buf.empty() && buf.back() == u'\0')
        buf.pop_back();
    out = buf;
    return true;
}

// Succeeds only for REG_BINARY. Unlike ReadRegString it may change out before it fails, so callers
// look at the result first. An empty value leaves an empty vector, which DecodeFilterData refuses
// as too short.
bool ReadRegBinary(HKEY key, const char16_t* name, std::vector<BYTE>& out)
{
    DWORD type = 0, bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_BINARY)
        return false;
    out.assign(bytes, 0);
    DWORD size = bytes;
    if (RegQueryValueExW(key, name, nullptr, &type, out.data(), &size) != ERROR_SUCCESS)
        return false;
    out.resize(size);
    return true;
}

// Returns the names of the direct subkeys in the registry's own order. A key that is absent or
// can't be opened gives an empty list, the same as a key without subkeys.
std::vector<std::u16string> SubKeys(HKEY root, const std::u16string& path)
{
    std::vector<std::u16string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // Set anew in each round, because the call replaces it with the length of the name it
        // found. Registry key names have at most 255 characters, so 256 leaves room for the
        // terminator.
        DWORD len = 256;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, len);
    }
    RegCloseKey(key);
    return names;
}

// ---- property bag over one registry key ----
class CPropertyBag : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IPropertyBag {
public:
    // Only the path is kept and each call opens the key itself, so a later Read sees changes made
    // to the entry in between, and no handle stays open with the bag.
    explicit CPropertyBag(std::u16string path) : m_path(std::move(path)) {}
    BEGIN_COM_MAP(CPropertyBag)
    COM_INTERFACE_ENTRY(IPropertyBag)
    END_COM_MAP()
    STDMETHODIMP Read(LPCOLESTR name, VARIANT* pVar, IErrorLog*) override
    {
        if (name == nullptr || pVar == nullptr)
            return E_POINTER;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, m_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return E_FAIL;
        // Stands when the value is missing or its type is not handled below. The type in pVar on
        // entry isn't consulted: the stored type alone decides what comes back.
        HRESULT hr = E_INVALIDARG;
        DWORD type = 0, bytes = 0;
        if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS) {
            if (type == REG_SZ) {
                std::u16string text;
                if (ReadRegString(key, name, text)) {
                    // The variant is cleared only once the value has been read, so a failed lookup
                    // leaves it as it was. It must be initialised on entry, because VariantClear
                    // frees what its old type says it holds.
                    VariantClear(pVar);
                    pVar->vt = VT_BSTR;
                    pVar->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
                    hr = pVar->bstrVal != nullptr ? S_OK : E_OUTOFMEMORY;
                }
            } else if (type == REG_DWORD && bytes == 4) {
                DWORD v = 0, size = 4;
                if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS) {
                    VariantClear(pVar);
                    pVar->vt = VT_I4;
                    pVar->lVal = static_cast<LONG>(v);
                    hr = S_OK;
                }
            } else if (type == REG_BINARY) {
                std::vector<BYTE> data;
                if (ReadRegBinary(key, name, data)) {
                    // A binary value such as FilterData comes back as a byte array with lower
                    // bound 0. The variant then owns the array, and the caller's VariantClear
                    // frees it.
                    SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
                    if (sa != nullptr) {
                        void* p = nullptr;
                        SafeArrayAccessData(sa, &p);
                        // An empty vector may give a null pointer, which memcpy must not get even
                        // for 0 bytes.
                        if (!data.empty())
                            std::memcpy(p, data.data(), data.size());
                        SafeArrayUnaccessData(sa);
                        VariantClear(pVar);
                        pVar->vt = VT_ARRAY | VT_UI1;
                        pVar->parray = sa;
                        hr = S_OK;
                    } else {
                        hr = E_OUTOFMEMORY;
                    }
                }
            }
        }
        RegCloseKey(key);
        return hr;
    }
    // Creates the key if it doesn't exist. Only strings and 32-bit integers can be written, stored
    // as the REG_SZ and REG_DWORD values that Read turns back into the same variant types.
    STDMETHODIMP Write(LPCOLESTR name, VARIANT* pVar) override
    {
        if (name == nullptr || pVar == nullptr)
            return E_POINTER;
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, m_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS)
            return E_FAIL;
        // Stays as the result for any other variant type, which therefore ends in E_INVALIDARG,
        // just as a failed registry write does.
        LSTATUS s = ERROR_INVALID_PARAMETER;
        if (pVar->vt == VT_BSTR) {
            const BSTR b = pVar->bstrVal;
            // A null BSTR has length 0 by COM convention, so it is stored as an empty string: the
            // terminator alone, 2 bytes.
            const UINT n = SysStringLen(b);
            std::u16string text(b != nullptr ? b : u"", n);
            s = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>((text.size() + 1) * 2));
        } else if (pVar->vt == VT_I4) {
            DWORD v = static_cast<DWORD>(pVar->lVal);
            s = RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
        }
        RegCloseKey(key);
        return s == ERROR_SUCCESS ? S_OK : E_INVALIDARG;
    }

private:
    std::u16string m_path;
};

// ---- device moniker: one entry of a category ----
class CDeviceMoniker : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IMoniker {
public:
    // Holds just a registry path and checks nothing here: the entry is read when the moniker is
    // bound. A moniker can therefore outlive its entry, and binding then fails.
    explicit CDeviceMoniker(std::u16string path) : m_path(std::move(path)) {}
    BEGIN_COM_MAP(CDeviceMoniker)
    COM_INTERFACE_ENTRY(IMoniker)
    COM_INTERFACE_ENTRY(IPersistStream)
    COM_INTERFACE_ENTRY(IPersist)
    END_COM_MAP()
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
    STDMETHODIMP Save(IStream*, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Makes a new object on each call. The class comes from the entry's CLSID value and not from
    // the key's name, since RegisterFilter lets szInstance name the key freely. A key that can't
    // be opened gives the file-not-found error; a missing or malformed CLSID gives
    // REGDB_E_CLASSNOTREG.
    STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, m_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
        std::u16string text;
        bool ok = ReadRegString(key, u"CLSID", text);
        RegCloseKey(key);
        CLSID clsid{};
        if (!ok || !com::ParseGuid(text.c_str(), &clsid))
            return REGDB_E_CLASSNOTREG;
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, ppv);
    }
    // Gives access to the entry's values, such as FriendlyName, without creating the filter. Each
    // call returns a new bag over the same path, whose one reference passes to the caller.
    STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IPropertyBag && riid != IID_IUnknown)
            return E_NOINTERFACE;
        CComPtr<CPropertyBag> bag = com::atl::NewObject<CPropertyBag>(m_path);
        if (bag == nullptr)
            return E_OUTOFMEMORY;
        *ppv = static_cast<IPropertyBag*>(bag.Detach());
        return S_OK;
    }
    STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
    // The moniker isn't made of parts, so success comes with a null enumerator, which callers must
    // expect.
    STDMETHODIMP Enum(BOOL, IEnumMoniker** pp) override
    {
        if (pp != nullptr)
            *pp = nullptr;
        return S_OK;
    }
    STDMETHODIMP IsEqual(IMoniker*) override { return E_NOTIMPL; }
    STDMETHODIMP Hash(DWORD*) override { return E_NOTIMPL; }
    STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
    STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
    STDMETHODIMP Inverse(IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
    // The string is allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
    // Sizes count 2 bytes per character, terminator included. ParseDisplayName is not implemented,
    // so this class can't turn the text back into a moniker.
    STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppsz) override
    {
        if (ppsz == nullptr)
            return E_POINTER;
        const std::u16string name = u"@device:sw:" + m_path;
        *ppsz = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * 2));
        if (*ppsz == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(*ppsz, name.c_str(), (name.size() + 1) * 2);
        return S_OK;
    }
    STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
    STDMETHODIMP IsSystemMoniker(DWORD* p) override
    {
        if (p != nullptr)
            *p = 0;
        return S_FALSE;
    }

private:
    std::u16string m_path;
};

class CEnumMonikers : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IEnumMoniker {
public:
    // Works on a list fixed at creation, so entries registered or removed later don't change the
    // sequence. A removed one still yields a moniker, which then fails to bind.
    explicit CEnumMonikers(std::vector<std::u16string> paths) : m_paths(std::move(paths)) {}
    BEGIN_COM_MAP(CEnumMonikers)
    COM_INTERFACE_ENTRY(IEnumMoniker)
    END_COM_MAP()
    STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) override
    {
        if (rgelt == nullptr)
            return E_POINTER;
        ULONG n = 0;
        // Monikers are created only as they are asked for, each handed over with its reference.
        // With 3 paths, a first call for 2 gives 2 and S_OK; a second call for 2 gives 1 and
        // S_FALSE.
        while (n < celt && m_pos < m_paths.size()) {
            rgelt[n] = com::atl::NewObject<CDeviceMoniker>(m_paths[m_pos++]).Detach();
            if (rgelt[n] == nullptr)
                break;
            ++n;
        }
        if (pceltFetched != nullptr)
            *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    STDMETHODIMP Skip(ULONG celt) override
    {
        m_pos = std::min(m_paths.size(), m_pos + celt);
        return m_pos < m_paths.size() ? S_OK : S_FALSE;
    }
    STDMETHODIMP Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    // The copy starts at the same position with its own list, so afterwards the two advance
    // independently.
    STDMETHODIMP Clone(IEnumMoniker** pp) override
    {
        if (pp == nullptr)
            return E_POINTER;
        CComPtr<CEnumMonikers> e = com::atl::NewObject<CEnumMonikers>(m_paths);
        if (e == nullptr)
            return E_OUTOFMEMORY;
        e->m_pos = m_pos;
        *pp = e.Detach();
        return S_OK;
    }

private:
    std::vector<std::u16string> m_paths;
    std::size_t m_pos = 0;
};

// The two sides are not symmetric. A null GUID in the request accepts anything, even in exact
// mode, while a null GUID in the registration is a wildcard only when exact is off.
bool TypeMatches(const GUID& want, const GUID& registered, BOOL exact)
{
    if (want == GUID_NULL)
        return true;
    if (registered == GUID_NULL)
        return !exact;
    return want == registered;
}

// Tests direction, then the renderer flag if asked for, then types. A caller that gives no types
// is satisfied by the direction and flag alone. If types are given, a pin registered without any
// types never matches.
bool PinMatches(const StoredPin& pin, bool output, DWORD cTypes, const GUID* types, BOOL exact, bool needRender)
{
    if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) != output)
        return false;
    if (needRender && (pin.flags & REG_PINFLAG_B_RENDERER) == 0)
        return false;
    if (cTypes == 0 || types == nullptr)
        return true;
    // The caller's list is flat: pair i has its major type at 2 * i and its subtype at 2 * i + 1,
    // so two pairs read indexes 0 to 3. Both halves must match within the same pair; one agreeing
    // pair is enough.
    for (const auto& t : pin.types)
        for (DWORD i = 0; i < cTypes; ++i)
            if (TypeMatches(types[2 * i], t.first, exact) && TypeMatches(types[2 * i + 1], t.second, exact))
                return true;
    return false;
}

} // namespace

// Stores filter registrations and searches them by merit and pin types. RegisterFilter packs the
// description with EncodeFilterData, and EnumMatchingFilters unpacks it from the registry on each
// call, so nothing is cached between calls. RegisterFilter can write to any category, but the
// search covers only CLSID_LegacyAmFilterCategory; entries in other categories are reached through
// CSystemDeviceEnum.
class CFilterMapper2 : public CUnknown, public IFilterMapper2 {
public:
    CFilterMapper2(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(u"Filter mapper", pUnk, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IFilterMapper2)
            return GetInterface(static_cast<IFilterMapper2*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) override
    {
        // A category is itself an entry in the category of categories, so CSystemDeviceEnum can
        // list the categories in the same way as it lists filters.
        const std::u16string path = u"CLSID\\" + com::GuidToString(CLSID_ActiveMovieCategories) + u"\\Instance\\" +
                                    com::GuidToString(clsidCategory);
        HKEY key = nullptr;
        LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (s != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(s));
        const std::u16string name = Description != nullptr ? Description : u"";
        const std::u16string clsid = com::GuidToString(clsidCategory);
        RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>((name.size() + 1) * 2));
        RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                       static_cast<DWORD>((clsid.size() + 1) * 2));
        RegSetValueExW(key, u"Merit", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dwCategoryMerit), 4);
        RegCloseKey(key);
        return S_OK;
    }

    STDMETHODIMP UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) override
    {
        // The default category and the fallback from instance name to filter id must stay the same
        // as in RegisterFilter, or an entry registered with defaults could not be removed with
        // defaults.
        const CLSID& cat = pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        const std::u16string path =
            InstanceKey(cat) + u"\\" + (szInstance != nullptr ? std::u16string(szInstance) : com::GuidToString(Filter));
        // Removes the key with everything below it. An entry that doesn't exist is reported as an
        // error, not as success.
        LSTATUS s = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
        return s == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(s));
    }

    STDMETHODIMP RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                LPCOLESTR szInstance, const REGFILTER2* prf2) override
    {
        if (prf2 == nullptr || Name == nullptr)
            return E_POINTER;
        // The version decides which pin array of the structure is filled in, so an unknown one is
        // refused before either is read.
        if (prf2->dwVersion != 1 && prf2->dwVersion != 2)
            return E_INVALIDARG;
        StoredFilter f;
        f.merit = prf2->dwMerit;
        if (prf2->dwVersion == 1) {
            for (ULONG i = 0; i < prf2->cPins; ++i) {
                const REGFILTERPINS& p = prf2->rgPins[i];
                StoredPin sp;
                // Version 1 describes a pin by separate booleans. They are folded into the flag
                // bits of version 2, so both are stored in one form and PinMatches needs to know
                // only the flags: a rendered input becomes REG_PINFLAG_B_RENDERER without the
                // output bit.
                sp.flags = (p.bRendered ? REG_PINFLAG_B_RENDERER : 0) | (p.bOutput ? REG_PINFLAG_B_OUTPUT : 0) |
                           (p.bZero ? REG_PINFLAG_B_ZERO : 0) | (p.bMany ? REG_PINFLAG_B_MANY : 0);
                // A null type pointer is stored as GUID_NULL, which TypeMatches later takes as a
                // wildcard unless an exact match is asked for.
                for (UINT t = 0; t < p.nMediaTypes; ++t)
                    sp.types.emplace_back(p.lpMediaType[t].clsMajorType ? *p.lpMediaType[t].clsMajorType : GUID_NULL,
                                          p.lpMediaType[t].clsMinorType ? *p.lpMediaType[t].clsMinorType : GUID_NULL);
                f.pins.push_back(std::move(sp));
            }
        } else {
            for (ULONG i = 0; i < prf2->cPins2; ++i) {
                const REGFILTERPINS2& p = prf2->rgPins2[i];
                StoredPin sp;
                // Version 2 flags are stored as given. Only flags and media types are kept from
                // the pin, so a search can't select by its other details.
                sp.flags = p.dwFlags;
                for (UINT t = 0; t < p.nMediaTypes; ++t)
                    sp.types.emplace_back(p.lpMediaType[t].clsMajorType ? *p.lpMediaType[t].clsMajorType : GUID_NULL,
                                          p.lpMediaType[t].clsMinorType ? *p.lpMediaType[t].clsMinorType : GUID_NULL);
                f.pins.push_back(std::move(sp));
            }
        }
        const CLSID& cat = pclsidCategory != nullptr ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
        const std::u16string clsid = com::GuidToString(clsidFilter);
        // The instance name becomes the key name, so registering again under the same name
        // overwrites the earlier entry, while different names let one filter have several entries.
        const std::u16string path =
            InstanceKey(cat) + u"\\" + (szInstance != nullptr ? std::u16string(szInstance) : clsid);
        HKEY key = nullptr;
        LSTATUS s = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (s != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(s));
        const std::u16string name(Name);
        const std::vector<BYTE> blob = EncodeFilterData(f);
        s = RegSetValueExW(key, u"FriendlyName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                           static_cast<DWORD>((name.size() + 1) * 2));
        // Each value is written only if the one before succeeded, so s holds the first error at
        // the end. FilterData comes last: an entry new to the registry that was cut short has
        // none, and EnumMatchingFilters skips it.
        if (s == ERROR_SUCCESS)
            s = RegSetValueExW(key, u"CLSID", 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid.c_str()),
                               static_cast<DWORD>((clsid.size() + 1) * 2));
        if (s == ERROR_SUCCESS)
            s = RegSetValueExW(key, u"FilterData", 0, REG_BINARY, blob.data(), static_cast<DWORD>(blob.size()));
        RegCloseKey(key);
        if (s != ERROR_SUCCESS)
            return HRESULT_FROM_WIN32(static_cast<DWORD>(s));
        if (ppMoniker != nullptr)
            *ppMoniker = com::atl::NewObject<CDeviceMoniker>(path).Detach();
        return S_OK;
    }

    // Reads each registered filter, keeps those with enough merit and matching pins, and returns
    // them best merit first. The unnamed parameters (flags, pin mediums and pin categories) have
    // no influence on the result. No match still gives S_OK and an enumerator that is empty,
    // unlike CreateClassEnumerator.
    STDMETHODIMP EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
                                     DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM*, const CLSID*,
                                     BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                                     const REGPINMEDIUM*, const CLSID*) override
    {
        if (ppEnum == nullptr)
            return E_POINTER;
        struct Hit {
            DWORD merit;
            std::u16string path;
        };
        std::vector<Hit> hits;
        const std::u16string base = InstanceKey(CLSID_LegacyAmFilterCategory);
        for (const std::u16string& name : SubKeys(HKEY_CLASSES_ROOT, base)) {
            const std::u16string path = base + u"\\" + name;
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
                continue;
            std::vector<BYTE> blob;
            StoredFilter f;
            // An entry without FilterData, or with data that doesn't decode, is passed over, so
            // one bad registration doesn't spoil the search for the rest.
            const bool ok = ReadRegBinary(key, u"FilterData", blob) && DecodeFilterData(blob.data(), blob.size(), f);
            RegCloseKey(key);
            // The bound is inclusive: a filter whose merit equals dwMerit stays. That is why the
            // filter graph passes MERIT_DO_NOT_USE + 1 to leave out that merit itself.
            if (!ok || f.merit < dwMerit)
                continue;
            // A side that isn't needed counts as met from the start. The input and output
            // conditions may be met by different pins, but each must be met in full by a single
            // one. The renderer condition applies to inputs only.
            bool inOk = !bInputNeeded, outOk = !bOutputNeeded;
            for (const StoredPin& p : f.pins) {
                if (!inOk && PinMatches(p, false, cInputTypes, pInputTypes, bExactMatch, bRender != FALSE))
                    inOk = true;
                if (!outOk && PinMatches(p, true, cOutputTypes, pOutputTypes, bExactMatch, false))
                    outOk = true;
            }
            if (inOk && outOk)
                hits.push_back({f.merit, path});
        }
        // The stable sort keeps filters of equal merit in the registry's order, so repeated
        // searches of an unchanged registry try them in the same sequence.
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.merit > b.merit; });
        std::vector<std::u16string> paths;
        for (auto& h : hits)
            paths.push_back(std::move(h.path));
        *ppEnum = com::atl::NewObject<CEnumMonikers>(std::move(paths)).Detach();
        return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
    }
};

// Lists the entries of any one category as monikers. It does not read the entries, so unlike
// EnumMatchingFilters it neither checks their data nor sorts by merit; an incomplete entry shows
// up here and fails only when it is bound.
class CSystemDeviceEnum : public CUnknown, public ICreateDevEnum {
public:
    CSystemDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(u"Device enumerator", pUnk, phr) {}
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_ICreateDevEnum)
            return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP CreateClassEnumerator(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD) override
    {
        if (ppEnumMoniker == nullptr)
            return E_POINTER;
        *ppEnumMoniker = nullptr;
        // A category that was never registered has no key, so SubKeys returns nothing and the
        // caller can't tell it from a registered one without entries.
        const std::u16string base = InstanceKey(clsidDeviceClass);
        std::vector<std::u16string> paths;
        for (const std::u16string& name : SubKeys(HKEY_CLASSES_ROOT, base))
            paths.push_back(base + u"\\" + name);
        // An empty category answers S_FALSE with no enumerator.
        if (paths.empty())
            return S_FALSE;
        *ppEnumMoniker = com::atl::NewObject<CEnumMonikers>(std::move(paths)).Detach();
        return *ppEnumMoniker != nullptr ? S_OK : E_OUTOFMEMORY;
    }
};

// As with the other factories, an allocation failure gives a null pointer and not an exception, so
// the pointer must be tested before use.
CUnknown* CreateFilterMapper(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CFilterMapper2(pUnk, phr); }
CUnknown* CreateDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr) { return new (std::nothrow) CSystemDeviceEnum(pUnk, phr); }

} // namespace dshow
