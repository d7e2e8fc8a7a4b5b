// The document's effects: built-in effects by class, DirectX effects and plug-ins from the
// plug-in menu. Each opens the effect dialog over the selection and, on OK, runs a
// transform task whose result the completion puts in place as one undo step.
#include "AudioDoc.h"

#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"
#include "processing/ApplyTransformDlg.h"
#include "processing/TransformTask.h"
#include "VSTHost.h"
#include "processing/ProcessingResources.h"
#include "registry/registry.h"
#include "win/endian.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

template <class T> CComPtr<T> QueryOf(IUnknown* from, REFIID iid)
{
    CComPtr<T> p;
    if (from)
        from->QueryInterface(iid, reinterpret_cast<void**>(&p));
    return p;
}

// Registry folders nested deeper than this are not followed.
constexpr int kMaxPlugInDepth = 16;
// The first command of the plug-in menu; the view routes kFirstPlugInCommand..+999 here.
constexpr UINT kFirstPlugInCommand = 5000;
constexpr UINT kPlugInCommandCount = 1000;

CString PlugInRoot() { return CString(harmolith::kRegistryRoot) + u"\\Plug Ins"; }

std::vector<CString> SubKeys(HKEY key)
{
    std::vector<CString> names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[257] = {};
        DWORD len = 257;
        if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name);
    }
    return names;
}

struct PlugInValue {
    CString name, data;
};

// The string values of a key; a name or data too long for its buffer is skipped whole.
std::vector<PlugInValue> StringValues(HKEY key)
{
    std::vector<PlugInValue> values;
    for (DWORD i = 0;; ++i) {
        WCHAR name[257] = {};
        DWORD len = 257;
        WCHAR data[1025] = {};
        DWORD size = sizeof data - sizeof(WCHAR);
        DWORD type = REG_NONE;
        LSTATUS st = RegEnumValueW(key, i, name, &len, nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
        if (st == ERROR_MORE_DATA)
            continue;
        if (st != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        values.push_back({CString(name), CString(data)});
    }
    return values;
}

} // namespace

BOOL CAudioDoc::ApplyEffect(IAudioTransform* transform, REFCLSID clsid, const CSection& section, DWORD channelMask)
{
    if (!transform || !m_pEditedAudio || !m_pAudioPool || m_pRunningTask)
        return FALSE;
    transform->SetSection(section.m_nBegin, section.m_nEnd);
    INT_PTR answer;
    {
        CApplyTransformDlg dlg(m_pEditedAudio, section, channelMask, transform, TRUE, clsid);
        answer = dlg.DoModal();
    }
    if (answer == IDOK) {
        CComPtr<IAudioWriter> writer = QueryOf<IAudioWriter>(m_pAudioPool, IID_IAudioWriter);
        if (writer) {
            auto* task = new CTransformTask(m_pEditedAudio, writer, transform, section, channelMask);
            writer.Release();
            // One that did not start is completed at once: it changed nothing and says so.
            if (!StartTask(task)) {
                if (m_pRunningTask == task)
                    OnTaskComplete();
                else
                    delete task;
            }
        }
    }
    return TRUE;
}

BOOL CAudioDoc::ApplyTransform(REFCLSID clsid, const CSection& section, DWORD channelMask)
{
    CComPtr<IAudioTransform> transform;
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                reinterpret_cast<void**>(&transform))) ||
        !transform)
        return TRUE;
    ApplyEffect(transform, clsid, section, channelMask);
    transform.Release();
    return TRUE;
}

void CAudioDoc::RebuildPlugInMenu(CMenu* menu)
{
    m_plugInMenus.clear();
    m_plugInEntries.clear();
    if (!menu)
        return;
    BuildPlugInMenu(PlugInRoot(), menu);
    if (menu->GetMenuItemCount() > 0)
        menu->InsertMenu(0, MF_BYPOSITION | MF_SEPARATOR, 0, nullptr);
}

void CAudioDoc::BuildPlugInMenu(const CString& keyPath, CMenu* parent, int depth)
{
    // The plug-in scan keeps the "VST" folder the other way round: the value's name is the
    // plug-in's location ("path[id]") and its data the menu text.
    CString vstRoot = PlugInRoot() + u"\\VST";
    bool vst = keyPath == vstRoot || keyPath.Left(vstRoot.GetLength() + 1) == vstRoot + u"\\";
    if (depth > kMaxPlugInDepth)
        return;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (const CString& sub : SubKeys(key)) {
        auto popup = std::make_unique<CMenu>();
        popup->CreatePopupMenu();
        BuildPlugInMenu(keyPath + u"\\" + sub, popup.get(), depth + 1);
        parent->AppendMenu(MF_POPUP, reinterpret_cast<UINT_PTR>(popup->GetSafeHmenu()), u"&" + sub);
        m_plugInMenus.push_back(std::move(popup));
    }
    std::vector<PlugInValue> values = StringValues(key);
    RegCloseKey(key);
    UINT count = static_cast<UINT>(m_plugInEntries.size());
    for (const PlugInValue& v : values)
        parent->AppendMenu(MF_STRING, kFirstPlugInCommand + count++, u"&" + (vst ? v.data : v.name));
    for (const PlugInValue& v : values)
        m_plugInEntries.push_back(vst ? v.name : v.data);
}

BOOL CAudioDoc::OnPlugInCommand(const CSection& section, UINT id, DWORD channelMask)
{
    if (id < kFirstPlugInCommand || id >= kFirstPlugInCommand + kPlugInCommandCount)
        return FALSE;
    size_t index = id - kFirstPlugInCommand;
    if (index >= m_plugInEntries.size())
        return FALSE;
    CString entry = m_plugInEntries[index];
    if (!entry.IsEmpty() && entry[0] == u'{')
        return ApplyDirectXFilter(channelMask, entry, section);
    return ApplyVstPlugIn(entry, channelMask, section);
}

BOOL CAudioDoc::ApplyDirectXFilter(DWORD channelMask, const CString& clsid, const CSection& section)
{
    // The DirectX filter task joins with the effect chain; until then a DirectX entry is
    // offered disabled and nothing is created here.
    (void)channelMask;
    (void)clsid;
    (void)section;
    return FALSE;
}

BOOL CAudioDoc::ApplyVstPlugIn(const CString& location, DWORD channelMask, const CSection& section)
{
    CComPtr<IVSTPlugInHost> host;
    if (FAILED(CoCreateInstance(CLSID_VSTPlugInHost, nullptr, CLSCTX_INPROC_SERVER, IID_IVSTPlugInHost,
                                reinterpret_cast<void**>(&host))) ||
        !host)
        return FALSE;
    CComPtr<IAudioTransform> transform = QueryOf<IAudioTransform>(host, IID_IAudioTransform);
    CComBSTR path(location);
    HRESULT hr = transform ? host->LoadPlugIn(path) : E_NOINTERFACE;
    path.Empty();
    if (FAILED(hr)) {
        transform.Release();
        host.Release();
        return FALSE;
    }
    // A plug-in that cannot serve the document's channels is refused before the dialog
    // (the preview's wrapper would not notice, and the task would fail on every block).
    if (FAILED(transform->Initialize(GetSampleRate(), GetChannelCount()))) {
        processing::EnsureEffectResources();
        ShowAppMessageById(IDS_PLUGIN_INIT_FAILED);
    } else {
        ApplyEffect(transform, CLSID_VSTPlugInHost, section, channelMask);
    }
    transform.Release();
    host.Release();
    return TRUE;
}

bool document::PatchNoiseProfile(std::vector<BYTE>& state, LONG plugInId, const std::vector<float>& profile)
{
    constexpr LONG kNoiseReductionId = 0x564F484C; // 'VOHL'
    constexpr size_t kModeOffset = 316, kProfileOffset = 440;
    if (plugInId != kNoiseReductionId || state.size() < kProfileOffset || profile.empty())
        return false;
    const size_t n = profile.size();
    // Written over the state as a stream is written: longer states keep their tail.
    state.resize(std::max(state.size(), kProfileOffset + 8 + 4 * n));
    win::WriteLE32(&state[kModeOffset], std::bit_cast<uint32_t>(1.0f));
    win::WriteLE32(&state[kProfileOffset], 1);
    win::WriteLE32(&state[kProfileOffset + 4], static_cast<uint32_t>(n));
    const float scale = static_cast<float>(5.0 / std::sqrt(static_cast<double>(n)));
    for (size_t i = 0; i < n; ++i)
        win::WriteLE32(&state[kProfileOffset + 8 + 4 * i], std::bit_cast<uint32_t>(profile[i] * scale));
    return true;
}

CString CAudioDoc::FindPlugInName(const CString& keyPath, REFCLSID clsid, int depth)
{
    if (depth > kMaxPlugInDepth)
        return CString();
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return CString();
    for (const PlugInValue& v : StringValues(key)) {
        CLSID c;
        if (!v.data.IsEmpty() && v.data[0] == u'{' && SUCCEEDED(CLSIDFromString(v.data, &c)) && c == clsid) {
            RegCloseKey(key);
            return v.name;
        }
    }
    std::vector<CString> subs = SubKeys(key);
    RegCloseKey(key);
    for (const CString& sub : subs) {
        CString found = FindPlugInName(keyPath + u"\\" + sub, clsid, depth + 1);
        if (!found.IsEmpty())
            return found;
    }
    return CString();
}
