/*
 * Turns the filter class ids kept in the registry into COM objects and answers from them:
 * file-dialog strings, the list of extensions, and the best filter for a file or extension.
 * FilterList reads the key, CreateFilters makes one object per usable entry, and each import or
 * export function starts from a fresh set, so no filter is kept between calls. The import dialog
 * string also needs the texts that EnsureAppResources adds. The remaining functions find folders,
 * from the registry and the environment for temporary files and from the XDG settings for the
 * user's own.
 */
#include "RegistryLayout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>

#include "Resources.h"
#include "afx/afxwin.h"
#include "com/atl/base.h"
#include "com/runtime.h"
#include "shared/Registry.h"
#include "win/strings.h"

namespace harmolith {

CString JoinPath(const CString& folder, const CString& name)
{
    // Slashes are trimmed on both sides before one is put back: "/a//" and "/b" give "/a/b". A
    // lone "/" is kept, so "/" and "b" give "/b". An empty name leaves the folder with a closing
    // slash, which GetTemporaryFolder relies on.
    std::u16string f(folder.GetString()), n(name.GetString());
    while (!f.empty() && f.back() == u'/' && f.size() > 1)
        f.pop_back();
    while (!n.empty() && n.front() == u'/')
        n.erase(n.begin());
    if (f.empty())
        return CString(n.c_str());
    return CString((f == u"/" ? f : f + u"/").append(n).c_str());
}

namespace {

std::vector<CString> FilterList(const char16_t* sub)
{
    CRegistry key;
    std::vector<CString> names, data;
    CString path = CString(kRegistryRoot) + u"\\" + sub;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, nullptr) != ERROR_SUCCESS) {
        HKEY probe = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &probe) != ERROR_SUCCESS)
            return data;
        RegCloseKey(probe);
    }
    if (key.Open(HKEY_LOCAL_MACHINE, path, true) != ERROR_SUCCESS)
        return data;
    key.EnumStringValues(names, data);
    return data;
}

template <class I> std::vector<CComPtr<I>> CreateFilters(const char16_t* sub, const IID& iid)
{
    std::vector<CComPtr<I>> out;
    for (const CString& text : FilterList(sub)) {
        CLSID clsid{};
        // An entry that is no class id, or whose object cannot be created, is passed over, so one
        // broken filter does not hide the others. The rest keep their registry order, which
        // settles ties in merit.
        if (!com::ParseGuid(text.GetString(), &clsid))
            continue;
        CComPtr<I> f;
        if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&f))) && f)
            out.push_back(std::move(f));
    }
    return out;
}

CString FromBstr(BSTR b) { return CString(b ? b : u""); }

} // namespace

CString BuildImportFilterString()
{
    CString filters, extensions;
    for (CComPtr<IImportFilter>& f : CreateFilters<IImportFilter>(u"Import Filters", IID_IImportFilter)) {
        {
            CComBSTR fs, ex;
            // Only S_OK counts; another success code such as S_FALSE leaves the filter out too.
            if (f->GetFilterStrings(&fs, &ex) == S_OK) {
                filters += FromBstr(fs);
                if (!extensions.IsEmpty())
                    extensions += u";";
                extensions += FromBstr(ex);
            }
        }
        f.Release();
    }
    filters += AfxLoadString(IDS_ALL_FILES);
    // The joined patterns fill both %s of IDS_ALL_KNOWN: "*.wav" and "*.aif" give "All Known Audio
    // File Types (*.wav;*.aif)|*.wav;*.aif|". This entry goes first, the single filters follow,
    // and All Files comes last.
    CString combined = CString(
        win::Format(AfxLoadString(IDS_ALL_KNOWN).GetString(), extensions.GetString(), extensions.GetString()).c_str());
    return combined + filters;
}

void BuildImportExtensionList(std::vector<CString>& out)
{
    // Results are appended; what out already holds stays.
    for (CComPtr<IImportFilter>& f : CreateFilters<IImportFilter>(u"Import Filters", IID_IImportFilter)) {
        {
            CComBSTR fs, ex;
            if (f->GetFilterStrings(&fs, &ex) == S_OK) {
                std::u16string text = ex ? ex.m_str : u"";
                // From the end: the extensions of one filter arrive last first.
                while (!text.empty()) {
                    size_t semi = text.rfind(u';');
                    std::u16string part = semi == std::u16string::npos ? text : text.substr(semi + 1);
                    // Drops the leading "*.": "*.wav;*.aif" adds "aif", then "wav". A part of two
                    // characters or fewer adds an empty string.
                    out.emplace_back(part.size() > 2 ? part.substr(2).c_str() : u"");
                    text = semi == std::u16string::npos ? std::u16string() : text.substr(0, semi);
                }
            }
        }
        f.Release();
    }
}

IImportFilter* CreateImportFilterForFile(LPCTSTR path)
{
    // Starting at -1 lets a merit of 0 win. The comparison is strict, so merits 5, 9, 9 choose the
    // second filter, the first of the equals.
    SHORT best = -1;
    CComPtr<IImportFilter> chosen;
    CComBSTR p(path ? path : u"");
    for (CComPtr<IImportFilter>& f : CreateFilters<IImportFilter>(u"Import Filters", IID_IImportFilter)) {
        HRESULT can = f->QueryCanLoad(p);
        SHORT merit = 0;
        // A merit the filter could not tell is not compared.
        if (SUCCEEDED(f->GetMerit(&merit)) && merit > best && can == S_OK) {
            chosen = std::move(f);
            best = merit;
        } else {
            f.Release();
        }
    }
    p.Empty();
    // The caller receives the reference and has to release it; null means that no filter accepted
    // the file.
    return chosen.Detach();
}

CString BuildExportFilterString()
{
    CString text;
    for (CComPtr<IExportFilter>& f : CreateFilters<IExportFilter>(u"Export Filters", IID_IExportFilter)) {
        {
            CComBSTR fs, ex;
            f->GetFilterStrings(&fs, &ex);
            CString s = FromBstr(fs);
            // A text already contained in the list is not added again, so two filters with the
            // same string appear once.
            if (!s.IsEmpty() && text.Find(s) < 0)
                text += s;
        }
        f.Release();
    }
    // The file dialog's filter list ends with two bars: an entry's own closing "|" and this one.
    return text + u"|";
}

IExportFilter* CreateExportFilterForFile(LPCTSTR extension)
{
    SHORT best = -1;
    CComPtr<IExportFilter> chosen;
    CComBSTR e(extension ? extension : u"");
    for (CComPtr<IExportFilter>& f : CreateFilters<IExportFilter>(u"Export Filters", IID_IExportFilter)) {
        VARIANT_BOOL supports = 0;
        SHORT merit = 0;
        // Unlike the import side, a failure of either call rules the filter out before any
        // comparison. The caller owns the returned reference here as well.
        if (FAILED(f->QuerySupportsExtension(e, &supports)) || FAILED(f->GetMerit(&merit))) {
            f.Release();
            continue;
        }
        if (merit > best && supports == VARIANT_TRUE) {
            chosen = std::move(f);
            best = merit;
        } else {
            f.Release();
        }
    }
    e.Empty();
    return chosen.Detach();
}

CString GetTemporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    CString fallback(win::Utf8ToUtf16(tmp && *tmp ? tmp : "/tmp").c_str());
    // Joining an empty name only adds the closing slash: "/tmp" becomes "/tmp/".
    fallback = JoinPath(fallback, u"");
    CRegistry key;
    HKEY probe = nullptr;
    CString sub = CString(kCommonKey) + u"\\Directories";
    if (RegOpenKeyExW(HKEY_CURRENT_USER, sub, 0, KEY_READ, &probe) != ERROR_SUCCESS)
        return fallback;
    RegCloseKey(probe);
    key.Open(HKEY_CURRENT_USER, sub, true);
    CString v = key.ReadString(u"Temporary", u"");
    // An empty stored value counts as unset, so SetTemporaryFolder with null brings the fallback
    // back. A stored folder is returned as written, with or without a closing slash.
    return v.IsEmpty() ? fallback : v;
}

void SetTemporaryFolder(LPCTSTR folder)
{
    CRegistry key;
    if (key.Open(HKEY_CURRENT_USER, CString(kCommonKey) + u"\\Directories", false) == ERROR_SUCCESS)
        key.WriteString(u"Temporary", folder ? folder : u"");
}

CString MakeUniqueTempFileName(LPCTSTR folder, LPCTSTR extension)
{
    CString dir = folder && *folder ? CString(folder) : GetTemporaryFolder();
    // The extension is given without its dot, since the format below adds one.
    CString ext = extension && *extension ? CString(extension) : CString(u"tmp");
    // Its own generator: the process-wide one is left as it is.
    static thread_local std::mt19937 gen{std::random_device{}()};
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // The mask keeps numbers from 0 to 32767: 0x12345 becomes 0x2345, giving "9029.tmp".
        CString name =
            JoinPath(dir, CString(win::Format(u"%d.%s", static_cast<int>(gen() & 0x7FFF), ext.GetString()).c_str()));
        std::string u8 = win::Utf16ToUtf8(name.GetString());
        // O_EXCL makes finding a free name and taking it one step, so two processes cannot get the
        // same file. The empty file stays on disk for the caller to fill and delete.
        int fd = ::open(u8.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            return name;
        }
        // Only a taken name is worth another try; a missing folder or a refused right would fail
        // each time.
        if (errno != EEXIST)
            return CString();
    }
    return CString();
}

namespace {

std::string Home()
{
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/";
}

// A folder created when missing (with its parents), as the shell does when asked to.
CString EnsureFolder(const std::string& path)
{
    std::string acc;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips the leading slash: "/a/b" makes "/a", then "/a/b". The
        // result of mkdir is not examined, since existing folders fail as well, so the path
        // returned may not exist.
        pos = path.find('/', pos + 1);
        acc = path.substr(0, pos);
        if (!acc.empty())
            ::mkdir(acc.c_str(), 0700);
    }
    return CString(win::Utf8ToUtf16(path).c_str());
}

// XDG_<NAME>_DIR of ~/.config/user-dirs.dirs, else the fallback under HOME.
std::string UserDir(const char* name, const char* fallback)
{
    const char* cfg = std::getenv("XDG_CONFIG_HOME");
    std::string file = (cfg && *cfg ? std::string(cfg) : Home() + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string line, key = std::string("XDG_") + name + "_DIR=";
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) != 0)
            continue;
        std::string v = line.substr(key.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"')
            v = v.substr(1, v.size() - 2);
        // $HOME is replaced only at the start of the value: with HOME=/home/u, "$HOME/Tunes"
        // becomes "/home/u/Tunes". A value that is still not absolute is ignored and the search
        // goes on.
        if (v.rfind("$HOME", 0) == 0)
            v = Home() + v.substr(5);
        if (!v.empty() && v[0] == '/')
            return v;
    }
    return Home() + "/" + fallback;
}

} // namespace

CString GetAppDataFolder()
{
    const char* d = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and the default under HOME is used.
    return EnsureFolder(d && *d && d[0] == '/' ? std::string(d) : Home() + "/.local/share");
}

CString GetMyMusicFolder() { return EnsureFolder(UserDir("MUSIC", "Music")); }
CString GetDocumentsFolder() { return EnsureFolder(UserDir("DOCUMENTS", "Documents")); }

} // namespace harmolith
