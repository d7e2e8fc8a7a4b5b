// The engine UI module's IEngineUi: each request goes to its dialog, box or window over the
// windowing layer.
#include <type_traits>
#include <variant>

#include "Dialogs.h"
#include "ScanDlg.h"
#include "afx/afxwin.h"
#include "afx/winuser.h"

namespace engine {
namespace {

// Ties the scan dialog's life to an object the caller holds through IScanWindow. The private
// destructor rules out stack objects and outside deletes, so Destroy is the one way to end it.
class CScanWindow final : public IScanWindow {
public:
    explicit CScanWindow(HWND parent) { m_dlg.Open(parent); }
    void ShowName(const char16_t* name) override { m_dlg.ShowName(name); }
    void Destroy() override
    {
        // The dialog is closed while its object still exists. After the delete the caller's
        // pointer is dead and must not be used again, not even for a second Destroy.
        m_dlg.Close();
        delete this;
    }

private:
    ~CScanWindow() = default;
    ui::CScanDlg m_dlg;
};

class CEngineUi final : public IEngineUi {
public:
    HRESULT ShowSettings(ULONG parent, SettingsRequest& settings) override
    {
        // The visitor takes the held settings by reference, so a dialog's result lands directly in
        // the caller's variant. The type tests are settled at compile time; an alternative without
        // its own branch falls to the last one and must fit the ASIO call to compile.
        const bool ok = std::visit(
            [parent](auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, WavSettings>)
                    return RunWavSettingsDialog(parent, s.bits, s.isFloat);
                else if constexpr (std::is_same_v<S, FlacSettings>)
                    return RunFlacSettingsDialog(parent, s.bits);
                else if constexpr (std::is_same_v<S, OggSettings>)
                    return RunOggSettingsDialog(parent, s);
                else if constexpr (std::is_same_v<S, AacSettings>)
                    return RunAacSettingsDialog(parent, s.code);
                else if constexpr (std::is_same_v<S, WmaSettings>)
                    return RunWmaSettingsDialog(parent, s.kbps);
                else if constexpr (std::is_same_v<S, MpegSettings>)
                    return RunMpegSettingsDialog(parent, s.kbps, s.highest);
                else if constexpr (std::is_same_v<S, RawSettings>)
                    return RunRawOptionsDialog(s);
                else
                    return RunAsioChannelMapDialog(s);
            },
            settings);
        // S_FALSE is a success code, so SUCCEEDED is true after a cancel as well. Callers must
        // compare with S_OK to learn whether the user accepted.
        return ok ? S_OK : S_FALSE;
    }

    HRESULT AskUser(const char16_t* text, const char16_t* caption, UINT type, int* answer) override
    {
        // MessageBoxW returns 0 when it could not show the box. That 0 is still stored in *answer,
        // and the result becomes E_FAIL.
        if (answer == nullptr)
            return E_POINTER;
        *answer = MessageBoxW(GetTopWindow(nullptr), text, caption, type);
        return *answer != 0 ? S_OK : E_FAIL;
    }

    IScanWindow* OpenScanWindow(HWND parent) override { return new CScanWindow(parent); }

    void DispatchPendingMessages() override { ui::DispatchPendingMessages(); }

    HWND FindWindowOfClass(const char16_t* className) override { return ::FindWindowW(className, nullptr); }
};

} // namespace
} // namespace engine

// The unmangled, visible name allows lookup by name in the loaded module. A different version
// number yields null instead of an interface with another layout. The object is static and shared
// by all callers, who must not delete it.
extern "C" __attribute__((visibility("default"))) engine::IEngineUi* QuillonUiInterface(unsigned version)
{
    static engine::CEngineUi ui;
    return version == engine::kEngineUiVersion ? &ui : nullptr;
}
