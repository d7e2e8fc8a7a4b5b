// The media graph export's settings dialogs: WMA (107, three bit rates) and MPEG layer 3
// (113, a list of bit rates up to what the encoder offers).
#include <algorithm>
#include <mutex>

#include "Dialogs.h"
#include "FilterStrings.h"
#include "afx/atlwin.h"
#include "afx/resources.h"
#include "win/module.h"

namespace engine {
namespace {

constexpr UINT IDD_WMA_SETTINGS = 107;
constexpr UINT IDD_MPEG_SETTINGS = 113;
// The rates must stay in ascending order because filling the list stops at the first one above the
// limit. OnCommand also uses the list position as an index here, with 6 as the last.
constexpr DWORD kMpegRates[] = {56, 64, 96, 128, 192, 256, 320};

// Both templates are registered in one guarded step, so opening either dialog first prepares the
// other as well, and later calls just return the handle.
HINSTANCE DialogResources()
{
    static std::once_flag once;
    const HINSTANCE module = ThisModuleHandle();
    std::call_once(once, [module] {
        const DWORD radio = BS_AUTORADIOBUTTON;
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
        afx::Resources(module).AddDialog(
            {IDD_WMA_SETTINGS,
             u"WMA Encoder Settings",
             0,
             0,
             207,
             80,
             style,
             0,
             u"MS Sans Serif",
             8,
             {{WC_BUTTON, -1, u"Encoding bit rate", 7, 7, 193, 45, BS_GROUPBOX},
              {WC_BUTTON, 201, u"Encode audio with 64 kbit per second", 16, 19, 177, 10, radio | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, 202, u"Encode audio with 96 kbit per second", 16, 29, 177, 10, radio},
              {WC_BUTTON, 203, u"Encode audio with 128 kbit per second", 16, 39, 177, 10, radio},
              {WC_BUTTON, IDOK, u"OK", 7, 58, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 66, 58, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
        afx::Resources(module).AddDialog(
            {IDD_MPEG_SETTINGS,
             u"MPEG Layer 3 Encoder Settings",
             0,
             0,
             186,
             54,
             style,
             0,
             u"MS Sans Serif",
             8,
             {{WC_STATIC, -1, u"Bit rate:", 7, 10, 50, 8, 0},
              {WC_COMBOBOX, 207, u"", 60, 7, 119, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
              {WC_BUTTON, IDOK, u"OK", 7, 31, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 66, 31, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
    });
    return module;
}

// The choice follows the radio buttons: each click updates m_kbps at once, so OK has nothing to
// read from the controls. The caller's value changes only after DoModal has returned IDOK.
class CWmaSettings : public CAxDialogImpl<CWmaSettings> {
public:
    enum { IDD = IDD_WMA_SETTINGS };
    static HINSTANCE GetResourceInstance() { return DialogResources(); }
    explicit CWmaSettings(DWORD kbps) : m_kbps(kbps) {}

    BEGIN_MSG_MAP(CWmaSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        for (int id = 201; id <= 203; ++id)
            CheckDlgButton(id, BST_UNCHECKED);
        // A rate other than these three checks no button. It stays in m_kbps, and OK hands it back
        // unchanged if the user clicks none.
        if (m_kbps == 64)
            CheckDlgButton(201, BST_CHECKED);
        else if (m_kbps == 96)
            CheckDlgButton(202, BST_CHECKED);
        else if (m_kbps == 128)
            CheckDlgButton(203, BST_CHECKED);
        return TRUE;
    }

    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
    {
        const int id = LOWORD(wp);
        // The control id alone is not enough, since one control can send several notifications.
        // Those that are not clicks are left to further handling.
        if (HIWORD(wp) != BN_CLICKED) {
            handled = FALSE;
            return 0;
        }
        // Buttons 201, 202 and 203 stand for 64, 96 and 128, the same pairing as in OnInitDialog;
        // a click on 202 stores 96. Both places and the template must change together.
        if (id == IDOK || id == IDCANCEL)
            EndDialog(id);
        else if (id >= 201 && id <= 203)
            m_kbps = id == 201 ? 64 : id == 202 ? 96 : 128;
        else
            handled = FALSE;
        return 0;
    }

    DWORD m_kbps;
};

// Unlike the WMA dialog, this one reads its control only on OK. Its list holds the leading part of
// kMpegRates that fits under m_highest, so a list index is also an index into the array.
class CMpegSettings : public CAxDialogImpl<CMpegSettings> {
public:
    enum { IDD = IDD_MPEG_SETTINGS };
    static HINSTANCE GetResourceInstance() { return DialogResources(); }
    CMpegSettings(DWORD kbps, int highest) : m_kbps(kbps), m_highest(highest) {}

    BEGIN_MSG_MAP(CMpegSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // A negative limit must become 0 before the conversion to unsigned, or it would turn into
        // a huge number and admit every rate. With 0 the loop stops at once and the list stays
        // empty.
        const DWORD highest = m_highest > 0 ? static_cast<DWORD>(m_highest) : 0;
        // Lowering the rate first lets the best permitted entry be selected: 320 with a limit of
        // 192 becomes 192, the fifth entry. With a limit of 160 it becomes 160, which matches no
        // entry, so nothing is selected.
        m_kbps = std::min(m_kbps, highest);
        int index = 0;
        for (DWORD rate : kMpegRates) {
            if (rate > highest)
                break;
            const std::u16string text = FormatEngineNumber(110, static_cast<long>(rate));
            ::SendDlgItemMessageW(m_hWnd, 207, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            if (rate == m_kbps)
                ::SendDlgItemMessageW(m_hWnd, 207, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            // The count follows the entries added so far and equals the list position, because the
            // combo box has no sort style.
            ++index;
        }
        return TRUE;
    }

    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
    {
        const int id = LOWORD(wp);
        if (HIWORD(wp) != BN_CLICKED || (id != IDOK && id != IDCANCEL)) {
            handled = FALSE;
            return 0;
        }
        if (id == IDOK) {
            // Without a selection the result is -1, which fails the range test, so m_kbps keeps
            // the value limited in OnInitDialog. Index 3 gives 128.
            const LRESULT i = ::SendDlgItemMessageW(m_hWnd, 207, CB_GETCURSEL, 0, 0);
            if (i >= 0 && i <= 6)
                m_kbps = kMpegRates[i];
        }
        EndDialog(id);
        return 0;
    }

    DWORD m_kbps;
    int m_highest;
};

// Goes through uintptr_t so that the 32-bit id is widened before it is turned into a pointer-sized
// handle.
HWND ParentWindow(ULONG parent) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent)); }

} // namespace

bool RunWmaSettingsDialog(ULONG parent, DWORD& kbps)
{
    CWmaSettings dlg(kbps);
    if (dlg.DoModal(ParentWindow(parent)) != IDOK)
        return false;
    kbps = dlg.m_kbps;
    return true;
}

bool RunMpegSettingsDialog(ULONG parent, DWORD& kbps, int highest)
{
    // The dialog works on its own copy of the rate. Cancelling therefore also discards the
    // lowering to `highest` done while it was being set up.
    CMpegSettings dlg(kbps, highest);
    if (dlg.DoModal(ParentWindow(parent)) != IDOK)
        return false;
    kbps = dlg.m_kbps;
    return true;
}

} // namespace engine
