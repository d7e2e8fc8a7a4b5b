#include "ScanDlg.h"

namespace engine {

void CScanDlg::Open(HWND parent)
{
    Close();
    IEngineUi* ui = nullptr;
    if (SUCCEEDED(GetEngineUi(&ui)))
        m_window = ui->OpenScanWindow(parent);
}

void CScanDlg::ShowName(LPCWSTR name)
{
    if (m_window != nullptr)
        m_window->ShowName(name);
}

void CScanDlg::Close()
{
    if (m_window != nullptr)
        m_window->Destroy();
    m_window = nullptr;
}

void DispatchPendingMessages()
{
    // Without the module no window of the engine's can be waiting.
    IEngineUi* ui = nullptr;
    if (SUCCEEDED(GetEngineUi(&ui)))
        ui->DispatchPendingMessages();
}

} // namespace engine
