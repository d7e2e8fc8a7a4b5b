// The ASIO channel map dialog (117): one drop-down list per internal channel, offering every
// driver channel of the direction; OK stores the choice under the client's key.
#include <mutex>
#include <string>
#include <vector>

#include "Dialogs.h"
#include "afx/atlwin.h"
#include "afx/resources.h"
#include "afx/winuser.h"
#include "asio/asio.h"
#include "shared/Registry.h"
#include "win/module.h"
#include "win/strings.h"

namespace engine {

namespace {

// Builds the dialog template in code, fills its lists from the driver, and saves the choice in the
// current user's registry. RunAsioChannelMapDialog starts it modally, and OnInitDialog works out
// how many lists are usable and preselects the stored channels. OnOK relies on that count, refuses
// duplicate choices and writes one value per usable list. The list ids, the SOURCE value names and
// the literal ids in OnInitDialog depend on each other and have to change together.
constexpr UINT IDD_ASIO_CHANNEL_MAP = 117;
constexpr int kFirstList = 211;
constexpr int kLists = 8;

std::u16string DeviceString(int id)
{
    switch (id) {
    case 118: return u"You have selected the same ASIO channel for two different internal channels.";
    case 119: return u"ASIO Error";
    default: return {};
    }
}

// Registers the template with the module on the first call, and later calls just return the
// module. call_once keeps this to one registration even if two threads open the dialog together.
HINSTANCE DeviceResources()
{
    static std::once_flag once;
    const HINSTANCE module = ThisModuleHandle();
    std::call_once(once, [module] {
        const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
        const DWORD list = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        static const char16_t* const labels[kLists] = {
            u"Front left:", u"Front right:", u"Front center:",   u"Low Frequency Effects (LFE):",
            u"Back left:",  u"Back right:",  u"Auxillary left:", u"Auxillary right:"};
        afx::DialogTemplate t{
            IDD_ASIO_CHANNEL_MAP, u"ASIO Channel Map", 0, 0, 236, 172, style, 0, u"MS Sans Serif", 8, {}};
        for (int i = 0; i < kLists; ++i) {
            // Rows are 18 units apart, from 9 for the first to 135 for the last, which ends above
            // the buttons at 151.
            const short y = static_cast<short>(9 + 18 * i);
            t.items.push_back({WC_STATIC, -1, labels[i], 7, static_cast<short>(y + 2), 110, 8, 0});
            // The height of 120 includes the opened drop-down part, not just the closed field.
            t.items.push_back({WC_COMBOBOX, kFirstList + i, u"", 120, y, 109, 120, list});
        }
        t.items.push_back({WC_BUTTON, IDOK, u"OK", 125, 151, 50, 14, BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP});
        t.items.push_back({WC_BUTTON, IDCANCEL, u"Cancel", 179, 151, 50, 14, BS_PUSHBUTTON | WS_TABSTOP});
        afx::Resources(module).AddDialog(std::move(t));
    });
    return module;
}

// The channel map of one driver and direction: one list per internal channel, offering every
// driver channel of that direction.
class CASIOChannelMapDlg : public CAxDialogImpl<CASIOChannelMapDlg> {
public:
    enum { IDD = IDD_ASIO_CHANNEL_MAP };
    // Asking for the module this way also makes sure that the template is registered.
    static HINSTANCE GetResourceInstance() { return DeviceResources(); }

    // The driver pointer is stored without an added reference, so the caller must keep the driver
    // alive until the dialog closes.
    CASIOChannelMapDlg(IASIO* driver, const CLSID& clsid, bool input, std::u16string key)
        : m_driver(driver),
          m_input(input),
          m_clsid(clsid),
          m_key(std::move(key))
    {}

    BEGIN_MSG_MAP(CASIOChannelMapDlg)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    COMMAND_ID_HANDLER(IDOK, OnOK)
    COMMAND_ID_HANDLER(IDCANCEL, OnCancel)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&)
    {
        std::int32_t inputs = 0, outputs = 0;
        m_driver->getChannels(&inputs, &outputs);
        m_driverChannels = m_input ? inputs : outputs;
        m_shown = 8;
        // The checks run from large to small and each may lower the count again. A driver with 4
        // channels loses lists 217 and 218, then 213 to 216, and ends with 2 usable lists.
        if (m_driverChannels < 8) {
            Enable(217, 218, false);
            m_shown = 6;
        }
        if (m_driverChannels < 6) {
            Enable(213, 216, false);
            m_shown = 2;
        }
        if (m_driverChannels < 2) {
            Enable(212, 212, false);
            m_shown = 1;
        }
        CRegistry key;
        key.Open(HKEY_CURRENT_USER, m_key.c_str(), true);
        for (int list = kFirstList; list < kFirstList + kLists; ++list) {
            for (std::int32_t c = 0; c < m_driverChannels; ++c) {
                ASIOChannelInfo info{};
                // Channel and direction are inputs of the request; the driver fills in the rest of
                // the structure.
                info.channel = c;
                info.isInput = m_input ? ASIOTrue : ASIOFalse;
                m_driver->getChannelInfo(&info);
                // Forces an end to the driver's name before it is converted as a string.
                info.name[sizeof info.name - 1] = 0;
                char16_t text[64];
                swprintf(text, 64, u"%d. %s", c + 1, win::Utf8ToUtf16(info.name).c_str());
                // The list is unsorted and filled in channel order, so an item's index is the
                // driver channel number counted from 0, while its text counts from 1.
                SendDlgItemMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
            }
            char16_t name[32];
            swprintf(name, 32, u"SOURCE%d", list - 210);
            // Without a stored value a list proposes its own position: list 213 reads SOURCE3 and
            // falls back to channel 2.
            const DWORD stored = key.ReadDword(name, static_cast<DWORD>(list - kFirstList));
            // A stored channel that this driver lacks, such as 7 with six channels, leaves the
            // list without a selection. Disabled lists also stay empty.
            if (stored < static_cast<DWORD>(m_driverChannels) && ::IsWindowEnabled(GetDlgItem(list)))
                SendDlgItemMessageW(list, CB_SETCURSEL, stored, 0);
        }
        return TRUE;
    }

    LRESULT OnOK(WORD, WORD, HWND, BOOL&)
    {
        std::vector<LRESULT> chosen;
        // Disabled lists lie beyond m_shown, so they are neither compared nor saved.
        for (int i = 0; i < m_shown; ++i)
            chosen.push_back(SendDlgItemMessageW(kFirstList + i, CB_GETCURSEL, 0, 0));
        // Each pair is compared once. On a match the dialog stays open and nothing has been
        // written yet.
        for (std::size_t i = 0; i < chosen.size(); ++i)
            for (std::size_t j = i + 1; j < chosen.size(); ++j)
                if (chosen[i] == chosen[j]) {
                    ::MessageBoxW(m_hWnd, DeviceString(118).c_str(), DeviceString(119).c_str(), MB_OK);
                    return 0;
                }
        CRegistry key;
        if (key.Open(HKEY_CURRENT_USER, m_key.c_str(), false) == ERROR_SUCCESS) {
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                char16_t name[32];
                // Index 0 is list 211 and becomes SOURCE1, matching the names read in
                // OnInitDialog.
                swprintf(name, 32, u"SOURCE%d", static_cast<int>(i) + 1);
                key.WriteDword(name, static_cast<DWORD>(chosen[i]));
            }
        }
        EndDialog(IDOK);
        return 0;
    }

    LRESULT OnCancel(WORD, WORD, HWND, BOOL&)
    {
        EndDialog(IDCANCEL);
        return 0;
    }

private:
    // Both ends of the id range are included, so passing the same id twice changes a single list.
    void Enable(int first, int last, bool enable)
    {
        for (int id = first; id <= last; ++id)
            ::EnableWindow(GetDlgItem(id), enable ? TRUE : FALSE);
    }

    IASIO* m_driver;
    bool m_input;
    std::int32_t m_driverChannels = 0;
    int m_shown = 8;
    CLSID m_clsid;
    std::u16string m_key;
};

} // namespace

// Returns true when the dialog was closed with OK; cancelling leaves the stored map as it was.
bool RunAsioChannelMapDialog(const AsioChannelMapSettings& map)
{
    CASIOChannelMapDlg dlg(map.driver, map.clsid, map.input, map.key);
    return dlg.DoModal(::GetActiveWindow()) == IDOK;
}

} // namespace engine
