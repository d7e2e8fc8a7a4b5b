#include "VSTPlugInMgr.h"

#include <sys/stat.h>

#include <vector>

#include "Ostrand.h"
#include "ScanDlg.h"
#include "registry/registry.h"
#include "win/files.h"
#include "win/strings.h"

namespace engine {

namespace {

constexpr std::u16string_view kPlugInSuffix = u".so";

bool HasPlugInSuffix(const std::u16string& name)
{
    return name.size() >= kPlugInSuffix.size() &&
           win::CompareNoCase(std::u16string_view(name).substr(name.size() - kPlugInSuffix.size()), kPlugInSuffix) == 0;
}

enum class EntryKind { kOther, kFolder, kFile };

// A link is never descended: a link to a parent would make the scan endless. A file must be a
// regular file (through a link too): a FIFO or device named "x.so" would block the test host's
// read, and nothing else can be a plug-in.
EntryKind KindOf(const std::u16string& path)
{
    const std::string p = win::Utf16ToUtf8(path);
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0)
        return EntryKind::kOther;
    if (S_ISDIR(st.st_mode))
        return EntryKind::kFolder;
    if (S_ISLNK(st.st_mode) && ::stat(p.c_str(), &st) != 0)
        return EntryKind::kOther;
    return S_ISREG(st.st_mode) ? EntryKind::kFile : EntryKind::kOther;
}

// The registry key of a folder: "<key>\VST" and the relative path with backslashes.
std::u16string FolderKey(const std::u16string& registryKey, const std::u16string& relative)
{
    std::u16string key = registryKey + u"\\VST";
    for (char16_t c : relative)
        key.push_back(c == u'/' ? u'\\' : c);
    return key;
}

void SetString(HKEY key, const std::u16string& name, const std::u16string& value)
{
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

} // namespace

STDMETHODIMP CVSTPlugInMgr::ScanFilters(BSTR bstrVSTDirectory, BSTR bstrPlugInRegistryKey, LONG nhParent)
{
    m_base = bstrVSTDirectory ? std::u16string(bstrVSTDirectory, SysStringLen(bstrVSTDirectory)) : std::u16string();
    // "/usr/lib/vst/" names the same files as "/usr/lib/vst"; their values must too.
    while (m_base.size() > 1 && m_base.back() == u'/')
        m_base.pop_back();
    m_registryKey = bstrPlugInRegistryKey ? std::u16string(bstrPlugInRegistryKey, SysStringLen(bstrPlugInRegistryKey))
                                          : std::u16string();
    CScanDlg dlg;
    dlg.Open(WindowFromHandle(nhParent));
    if (!m_base.empty())
        ScanFolder(u"", dlg);
    dlg.Close();
    return S_OK;
}

void CVSTPlugInMgr::ScanFolder(const std::u16string& relative, CScanDlg& dlg)
{
    const std::u16string folder = m_base == u"/" ? relative : m_base + relative;
    std::vector<std::u16string> subfolders, plugIns;
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + u"/*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::u16string name = found.cFileName;
        if (name == u"." || name == u"..")
            continue;
        switch (KindOf(folder + u"/" + name)) {
        case EntryKind::kFolder: subfolders.push_back(relative + u"/" + name); break;
        case EntryKind::kFile:
            if (HasPlugInSuffix(name))
                plugIns.push_back(name);
            break;
        case EntryKind::kOther: break;
        }
    } while (FindNextFileW(find, &found));
    FindClose(find);

    // Subfolders first, then this folder's files, each in the order found.
    for (const std::u16string& sub : subfolders)
        ScanFolder(sub, dlg);
    for (const std::u16string& name : plugIns)
        TestPlugIn(relative, name, dlg);
}

void CVSTPlugInMgr::TestPlugIn(const std::u16string& relative, const std::u16string& fileName, CScanDlg& dlg)
{
    dlg.ShowName(fileName.c_str());
    // The program's windows answer between two files; a single test may still take up to the
    // test host's call deadline.
    DispatchPendingMessages();

    const std::u16string path = (m_base == u"/" ? relative : m_base + relative) + u"/" + fileName;
    CComPtr<IVSTPlugInTest> test;
    // A test host that is missing or cannot start makes the file unusable, as a refusal does.
    if (FAILED(CoCreateInstance(CLSID_CVSTPlugInTest, nullptr, CLSCTX_ALL, IID_IVSTPlugInTest,
                                reinterpret_cast<void**>(&test))) ||
        !test)
        return;
    CComBSTR bstrPath(path.c_str());
    if (FAILED(test->CheckPlugIn(bstrPath)))
        return;

    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FolderKey(m_registryKey, relative).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    LONG count = 0;
    if (FAILED(test->GetEffectCount(&count)))
        count = 0;
    const std::u16string fallback = fileName.substr(0, fileName.size() - kPlugInSuffix.size());
    for (LONG i = 0; i < count; ++i) {
        LONG id = 0;
        CComBSTR name;
        if (FAILED(test->GetEffectInfo(i, &id, &name)))
            continue;
        const std::u16string effect = name ? std::u16string(name, name.Length()) : std::u16string();
        SetString(key, path + win::Format(u"[%d]", static_cast<int>(id)), effect.empty() ? fallback : effect);
    }
    RegCloseKey(key);
}

} // namespace engine
