// CLameSettings: the encoder settings dialog over the export object's configuration record.
// Nothing is validated here: what the encoder does not take ends the export that tries it.
#include <cstdlib>
#include <mutex>
#include <vector>

#include "LameExport.h"
#include "PellmarkStrings.h"
#include "afx/atlwin.h"
#include "afx/resources.h"
#include "win/module.h"
#include "win/strings.h"

namespace pellmark {
namespace {

// Shows a modal dialog over a caller's BE_CONFIG and writes the user's choices back when OK is
// pressed. RunLameSettingsDialog builds the dialog on the stack; the template is registered on
// first use, and WM_INITDIALOG fills the controls from the record. From then on the edits live in
// the controls alone, and radio clicks just switch which controls are enabled. OnOK reads the
// controls back, turning list texts into numbers with the same parser that matched them on the way
// in, so Cancel leaves the record untouched.
constexpr UINT IDD_LAME_SETTINGS = 103;
// The settings test drives the controls by these numbers, so renumbering one breaks it.
constexpr int IDC_BITRATE = 204, IDC_STEREO_MODE = 205, IDC_MIN_BITRATE = 206, IDC_FIXED = 207, IDC_VARIABLE = 208,
              IDC_MAX_BITRATE = 209, IDC_QUALITY = 210;

HINSTANCE Resources()
{
    static std::once_flag once;
    const HINSTANCE module = ThisModuleHandle();
    // The template is added once per process, however many dialogs are opened; later calls just
    // return the module.
    std::call_once(once, [module] {
        // A drop-down list takes no typed text, so what it shows is either one of its items or
        // nothing. ListValue relies on that.
        const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        // Order matters here: WS_GROUP on the fixed-rate button opens the radio group and WS_GROUP
        // on the bit rate list ends it, so the two buttons exclude each other.
        afx::Resources(module).AddDialog(
            {IDD_LAME_SETTINGS,
             u"Lame Encoder Settings",
             0,
             0,
             224,
             204,
             WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
             0,
             u"MS Sans Serif",
             8,
             {{WC_BUTTON, -1, u"", 7, 7, 210, 38, BS_GROUPBOX},
              {WC_BUTTON, -1, u"", 7, 49, 210, 95, BS_GROUPBOX},
              {WC_BUTTON, IDC_FIXED, u"Fixed bit rate", 13, 8, 58, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDC_VARIABLE, u"Variable bit rate", 13, 49, 65, 10, BS_AUTORADIOBUTTON},
              {WC_STATIC, -1, u"Bit rate:", 16, 23, 66, 8, 0},
              {WC_COMBOBOX, IDC_BITRATE, u"", 91, 21, 110, 89, list | WS_GROUP},
              {WC_STATIC, -1, u"Quality:", 14, 67, 66, 8, 0},
              {TRACKBAR_CLASS, IDC_QUALITY, u"", 91, 62, 110, 15, TBS_HORZ | TBS_NOTICKS | WS_TABSTOP},
              // Position 0, at the left, is the encoder's highest quality.
              {WC_STATIC, -1, u"Maximum quality", 91, 79, 52, 16, SS_CENTER},
              {WC_STATIC, -1, u"Maximum compression", 149, 79, 52, 16, SS_CENTER},
              {WC_STATIC, -1, u"Minimum bit rate:", 14, 107, 66, 8, 0},
              {WC_COMBOBOX, IDC_MIN_BITRATE, u"", 91, 106, 110, 89, list},
              {WC_STATIC, -1, u"Maximum bit rate:", 13, 123, 66, 8, 0},
              {WC_COMBOBOX, IDC_MAX_BITRATE, u"", 91, 123, 110, 89, list},
              {WC_STATIC, -1, u"Stereo mode:", 7, 156, 66, 8, 0},
              {WC_COMBOBOX, IDC_STEREO_MODE, u"", 91, 153, 126, 80, list},
              {WC_BUTTON, IDOK, u"OK", 7, 181, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 67, 181, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
    });
    return module;
}

// The items of a string-table entry separated by ";"; splitting stops when what is left is one
// character or shorter.
std::vector<std::u16string> Items(int id)
{
    std::vector<std::u16string> out;
    std::u16string rest = LoadPellmarkString(id);
    while (rest.size() > 1) {
        const std::size_t semi = rest.find(u';');
        out.push_back(rest.substr(0, semi));
        // The last item has no ";" after it: substr has already taken the whole rest, and going on
        // would restart from position 0.
        if (semi == std::u16string::npos)
            break;
        rest = rest.substr(semi + 1);
    }
    return out;
}

// The decimal number a text begins with; 0 without digits.
std::uint32_t LeadingNumber(const std::u16string& text)
{
    // For "128 kbits / sec." v goes 1, 12, 128 and the space ends the loop.
    std::uint32_t v = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9')
            break;
        v = v * 10 + static_cast<std::uint32_t>(c - u'0');
    }
    return v;
}

class CLameSettings : public CAxDialogImpl<CLameSettings> {
public:
    enum { IDD = IDD_LAME_SETTINGS };
    static HINSTANCE GetResourceInstance() { return Resources(); }
    explicit CLameSettings(BE_CONFIG* config) : m_config(config) {}

    BEGIN_MSG_MAP(CLameSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Each rate goes into all three lists, and the index CB_ADDSTRING returns is what gets
        // selected. A stored rate that matches no item, such as 100, leaves its list without a
        // selection.
        for (const std::u16string& item : Items(103)) {
            const std::uint32_t value = LeadingNumber(item);
            const auto text = reinterpret_cast<LPARAM>(item.c_str());
            const LRESULT a = ::SendDlgItemMessageW(m_hWnd, IDC_BITRATE, CB_ADDSTRING, 0, text);
            if (value == m_config->dwBitrate)
                ::SendDlgItemMessageW(m_hWnd, IDC_BITRATE, CB_SETCURSEL, static_cast<WPARAM>(a), 0);
            const LRESULT b = ::SendDlgItemMessageW(m_hWnd, IDC_MIN_BITRATE, CB_ADDSTRING, 0, text);
            // dwBitrate is also the minimum of a variable rate, so this list starts on the same
            // item as the fixed one.
            if (value == m_config->dwBitrate)
                ::SendDlgItemMessageW(m_hWnd, IDC_MIN_BITRATE, CB_SETCURSEL, static_cast<WPARAM>(b), 0);
            const LRESULT c = ::SendDlgItemMessageW(m_hWnd, IDC_MAX_BITRATE, CB_ADDSTRING, 0, text);
            if (value == m_config->dwMaxBitrate)
                ::SendDlgItemMessageW(m_hWnd, IDC_MAX_BITRATE, CB_SETCURSEL, static_cast<WPARAM>(c), 0);
        }
        for (const std::u16string& item : Items(104))
            ::SendDlgItemMessageW(m_hWnd, IDC_STEREO_MODE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
        // The item's index is the mode itself: 1 is "Joint stereo". Another value selects nothing,
        // and OnOK then keeps it.
        if (m_config->nMode >= 0 && m_config->nMode <= 2)
            ::SendDlgItemMessageW(m_hWnd, IDC_STEREO_MODE, CB_SETCURSEL, static_cast<WPARAM>(m_config->nMode), 0);
        const bool variable = m_config->bEnableVBR != 0;
        CheckDlgButton(IDC_VARIABLE, variable ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(IDC_FIXED, variable ? BST_UNCHECKED : BST_CHECKED);
        // Setting the checks from code sends no click, so the enabled state has to be set here as
        // well.
        Enable(variable);
        ::SendDlgItemMessageW(m_hWnd, IDC_QUALITY, TBM_SETRANGE, TRUE, MAKELPARAM(0, 9));
        ::SendDlgItemMessageW(m_hWnd, IDC_QUALITY, TBM_SETPOS, TRUE, static_cast<LPARAM>(m_config->nVBRQuality));
        ::SendDlgItemMessageW(m_hWnd, IDC_QUALITY, TBM_SETTICFREQ, 1, 0);
        return TRUE;
    }

    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
    {
        // Button clicks carry notification code 0. List notifications such as a changed selection
        // have other codes and are passed on.
        if (HIWORD(wp) != 0) {
            handled = FALSE;
            return 0;
        }
        switch (LOWORD(wp)) {
        case IDOK: OnOK(); break;
        case IDCANCEL: EndDialog(IDCANCEL); break;
        // The auto radio buttons move the check mark themselves; what remains is to enable the
        // matching controls.
        case IDC_FIXED: Enable(false); break;
        case IDC_VARIABLE: Enable(true); break;
        default: handled = FALSE; break;
        }
        return 0;
    }

private:
    void OnOK()
    {
        if (IsDlgButtonChecked(IDC_FIXED) == BST_CHECKED) {
            // dwMaxBitrate is left alone, so a maximum of 320 survives a switch to a fixed rate.
            m_config->bEnableVBR = 0;
            m_config->dwBitrate = ListValue(IDC_BITRATE);
        } else {
            m_config->bEnableVBR = 1;
            m_config->dwBitrate = ListValue(IDC_MIN_BITRATE);
            m_config->dwMaxBitrate = ListValue(IDC_MAX_BITRATE);
        }
        const LRESULT mode = ::SendDlgItemMessageW(m_hWnd, IDC_STEREO_MODE, CB_GETCURSEL, 0, 0);
        // CB_GETCURSEL gives -1 without a selection, so a stored mode of 3 stays 3.
        if (mode >= 0 && mode <= 2)
            m_config->nMode = static_cast<std::int32_t>(mode);
        m_config->nVBRQuality = static_cast<std::int32_t>(::SendDlgItemMessageW(m_hWnd, IDC_QUALITY, TBM_GETPOS, 0, 0));
        EndDialog(IDOK);
    }

    // Disabled controls keep their selection, so switching back and forth loses nothing.
    void Enable(bool variable)
    {
        ::EnableWindow(GetDlgItem(IDC_BITRATE), variable ? FALSE : TRUE);
        ::EnableWindow(GetDlgItem(IDC_MAX_BITRATE), variable ? TRUE : FALSE);
        ::EnableWindow(GetDlgItem(IDC_MIN_BITRATE), variable ? TRUE : FALSE);
        ::EnableWindow(GetDlgItem(IDC_QUALITY), variable ? TRUE : FALSE);
    }

    // The value of the text a list shows.
    std::uint32_t ListValue(int id)
    {
        // A list without a selection gives an empty text, hence 0, and OnOK stores that 0.
        char16_t text[64] = {};
        ::GetDlgItemTextW(m_hWnd, id, text, 64);
        return LeadingNumber(text);
    }

    // Not owned; the record must outlive the dialog, which holds because DoModal returns before
    // the caller's reference ends.
    BE_CONFIG* m_config;
};

} // namespace

// True means OK was pressed and config was rewritten; Cancel or a dialog that could not be created
// gives false. A parent of 0 means no owner window.
bool RunLameSettingsDialog(ULONG parent, BE_CONFIG& config)
{
    CLameSettings dlg(&config);
    return dlg.DoModal(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent))) == IDOK;
}

} // namespace pellmark
