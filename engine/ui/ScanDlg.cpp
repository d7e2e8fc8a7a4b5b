/*
 * Builds the scan window's dialog template in code, then drives the window: Open creates it,
 * ShowName replaces its changing line, and Close destroys it.
 */
#include "ScanDlg.h"

#include <mutex>

#include "afx/afxwin.h"
#include "afx/commctrl.h"
#include "afx/resources.h"
#include "afx/winuser.h"
#include "win/module.h"

namespace engine::ui {

HINSTANCE CScanDlg::GetResourceInstance()
{
    static std::once_flag once;
    const HINSTANCE module = ThisModuleHandle();
    // Later calls skip this and return the same handle, so dialog 112 is added once.
    std::call_once(once, [module] {
        afx::DialogTemplate t{
            IDD, u"", 0, 0, 186, 40, WS_POPUP | WS_BORDER | WS_VISIBLE | DS_SETFONT | DS_CENTER, 0, u"MS Sans Serif",
            8,   {}};
        t.items.push_back({WC_STATIC, -1, u"Scanning plug-ins:", 7, 7, 172, 8, SS_LEFT});
        // SS_NOPREFIX shows an ampersand in a name as typed, not as an underline.
        t.items.push_back({WC_STATIC, kNameControl, u"", 7, 20, 172, 8, SS_LEFT | SS_NOPREFIX});
        afx::Resources(module).AddDialog(std::move(t));
    });
    return module;
}

void CScanDlg::Open(HWND parent) { Create(parent); }

void CScanDlg::ShowName(LPCWSTR name)
{
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::SetDlgItemTextW(m_hWnd, kNameControl, name);
}

void CScanDlg::Close()
{
    // Calling this before Open or twice does nothing.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        DestroyWindow();
}

void DispatchPendingMessages() { AfxPumpMessages(); }

} // namespace engine::ui
