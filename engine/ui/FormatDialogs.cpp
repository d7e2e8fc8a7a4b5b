/*
 * Runs the modal settings dialogs for Wave, FLAC and Ogg Vorbis encoding and for raw import, from
 * templates built in code. Each run copies the caller's values into a dialog object, which fills
 * its controls from them in OnInitDialog and collects the user's choices in OnCommand. The values
 * go back to the caller only when DoModal returns IDOK, so a cancel leaves them as they were.
 * Control ids, list positions and lookup tables depend on each other: a change in a template or a
 * fill loop has to be matched in the handler that reads it.
 */
#include "FormatDialogs.h"

#include <mutex>
#include <utility>
#include <vector>

#include <cstdio>
#include <cstdlib>

#include "FilterStrings.h"
#include "afx/atlwin.h"
#include "afx/resources.h"
#include "win/module.h"
#include "win/strings.h"

namespace engine {
namespace {

constexpr UINT IDD_WAV_SETTINGS = 110;
constexpr UINT IDD_FLAC_SETTINGS = 120;
constexpr UINT IDD_OGG_SETTINGS = 111;
constexpr UINT IDD_RAW_OPTIONS = 119;

// Registers all four templates on the first call and returns the module handle on every call. The
// dialogs get their handle through this function, so their templates exist by then. Control ids
// are unique only within one template: 207 is a radio button in the Wave dialog and a combo box in
// the Ogg one.
HINSTANCE EngineResources()
{
    static std::once_flag once;
    const HINSTANCE module = ThisModuleHandle();
    std::call_once(once, [module] {
        const DWORD radio = BS_AUTORADIOBUTTON;
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
        afx::Resources(module).AddDialog(
            {IDD_WAV_SETTINGS,
             u"Wave Encoder Settings",
             0,
             0,
             207,
             113,
             style,
             0,
             u"MS Sans Serif",
             8,
             {{WC_BUTTON, -1, u"Number format", 7, 7, 193, 76, BS_GROUPBOX},
              {WC_BUTTON, 203, u"8 bit linear PCM", 16, 20, 177, 10, radio | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, 204, u"16 bit linear PCM", 16, 31, 177, 10, radio},
              {WC_BUTTON, 205, u"24 bit linear PCM", 16, 42, 177, 10, radio},
              {WC_BUTTON, 206, u"32 bit linear PCM", 16, 53, 177, 10, radio},
              {WC_BUTTON, 207, u"32 bit IEEE floating point", 16, 64, 177, 10, radio},
              {WC_BUTTON, IDOK, u"OK", 7, 90, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 66, 90, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
        afx::Resources(module).AddDialog(
            {IDD_FLAC_SETTINGS,
             u"FLAC Encoder Settings",
             0,
             0,
             207,
             89,
             style,
             0,
             u"MS Sans Serif",
             8,
             {{WC_BUTTON, -1, u"Number format", 7, 7, 193, 53, BS_GROUPBOX},
              {WC_BUTTON, 203, u"8 bit linear PCM", 16, 20, 177, 10, radio | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, 204, u"16 bit linear PCM", 16, 31, 177, 10, radio},
              {WC_BUTTON, 205, u"24 bit linear PCM", 16, 42, 177, 10, radio},
              {WC_BUTTON, IDOK, u"OK", 7, 66, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 66, 66, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
        afx::Resources(module).AddDialog(
            {IDD_OGG_SETTINGS,
             u"Ogg Vorbis Encoder Settings",
             0,
             0,
             230,
             126,
             style,
             0,
             u"MS Sans Serif",
             8,
             {{WC_BUTTON, -1, u"Bit rate", 7, 7, 216, 90, BS_GROUPBOX},
              {WC_BUTTON, 204, u"Variable bit rate:", 16, 20, 100, 10, radio | WS_GROUP | WS_TABSTOP},
              {TRACKBAR_CLASS, 205, u"", 16, 33, 160, 16, TBS_HORZ | TBS_AUTOTICKS | WS_TABSTOP},
              {WC_EDIT, 210, u"", 182, 34, 32, 12, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
              {WC_STATIC, -1, u"Maximum compression", 16, 51, 80, 8, 0},
              {WC_STATIC, -1, u"Maximum quality", 120, 51, 56, 8, 0},
              {WC_BUTTON, 206, u"Fixed bit rate:", 16, 68, 100, 10, radio},
              {WC_COMBOBOX, 207, u"", 120, 66, 94, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_DISABLED},
              {WC_BUTTON, IDOK, u"OK", 7, 104, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 66, 104, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
        afx::Resources(module).AddDialog(
            {IDD_RAW_OPTIONS,
             u"Raw Import Options",
             0,
             0,
             212,
             126,
             style,
             0,
             u"MS Sans Serif",
             8,
             {{WC_STATIC, -1, u"Sampling Frequency:", 7, 11, 116, 8, 0},
              {WC_COMBOBOX, 214, u"", 127, 8, 78, 54, CBS_DROPDOWN | WS_VSCROLL | WS_TABSTOP},
              {WC_STATIC, -1, u"Number of Channels:", 7, 27, 116, 8, 0},
              {WC_COMBOBOX, 215, u"", 127, 24, 78, 57, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
              {WC_STATIC, -1, u"Number format:", 7, 43, 116, 8, 0},
              {WC_COMBOBOX, 216, u"", 128, 40, 77, 61, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
              {WC_BUTTON, -1, u"Advanced", 7, 62, 198, 33, BS_GROUPBOX},
              {WC_STATIC, -1, u"Header Size:", 18, 77, 86, 8, 0},
              {WC_EDIT, 210, u"", 129, 73, 60, 14, ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
              {WC_BUTTON, IDOK, u"OK", 7, 102, 50, 16, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP},
              {WC_BUTTON, IDCANCEL, u"Cancel", 63, 102, 50, 16, BS_PUSHBUTTON | WS_TABSTOP}}});
    });
    return module;
}

// One radio button per format: its id, width and float flag.
struct FormatButton {
    int id;
    int bits;
    bool isFloat;
};

// One radio button dialog whose template id is a compile-time parameter and whose buttons come
// from a table, so the handlers name no ids of their own. The base class depends on Idd, which is
// why inherited methods need `this->` to be found.
template <UINT Idd> class CFormatDialog : public CAxDialogImpl<CFormatDialog<Idd>> {
public:
    enum { IDD = Idd };
    static HINSTANCE GetResourceInstance() { return EngineResources(); }

    // The table is taken by value and moved in, so the dialog owns it for as long as it runs and
    // callers can pass a temporary list.
    CFormatDialog(std::vector<FormatButton> buttons, int bits, bool isFloat)
        : m_buttons(std::move(buttons)),
          m_bits(bits),
          m_float(isFloat)
    {}

    BEGIN_MSG_MAP(CFormatDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        for (const FormatButton& b : m_buttons)
            this->CheckDlgButton(b.id, BST_UNCHECKED);
        // The float button shows a float choice whatever the width said.
        if (m_float)
            m_bits = 32;
        // Width and flag must both match, since the integer and float buttons can share the width
        // 32. A format such as 20 bits matches no button; it stays in the members and is returned
        // on OK unless the user clicks one.
        for (const FormatButton& b : m_buttons)
            if (b.isFloat == m_float && b.bits == m_bits) {
                this->CheckDlgButton(b.id, BST_CHECKED);
                break;
            }
        return TRUE;
    }

    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
    {
        const int id = LOWORD(wp);
        // Only clicks may reach the id tests below; other notifications are reported as unhandled.
        if (HIWORD(wp) != BN_CLICKED) {
            handled = FALSE;
            return 0;
        }
        if (id == IDOK || id == IDCANCEL) {
            this->EndDialog(id);
            return 0;
        }
        // A click stores width and flag together, so the two cannot drift apart. With the Wave
        // table, clicking 207 gives 32 and true, and then 206 gives 32 and false.
        for (const FormatButton& b : m_buttons)
            if (b.id == id) {
                m_bits = b.bits;
                m_float = b.isFloat;
                return 0;
            }
        // Reached for a click on a control that is neither in the table nor OK or Cancel.
        handled = FALSE;
        return 0;
    }

    std::vector<FormatButton> m_buttons;
    int m_bits;
    bool m_float;
};

// The list is filled in this order, so the index read from it leads straight back to the rate;
// index 4 is 128. The loop bound 11 and the last index 10 in the handlers must follow the length
// of this table.
constexpr LONG kOggRates[] = {45, 56, 64, 96, 128, 160, 192, 256, 320, 384, 500};

// Every control writes to m_s as it changes, so OK only has to close the dialog. Quality and fixed
// rate are both kept whichever mode is active; the mode decides which controls are enabled, not
// which values survive.
class COggSettings : public CAxDialogImpl<COggSettings> {
public:
    enum { IDD = IDD_OGG_SETTINGS };
    static HINSTANCE GetResourceInstance() { return EngineResources(); }
    explicit COggSettings(const OggSettings& s) : m_s(s) {}

    BEGIN_MSG_MAP(COggSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_HSCROLL, OnScroll)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        // Stays -1 when the rate is not in the table. The list then shows no selection, and
        // m_s.bitRate keeps its value until the user picks an entry.
        int selected = -1;
        for (int i = 0; i < 11; ++i) {
            const std::u16string text = FormatEngineNumber(110, kOggRates[i]);
            ::SendDlgItemMessageW(m_hWnd, 207, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            if (kOggRates[i] == m_s.bitRate)
                selected = i;
        }
        if (selected >= 0)
            ::SendDlgItemMessageW(m_hWnd, 207, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
        CheckDlgButton(m_s.fixedRate ? 206 : 204, BST_CHECKED);
        // The template starts with the rate list disabled, so the state has to be brought in line
        // with the mode before the dialog is used.
        Enable(m_s.fixedRate);
        ::SendDlgItemMessageW(m_hWnd, 205, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        ::SendDlgItemMessageW(m_hWnd, 205, TBM_SETTICFREQ, 10, 0);
        ::SendDlgItemMessageW(m_hWnd, 205, TBM_SETPOS, TRUE,
                              static_cast<LPARAM>(static_cast<double>(m_s.quality) * 100.0));
        // Comes after the range and position are set, because changing the edit's text can raise
        // EN_CHANGE, whose handler moves the track bar again.
        ShowQuality();
        return TRUE;
    }

    LRESULT OnScroll(UINT, WPARAM wp, LPARAM, BOOL&)
    {
        // Only the release of the thumb takes the track bar's value.
        if (LOWORD(wp) == TB_ENDTRACK) {
            // The bar runs from 0 to 100 and the quality from 0 to 1, so position 37 becomes 0.37.
            // ShowQuality then brings the edit field into step.
            m_s.quality = static_cast<float>(::SendDlgItemMessageW(m_hWnd, 205, TBM_GETPOS, 0, 0)) / 100.0f;
            ShowQuality();
        }
        return 0;
    }

    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
    {
        // The high word is needed here because buttons, the list and the edit field all report
        // through WM_COMMAND with different notification codes.
        const int id = LOWORD(wp), code = HIWORD(wp);
        if (code == BN_CLICKED && (id == IDOK || id == IDCANCEL)) {
            EndDialog(id);
        } else if (code == BN_CLICKED && (id == 204 || id == 206)) {
            // 206 is the fixed rate button and 204 the variable one, so the comparison gives the
            // flag directly. Enable then swaps which controls accept input.
            m_s.fixedRate = id == 206;
            Enable(m_s.fixedRate);
        } else if (code == CBN_SELCHANGE && id == 207) {
            // The range test drops the -1 that means no selection, so the table is never indexed
            // with it and the previous rate remains.
            const LRESULT i = ::SendDlgItemMessageW(m_hWnd, 207, CB_GETCURSEL, 0, 0);
            if (i >= 0 && i <= 10)
                m_s.bitRate = kOggRates[i];
        } else if (code == EN_CHANGE && id == 210) {
            // Holds up to 63 characters and the terminator; longer input is cut. Zeroing the
            // buffer makes it an empty string if no text can be fetched.
            char16_t buf[64] = {};
            ::GetDlgItemTextW(m_hWnd, 210, buf, 64);
            // Text that does not start with a number, including an empty field, gives 0.
            float q = std::strtof(win::Utf16ToUtf8(buf).c_str(), nullptr);
            // Numbers outside the range go to the nearer end, so 1.5 counts as 1. The edit field
            // is not rewritten, since that would disturb the user's typing and raise EN_CHANGE
            // again. Setting the bar's position by message sends no WM_HSCROLL, so the update ends
            // there.
            m_s.quality = q < 0.0f ? 0.0f : q > 1.0f ? 1.0f : q;
            ::SendDlgItemMessageW(m_hWnd, 205, TBM_SETPOS, TRUE,
                                  static_cast<LPARAM>(static_cast<double>(m_s.quality) * 100.0));
        } else {
            handled = FALSE;
        }
        return 0;
    }

    OggSettings m_s;

private:
    // The bar and the quality field belong to the variable mode and the list to the fixed one, so
    // exactly one group is enabled at a time. Call it after each change of m_s.fixedRate.
    void Enable(bool fixed)
    {
        ::EnableWindow(::GetDlgItem(m_hWnd, 205), fixed ? FALSE : TRUE);
        ::EnableWindow(::GetDlgItem(m_hWnd, 210), fixed ? FALSE : TRUE);
        ::EnableWindow(::GetDlgItem(m_hWnd, 207), fixed ? TRUE : FALSE);
    }
    // Writes the quality with two decimals, for example 0.50, which matches the hundredths of the
    // track bar. The edit's EN_CHANGE can lead back into OnCommand, which parses this text.
    void ShowQuality()
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", static_cast<double>(m_s.quality));
        ::SetDlgItemTextW(m_hWnd, 210, win::Utf8ToUtf16(text).c_str());
    }
};

// Leading decimal digits (with a sign), 0 when the text does not start with a number.
long LeadingNumber(const char16_t* text) { return std::strtol(win::Utf16ToUtf8(text).c_str(), nullptr, 10); }

// Nothing is stored while the user edits; OnCommand reads all the controls together on OK. The
// sampling rate box is an editable drop-down, so its text counts and not its index, while the
// channel and format lists are read by position.
class CRawOptions : public CAxDialogImpl<CRawOptions> {
public:
    enum { IDD = IDD_RAW_OPTIONS };
    static HINSTANCE GetResourceInstance() { return EngineResources(); }
    explicit CRawOptions(const RawSettings& s) : m_s(s) {}

    BEGIN_MSG_MAP(CRawOptions)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        static const long rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
        const std::u16string current = win::Utf8ToUtf16(std::to_string(m_s.rate));
        int selected = -1;
        for (int i = 0; i < 9; ++i) {
            const std::u16string text = win::Utf8ToUtf16(std::to_string(rates[i]));
            ::SendDlgItemMessageW(m_hWnd, 214, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
            // An entry is chosen if it begins with the current rate's digits, and the first one
            // wins. 44100 finds itself, and 22 would find 22050. A rate that begins no entry
            // selects nothing.
            if (selected < 0 && text.compare(0, current.size(), current) == 0)
                selected = i;
        }
        if (selected >= 0)
            ::SendDlgItemMessageW(m_hWnd, 214, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
        // These four strings fill positions 0 to 3, which OnCommand translates with its channel
        // table, so both must keep the same order.
        for (int id = 131; id <= 134; ++id) {
            const std::u16string text = LoadEngineString(id);
            ::SendDlgItemMessageW(m_hWnd, 215, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        ::SendDlgItemMessageW(m_hWnd, 215, CB_SETCURSEL, 1, 0);
        // The integer widths take positions 0 to 3 in the order of the bits table in OnCommand.
        for (int bits : {8, 16, 24, 32}) {
            const std::u16string text = FormatEngineNumber(135, bits);
            ::SendDlgItemMessageW(m_hWnd, 216, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        // Must be added last: position 4 is what OnCommand takes as the float format.
        const std::u16string floatText = LoadEngineString(136);
        ::SendDlgItemMessageW(m_hWnd, 216, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(floatText.c_str()));
        ::SendDlgItemMessageW(m_hWnd, 216, CB_SETCURSEL, 1, 0);
        ::SetDlgItemTextW(m_hWnd, 210, win::Utf8ToUtf16(std::to_string(m_s.headerSize)).c_str());
        return TRUE;
    }

    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
    {
        const int id = LOWORD(wp);
        if (HIWORD(wp) != BN_CLICKED || (id != IDOK && id != IDCANCEL)) {
            handled = FALSE;
            return 0;
        }
        // On Cancel the controls are not read, and m_s is thrown away with the dialog object.
        if (id == IDOK) {
            // Room for 200 characters and the terminator. The size passed to the call counts the
            // terminator too.
            char16_t buf[201] = {};
            ::GetDlgItemTextW(m_hWnd, 214, buf, 201);
            // Reading the text covers both a picked entry and a typed rate. Parsing stops at the
            // first character that is not a digit, so "44100 Hz" gives 44100, and text without a
            // leading number gives 0.
            m_s.rate = static_cast<LONG>(LeadingNumber(buf));
            // Indexed by list position, so position 2 means 6 channels. With no selection the
            // index is -1, and the old channel count is kept.
            static const SHORT channels[] = {1, 2, 6, 8};
            const LRESULT c = ::SendDlgItemMessageW(m_hWnd, 215, CB_GETCURSEL, 0, 0);
            if (c >= 0 && c <= 3)
                m_s.channels = channels[c];
            const LRESULT f = ::SendDlgItemMessageW(m_hWnd, 216, CB_GETCURSEL, 0, 0);
            if (f >= 0 && f <= 4) {
                // Positions 3 and 4 both mean 32 bits; only the comparison with 4 tells float from
                // integer. Width and flag are set in the same branch so that they stay a valid
                // pair.
                static const SHORT bits[] = {8, 16, 24, 32, 32};
                m_s.bits = bits[f];
                m_s.isFloat = f == 4;
            }
            char16_t header[201] = {};
            ::GetDlgItemTextW(m_hWnd, 210, header, 201);
            m_s.headerSize = static_cast<LONG>(LeadingNumber(header));
        }
        EndDialog(id);
        return 0;
    }

    RawSettings m_s;
};

HWND ParentWindow(ULONG parent) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(parent)); }

} // namespace

bool RunWavSettingsDialog(ULONG parent, SHORT& bits, bool& isFloat)
{
    // The ids must match the radio buttons in the Wave template. A float request shows button 207
    // whatever width came in, and OK then returns 32 bits for it.
    CFormatDialog<IDD_WAV_SETTINGS> dlg(
        {{203, 8, false}, {204, 16, false}, {205, 24, false}, {206, 32, false}, {207, 32, true}}, bits, isFloat);
    if (dlg.DoModal(ParentWindow(parent)) != IDOK)
        return false;
    bits = static_cast<SHORT>(dlg.m_bits);
    isFloat = dlg.m_float;
    return true;
}

bool RunOggSettingsDialog(ULONG parent, OggSettings& settings)
{
    // The dialog edits a copy of the whole structure, so a cancel after moving the bar or
    // switching the mode loses those changes.
    COggSettings dlg(settings);
    if (dlg.DoModal(ParentWindow(parent)) != IDOK)
        return false;
    settings = dlg.m_s;
    return true;
}

bool RunRawOptionsDialog(RawSettings& settings)
{
    CRawOptions dlg(settings);
    // A null owner means that no window is disabled while the dialog is open.
    if (dlg.DoModal(nullptr) != IDOK)
        return false;
    settings = dlg.m_s;
    return true;
}

// Defined here because EngineResources has internal linkage and cannot be reached from outside
// this source.
HINSTANCE CFlacSettings::GetResourceInstance() { return EngineResources(); }

namespace {
// Both handlers below walk this table, so a new width needs an entry here and a button with the
// same id in the FLAC template.
constexpr std::pair<int, SHORT> kFlacButtons[] = {{203, 8}, {204, 16}, {205, 24}};
} // namespace

LRESULT CFlacSettings::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
{
    for (const auto& [id, bits] : kFlacButtons)
        CheckDlgButton(id, BST_UNCHECKED);
    // A width without a button, such as 20, leaves all three unchecked. It remains in
    // m_nBitsPerSample until a button is clicked.
    for (const auto& [id, bits] : kFlacButtons)
        if (bits == m_nBitsPerSample)
            CheckDlgButton(id, BST_CHECKED);
    return TRUE;
}

// Follows the pattern of the Wave dialog: a radio click stores its width at once, OK and Cancel
// end the dialog with their id, and the rest is marked as not handled.
LRESULT CFlacSettings::OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled)
{
    const int id = LOWORD(wp);
    if (HIWORD(wp) != BN_CLICKED) {
        handled = FALSE;
        return 0;
    }
    if (id == IDOK || id == IDCANCEL) {
        EndDialog(id);
        return 0;
    }
    for (const auto& [button, bits] : kFlacButtons)
        if (button == id) {
            m_nBitsPerSample = bits;
            return 0;
        }
    handled = FALSE;
    return 0;
}

bool RunFlacSettingsDialog(ULONG parent, SHORT& bits)
{
    CFlacSettings dlg;
    // Set before DoModal because OnInitDialog reads it to check the matching button.
    dlg.m_nBitsPerSample = bits;
    if (dlg.DoModal(ParentWindow(parent)) != IDOK)
        return false;
    // Reached only after OK; the member outlives the window, so it can still be read here.
    bits = dlg.m_nBitsPerSample;
    return true;
}

} // namespace engine
