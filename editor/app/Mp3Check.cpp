/*
 * Offers to register a professional MP3 codec that lies beside the editor while the registry's
 * driver entry does not name it. IsMp3CodecUnregistered decides whether to ask, from the stored
 * warning setting, then the registry, then the disk. RunMp3CheckDialog does not make that check
 * itself; it only shows the dialog, whose OK button acts on the choice through RegisterMp3Codec.
 * The profile value "Mp3Association" links the two ends: OK stores 1 when the box is ticked, and
 * the next check then stops at once.
 */
#include "Mp3Check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "afx/resources.h"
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
    // readlink writes no terminating zero, so the string is built from the returned length.
    std::string p(buf, static_cast<size_t>(n));
    size_t slash = p.rfind('/');
    return CString(win::Utf8ToUtf16(slash == std::string::npos ? p : p.substr(0, slash)).c_str());
}

BOOL IsMp3CodecUnregistered(const CString& folder)
{
    // Only the value 1 silences the offer; a missing value reads as 0 and lets the check go on.
    if (AfxGetApp() && AfxGetApp()->GetProfileInt(u"Warnings", u"Mp3Association", 0) == 1)
        return FALSE;
    CString value;
    HKEY probe = nullptr;
    // When the key cannot be opened, value stays empty, which counts as not registered, and the
    // file on disk decides.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDrivers32, 0, KEY_READ, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        CRegistry key;
        key.Open(HKEY_LOCAL_MACHINE, kDrivers32, true);
        value = key.ReadString(u"msacm.l3acm", u"");
    }
    // Lowercasing and searching accept any spelling and a full path: "C:\WINDOWS\L3CODECP.ACM"
    // becomes "c:\windows\l3codecp.acm", which holds the name, so no offer is made.
    value.MakeLower();
    if (value.Find(u"l3codecp.acm") >= 0)
        return FALSE;
    // Present means a regular file there; loading it to find out would run its code.
    CString dir = folder.IsEmpty() ? ProgramFolder() : folder;
    std::string path = win::Utf16ToUtf8(dir.GetString()) + "/l3codecp.acm";
    struct stat st {};
    // lstat describes a link itself and not its target, so a symbolic link of this name gives
    // FALSE.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}

void RegisterMp3Codec()
{
    CRegistry key;
    if (key.Open(HKEY_LOCAL_MACHINE, kDrivers32, false) == ERROR_SUCCESS) {
        key.WriteString(u"msacm.l3acm", u"l3codecp.acm");
        // The entry is read back, and only a match ends the work here; a write that did not take
        // effect goes on to the registrar.
        if (key.ReadString(u"msacm.l3acm", u"") == u"l3codecp.acm")
            return;
    }
    // No right to the machine hive: the registrar beside the editor does it.
    std::string exe = win::Utf16ToUtf8(ProgramFolder().GetString()) + "/wendmoor";
    g_launchRegistrar({exe, "-mp3reg"});
}

void EnsureMp3CheckResources()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    afx::Resources(AfxGetResourceHandle())
        .AddDialog({IDD_MP3_CHECK,
                    u"\u00A7APPNAME\u00A7",
                    0,
                    0,
                    270,
                    132,
                    WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_CENTER,
                    0,
                    u"MS Shell Dlg",
                    8,
                    {
                        {u"Static", IDC_MP3_DETECTED,
                         u"\u00A7APPNAME\u00A7 has detected that the professional version of the Fraunhofer MP3 "
                         u"codec is present on your system, but not set as the default codec for MP3 files.",
                         10, 8, 250, 26, SS_LEFT},
                        {u"Static", IDC_MP3_REQUIRES,
                         u"\u00A7APPNAME\u00A7 requires either the professional version of the Fraunhoder MP3 "
                         u"codec or the free LAME encoder (lame_enc.dll) for MP3 export.",
                         10, 38, 250, 26, SS_LEFT},
                        {u"Button", IDC_MP3_ASSOCIATE, u"Associate the professional codec with mp3 files", 16, 68,
                         240, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
                        {u"Button", IDC_MP3_LEAVE, u"Leave system settings unchanged", 16, 82, 240, 10,
                         BS_AUTORADIOBUTTON},
                        {u"Button", IDC_MP3_DONT_SHOW, u"Don't show this warning again", 10, 112, 160, 10,
                         BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP},
                        {u"Button", IDOK, u"OK", 210, 108, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP},
                    }});
}

} // namespace harmolith

CMp3CheckDialog::CMp3CheckDialog(CWnd* parent) : CBaseDialog(harmolith::IDD_MP3_CHECK, parent)
{
    // The base class was given only the dialog's id; the template behind it has to be registered
    // before DoModal builds the window.
    harmolith::EnsureMp3CheckResources();
    m_bDontShow = AfxGetApp() && AfxGetApp()->GetProfileInt(u"Warnings", u"Mp3Association", 0) == 1;
}

BOOL CMp3CheckDialog::OnInitDialog()
{
    // The base call comes first, before the controls are touched.
    CBaseDialog::OnInitDialog();
    // The choices' ids are not in order, so each is set on its own.
    CheckDlgButton(harmolith::IDC_MP3_ASSOCIATE, m_nChoice == 0 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(harmolith::IDC_MP3_LEAVE, m_nChoice == 1 ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(harmolith::IDC_MP3_DONT_SHOW, m_bDontShow ? BST_CHECKED : BST_UNCHECKED);
    return TRUE;
}

void CMp3CheckDialog::OnOK()
{
    // The buttons are read before the base OnOK ends the dialog. With neither radio button checked
    // the result is 0, the choice to associate.
    m_nChoice = IsDlgButtonChecked(harmolith::IDC_MP3_LEAVE) == BST_CHECKED ? 1 : 0;
    m_bDontShow = IsDlgButtonChecked(harmolith::IDC_MP3_DONT_SHOW) == BST_CHECKED;
    if (m_nChoice == 0)
        harmolith::RegisterMp3Codec();
    // Stored for both choices, and as 0 when the box is clear, so an earlier 1 does not linger.
    AfxGetApp()->WriteProfileInt(u"Warnings", u"Mp3Association", m_bDontShow ? 1 : 0);
    CBaseDialog::OnOK();
}

namespace harmolith {

void RunMp3CheckDialog(CWnd* parent)
{
    CMp3CheckDialog dlg(parent);
    dlg.DoModal();
}

} // namespace harmolith
