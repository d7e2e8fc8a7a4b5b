// CScanDlg: the small modeless window both plug-in scans show while they test candidates, with
// the name of the one being tested. The window is the engine UI module's (IScanWindow); where
// the module is missing the scan runs without it.
//
// Thread: the scanning (user-interface) thread.
#pragma once

#include <cstdint>

#include "EngineUi.h"

namespace engine {

class CScanDlg {
public:
    CScanDlg() = default;
    CScanDlg(const CScanDlg&) = delete;
    CScanDlg& operator=(const CScanDlg&) = delete;
    ~CScanDlg() { Close(); }

    // Shows the window as a child of parent (none: a window of its own).
    void Open(HWND parent);
    // The text of the name line. Harmless once the window is gone (its owner was closed).
    void ShowName(LPCWSTR name);
    void Close();

private:
    IScanWindow* m_window = nullptr;
};

// Delivers the window messages waiting for this thread, so the program's windows repaint and
// answer between two tests of a scan.
void DispatchPendingMessages();

// The parent window a scan was given as a 32-bit handle.
inline HWND WindowFromHandle(LONG handle)
{
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<ULONG>(handle)));
}

} // namespace engine
