#include "Mp3Check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "afx/winext.h"
#include "shared/Registry.h"
#include "win/strings.h"

namespace harmolith {

namespace {
const char16_t* kDrivers32 = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
}

std::function<bool(const std::vector<std::string>&)> g_launchRegistrar = [](const std::vector<std::string>& argv) {
    return afx::SpawnDetached(argv);
};

CString ProgramFolder()
{
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return CString();
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return CString(win::Utf8ToUtf16(slash == std::string::npos ? p : p.substr(0, slash)).c_str());
}

BOOL IsMp3CodecUnregistered(const CString& folder)
{
    if (AfxGetApp() && AfxGetApp()->GetProfileInt(u"Warnings", u"Mp3Association", 0) == 1)
        return FALSE;
    CString value;
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDrivers32, 0, KEY_READ, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        CRegistry key;
        key.Open(HKEY_LOCAL_MACHINE, kDrivers32, true);
        value = key.ReadString(u"msacm.l3acm", u"");
    }
    value.MakeLower();
    if (value.Find(u"l3codecp.acm") >= 0)
        return FALSE;
    // Present means a regular file there; loading it to find out would run its code.
    CString dir = folder.IsEmpty() ? ProgramFolder() : folder;
    std::string path = win::Utf16ToUtf8(dir.GetString()) + "/l3codecp.acm";
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}

void RegisterMp3Codec()
{
    CRegistry key;
    if (key.Open(HKEY_LOCAL_MACHINE, kDrivers32, false) == ERROR_SUCCESS) {
        key.WriteString(u"msacm.l3acm", u"l3codecp.acm");
        if (key.ReadString(u"msacm.l3acm", u"") == u"l3codecp.acm")
            return;
    }
    // No right to the machine hive: the registrar beside the editor does it.
    std::string exe = win::Utf16ToUtf8(ProgramFolder().GetString()) + "/wendmoor";
    g_launchRegistrar({exe, "-mp3reg"});
}

void RunMp3CheckDialog(CWnd* parent)
{
    BOOL dontShow = AfxGetApp()->GetProfileInt(u"Warnings", u"Mp3Association", 0) == 1;
    CString text = CString(AfxGetAppName()) +
                   u" has detected that the professional version of the Fraunhofer MP3 codec is present on your "
                   u"system, but not set as the default codec for MP3 files.\n\nAssociate the professional codec "
                   u"with mp3 files?";
    int answer = afx::MessageBoxWithCheck(parent ? parent->m_hWnd : nullptr, text, AfxGetAppName(),
                                          MB_YESNO | MB_ICONQUESTION, u"Don't show this warning again", &dontShow);
    if (answer == IDYES)
        RegisterMp3Codec();
    AfxGetApp()->WriteProfileInt(u"Warnings", u"Mp3Association", dontShow ? 1 : 0);
}

} // namespace harmolith
