// The AAC encoder settings dialog (118): one drop-down list of bit rates, entry i for code i.
#include <mutex>
#include <string>

#include "Dialogs.h"
#include "afx/atlwin.h"
#include "afx/resources.h"
#include "win/module.h"
#include "win/strings.h"

namespace engine {
namespace {

// The same number appears in the template and as the class's IDD, which is how the dialog and its
// layout are tied together.
constexpr UINT IDD_AAC_SETTINGS = 118;
constexpr int IDC_AAC_BITRATE = 205;
// The position in this array is the stored code, so code 2 means 160. Reordering or inserting
// entries would change the meaning of codes already held by callers.
constexpr int kAacRates[] = {96, 128, 160, 192};

// Fetching the handle is also what registers the template, so a caller cannot get one without the
// other. The once_flag keeps a second opening of the dialog from adding template 118 again.
HINSTANCE AacResources()
{
    static std::once_flag once;
    const HINSTANCE module = ThisModuleHandle();
    std::call_once(once, [module] {
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
        afx::Resources(module).AddDialog(
            {IDD_AAC_SETTINGS,
             u"AAC Encoder Settings",
             0,
             0,
             186,
             62,
             style,
             0,
             u"MS Sans Serif",
             8,
             {{WC_STATIC, -1, u"Bit rate:", 7, 12, 50, 8, 0},
              {WC_COMBOBOX, IDC_AAC_BITRATE, u"", 60, 9, 70, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
              {WC_STATIC, -1, u"bits/s", 136, 12, 40, 8, 0},
              {WC_BUTTON, IDOK, u"OK", 7, 39, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 66, 39, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
    });
    return module;
}

class CAACSettings : public CAxDialogImpl<CAACSettings> {
public:
    enum { IDD = IDD_AAC_SETTINGS };
    static HINSTANCE GetResourceInstance() { return AacResources(); }
    explicit CAACSettings(DWORD code) : m_code(code) {}

    BEGIN_MSG_MAP(CAACSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        for (int rate : kAacRates) {
            const std::u16string text = win::Utf8ToUtf16(std::to_string(rate));
            ::SendDlgItemMessageW(m_hWnd, IDC_AAC_BITRATE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        // 3 is the last index of kAacRates and must grow with it. The code is unsigned, so a
        // stored -1 arrives as 0xFFFFFFFF, fails this test and leaves the list without a
        // selection.
        if (m_code <= 3)
            ::SendDlgItemMessageW(m_hWnd, IDC_AAC_BITRATE, CB_SETCURSEL, static_cast<WPARAM>(m_code), 0);
        return TRUE;
    }

    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
    {
        const int id = LOWORD(wp);
        // Selection changes in the list also arrive as WM_COMMAND, but they are passed on, since
        // the list is read just once, on OK.
        if (HIWORD(wp) != BN_CLICKED || (id != IDOK && id != IDCANCEL)) {
            handled = FALSE;
            return 0;
        }
        // The list is gone once DoModal returns, so its index is saved in m_code now. CB_ERR (-1)
        // for no selection is kept as 0xFFFFFFFF.
        if (id == IDOK)
            m_code = static_cast<DWORD>(::SendDlgItemMessageW(m_hWnd, IDC_AAC_BITRATE, CB_GETCURSEL, 0, 0));
        EndDialog(id);
        return 0;
    }

    DWORD m_code;
};

} // namespace

bool RunAacSettingsDialog(ULONG parent, DWORD& code)
{
    CAACSettings dlg(code);
    // The window id is widened to pointer size before it becomes a handle. Any result but IDOK
    // returns early and leaves the caller's code untouched.
    if (dlg.DoModal(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent))) != IDOK)
        return false;
    code = dlg.m_code;
    return true;
}

} // namespace engine
