// CScanDlg: the small modeless window both plug-in scans show while they test candidates, with
// the name of the one being tested.
//
// Thread: the scanning (user-interface) thread.
#pragma once

#include "afx/atlwin.h"

namespace engine::ui {

class CScanDlg : public CAxDialogImpl<CScanDlg> {
public:
    enum { IDD = 112 };
    static constexpr int kNameControl = 208;
    static HINSTANCE GetResourceInstance();

    // Nothing to handle: the window only shows text.
    BOOL ProcessWindowMessage(HWND, UINT, WPARAM, LPARAM, LRESULT&, DWORD = 0) override { return FALSE; }

    // Shows the window as a child of parent (none: a window of its own).
    void Open(HWND parent);
    // The text of control 208. Harmless once the window is gone (its owner was closed).
    void ShowName(LPCWSTR name);
    void Close();
};

// Delivers the window messages waiting for this thread, so the program's windows repaint and
// answer between two tests of a scan.
void DispatchPendingMessages();

} // namespace engine::ui
