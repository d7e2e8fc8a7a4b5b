/*
 * Scans the registered DirectShow audio filters and stores the usable ones as a tree in the
 * registry. ScanFilters runs Scan first, which asks the filter mapper for candidates, drops the
 * compressors, tries those left and passes the ones that succeed to AddTo; m_groups then holds the
 * result, sorted as it was built. Only after a successful scan is the old tree deleted and the new
 * one written, with GroupName naming the subkeys.
 */
#include "DShowFilterMgr.h"

#include <algorithm>

#include "Ostrand.h"
#include "ScanDlg.h"
#include "dshow/dshow.h"
#include "registry/registry.h"
#include "win/strings.h"

namespace engine {

namespace {

std::u16string ReadBagString(IPropertyBag* bag, LPCOLESTR name)
{
    CComVariant v;
    if (FAILED(bag->Read(name, &v, nullptr)) || v.vt != VT_BSTR || !v.bstrVal)
        return {};
    return std::u16string(v.bstrVal, SysStringLen(v.bstrVal));
}

// The CLSID and friendly name behind one enumerated moniker; false when it has no bag.
bool ReadEntry(IMoniker* moniker, std::u16string& clsid, std::u16string& name)
{
    CComPtr<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) || !bag)
        return false;
    clsid = ReadBagString(bag, u"CLSID");
    name = ReadBagString(bag, u"FriendlyName");
    return true;
}

// Compares parsed CLSIDs, so letter case does not matter; when either text does not parse, the
// texts themselves are compared, again ignoring case.
bool SameClsid(const std::u16string& a, const std::u16string& b)
{
    CLSID x{}, y{};
    if (SUCCEEDED(CLSIDFromString(a.c_str(), &x)) && SUCCEEDED(CLSIDFromString(b.c_str(), &y)))
        return x == y;
    return win::CompareNoCase(a, b) == 0;
}

void SetString(HKEY key, const std::u16string& name, const std::u16string& value)
{
    // The size is in bytes and includes the terminator: "Gain" gives (4 + 1) * 2 = 10.
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

} // namespace

void CDShowFilterMgr::AddTo(std::vector<Group>& groups, Filter filter)
{
    // A name without a space is its own key, as find returns npos and substr then takes
    // everything.
    const std::u16string key = filter.name.substr(0, filter.name.find(u' '));
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
    if (group == groups.end()) {
        // Keys are matched by case above but ordered without it, so "ACME" and "Acme" are two
        // groups side by side, the later one behind.
        auto at = std::find_if(groups.begin(), groups.end(),
                               [&](const Group& g) { return _wcsicoll(key.c_str(), g.key.c_str()) < 0; });
        group = groups.insert(at, Group{key, {}});
    }
    // Before the first filter whose name is not smaller.
    auto at = std::find_if(group->filters.begin(), group->filters.end(),
                           [&](const Filter& f) { return _wcsicmp(f.name.c_str(), filter.name.c_str()) >= 0; });
    group->filters.insert(at, std::move(filter));
}

// Extends the key word by word while the group's names still start with the result. For "Acme
// Studio Delay" and "Acme Studio Reverb" it accepts "Acme Studio", then finds that the second name
// does not start with "Acme Studio Delay" and returns "Acme Studio".
std::u16string CDShowFilterMgr::GroupName(const Group& group)
{
    std::u16string name = group.key;
    if (group.filters.empty())
        return name;
    const std::u16string& first = group.filters.front().name;
    std::size_t pos = first.find(u' ');
    for (;;) {
        while (pos != std::u16string::npos && pos < first.size() && first[pos] == u' ')
            ++pos;
        if (pos == std::u16string::npos || pos >= first.size())
            return name;
        const std::size_t end = first.find(u' ', pos);
        const std::u16string candidate = name + u" " + first.substr(pos, end == std::u16string::npos ? end : end - pos);
        for (const Filter& f : group.filters)
            if (f.name.compare(0, candidate.size(), candidate) != 0)
                return name;
        name = candidate;
        pos = end;
    }
}

STDMETHODIMP CDShowFilterMgr::ScanFilters(BSTR bstrPlugInRegistryKey, LONG nhParent)
{
    m_parent = nhParent;
    const HRESULT hr = Scan();
    if (FAILED(hr))
        return hr;

    const std::u16string root = bstrPlugInRegistryKey
                                    ? std::u16string(bstrPlugInRegistryKey, SysStringLen(bstrPlugInRegistryKey))
                                    : std::u16string();
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return S_OK;
    RegDeleteTreeW(key, u"DirectX");
    for (const Group& group : m_groups) {
        // Filters alone in their group become values of the DirectX key itself; RegCreateKeyExW
        // also makes the DirectX level when a subkey is the first one written.
        const std::u16string sub =
            group.filters.size() == 1 ? std::u16string(u"DirectX") : u"DirectX\\" + GroupName(group);
        HKEY groupKey = nullptr;
        if (RegCreateKeyExW(key, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &groupKey, nullptr) !=
            ERROR_SUCCESS)
            continue;
        for (const Filter& f : group.filters)
            SetString(groupKey, f.name, f.clsid);
        RegCloseKey(groupKey);
    }
    RegCloseKey(key);
    return S_OK;
}

HRESULT CDShowFilterMgr::Scan()
{
    // Collected first because the mapper's matches below can include compressors, which also take
    // and give audio.
    std::vector<std::u16string> compressors;
    {
        CComPtr<ICreateDevEnum> devices;
        HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                                      reinterpret_cast<void**>(&devices));
        if (FAILED(hr))
            return hr;
        CComPtr<IEnumMoniker> e;
        hr = devices->CreateClassEnumerator(CLSID_AudioCompressorCategory, &e, 0);
        if (FAILED(hr))
            return hr;
        // S_FALSE: the category is empty.
        for (CComPtr<IMoniker> m; e && e->Next(1, &m, nullptr) == S_OK; m.Release()) {
            std::u16string clsid, name;
            if (ReadEntry(m, clsid, name) && !clsid.empty())
                compressors.push_back(clsid);
        }
    }

    CComPtr<IFilterMapper2> mapper;
    HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                  reinterpret_cast<void**>(&mapper));
    if (FAILED(hr))
        return hr;
    // One pair of major type and subtype; the null subtype matches any audio format.
    const GUID audio[2] = {MEDIATYPE_Audio, MEDIASUBTYPE_NULL};
    CComPtr<IEnumMoniker> filters;
    // The merit floor is MERIT_DO_NOT_USE itself, so filters registered to stay out of automatic
    // graph building are listed as well.
    hr = mapper->EnumMatchingFilters(&filters, 0, TRUE, MERIT_DO_NOT_USE, TRUE, 1, audio, nullptr, nullptr, FALSE, TRUE,
                                     1, audio, nullptr, nullptr);
    if (FAILED(hr))
        return hr;

    CScanDlg dlg;
    dlg.Open(WindowFromHandle(m_parent));
    hr = S_OK;
    // The loop step releases m even after a continue, so Next is given an empty pointer on each
    // pass.
    for (CComPtr<IMoniker> m; filters && filters->Next(1, &m, nullptr) == S_OK; m.Release()) {
        std::u16string clsid, name;
        if (!ReadEntry(m, clsid, name))
            continue;
        if (std::any_of(compressors.begin(), compressors.end(),
                        [&](const std::u16string& c) { return SameClsid(c, clsid); }))
            continue;
        CComPtr<IDXFilterTest> test;
        hr = CoCreateInstance(CLSID_CDXFilterTest, nullptr, CLSCTX_ALL, IID_IDXFilterTest,
                              reinterpret_cast<void**>(&test));
        // Ends the loop but not the method: the dialog still closes below, and the failed hr makes
        // ScanFilters leave the registry as it was.
        if (FAILED(hr))
            break;
        // Shown, with waiting messages delivered, before CheckFilter keeps this thread until it
        // returns.
        dlg.ShowName(name.c_str());
        DispatchPendingMessages();
        CComBSTR bstrClsid(clsid.c_str());
        if (test->CheckFilter(bstrClsid) == S_OK)
            AddTo(m_groups, Filter{name, clsid});
    }
    dlg.Close();
    return hr;
}

} // namespace engine
