// The engine's user interface: its settings dialogs, the plug-in scan window and its message
// boxes. They live in the engine UI module (quillonui.so, beside the engine library), which
// links the windowing layer; the engine itself does not, so it runs headless. The module is
// loaded on the first call that needs it. Without it (missing or not offering this interface)
// those calls fail with an HRESULT that says so, and everything else works as before.
//
// IEngineUi is the one interface between the two; the engine reaches it through the functions
// at the end, the module implements it (engine/ui).
//
// Thread: the caller's (user-interface) thread, as the windowing layer requires.
#pragma once

#include <string>
#include <variant>

#include "win/errors.h"
#include "win/types.h"

struct IASIO;
struct HWND__;
using HWND = HWND__*;

namespace engine {

// What each settings dialog edits: the dialog starts from these values and, when it ends with
// OK, leaves the user's choice in them.
struct WavSettings { // dialog 110, the WAV and Wave64 exports
    SHORT bits = 16;
    bool isFloat = false;
};
struct FlacSettings { // dialog 120
    SHORT bits = 16;
};
struct OggSettings { // dialog 111
    float quality = 0.5f; // 0..1
    bool fixedRate = false;
    LONG bitRate = 128; // kbit/s
};
struct AacSettings { // dialog 118: the index of the bit rate in its list
    DWORD code = 1;
};
struct WmaSettings { // dialog 107
    DWORD kbps = 128;
};
struct MpegSettings { // dialog 113: rates up to `highest` (kbit/s) are offered
    DWORD kbps = 128;
    int highest = 0;
};
// What a headerless PCM file is read as (dialog 119, which has no owner window).
struct RawSettings {
    LONG rate = 44100;
    SHORT channels = 2;
    SHORT bits = 16;
    bool isFloat = false;
    LONG headerSize = 0;
};
// The channel map of an ASIO driver and direction (dialog 117, owned by the active window). The
// dialog asks the driver for its channels and stores the map under `key` itself.
struct AsioChannelMapSettings {
    IASIO* driver = nullptr;
    CLSID clsid{};
    bool input = false;
    std::u16string key;
};

using SettingsRequest = std::variant<WavSettings, FlacSettings, OggSettings, AacSettings, WmaSettings, MpegSettings,
                                     RawSettings, AsioChannelMapSettings>;

// The small modeless window of the plug-in scans (dialog 112), with the name of the candidate
// being tested.
class IScanWindow {
public:
    // The text of its name line. Harmless once the window is gone (its owner was closed).
    virtual void ShowName(const char16_t* name) = 0;
    // Closes the window if it is still open and frees the object.
    virtual void Destroy() = 0;

protected:
    ~IScanWindow() = default;
};

class IEngineUi {
public:
    // "Show these settings": the dialog of the request's type, modal over `parent` (a window
    // id; 0 for none). S_OK when it ended with OK, S_FALSE when cancelled.
    virtual HRESULT ShowSettings(ULONG parent, SettingsRequest& settings) = 0;
    // "Ask the user": a message box of `type` (MB_ flags) over the program's top window; the
    // button that closed it in *answer (IDOK, IDYES, ...).
    virtual HRESULT AskUser(const char16_t* text, const char16_t* caption, UINT type, int* answer) = 0;
    // The scan window as a child of `parent` (0: a window of its own); null if it cannot open.
    virtual IScanWindow* OpenScanWindow(HWND parent) = 0;
    // Delivers the window messages waiting for this thread.
    virtual void DispatchPendingMessages() = 0;
    // The first top-level window of the class, or null.
    virtual HWND FindWindowOfClass(const char16_t* className) = 0;

protected:
    ~IEngineUi() = default;
};

// The module's one export: `extern "C" IEngineUi* QuillonUiInterface(unsigned version)`, null
// for a version it does not implement.
inline constexpr const char* kEngineUiEntry = "QuillonUiInterface";
inline constexpr unsigned kEngineUiVersion = 1;
using EngineUiEntry = IEngineUi* (*)(unsigned version);
// The module's file name; it is looked for beside the module that holds the engine's code,
// then by name (the program's folder, then the loader's path).
inline constexpr const char* kEngineUiModule = "quillonui.so";

// The module's interface, loading the module on the first call. Failures:
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when it cannot be loaded,
// HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when it does not offer this interface's version.
// A failed load is tried again on the next call.
HRESULT GetEngineUi(IEngineUi** ui);

// The settings dialog for `settings`: S_OK with the user's choice in `settings`, S_FALSE when
// cancelled (settings untouched), the loading failure without the module.
template <class Settings> HRESULT ShowSettings(ULONG parent, Settings& settings)
{
    IEngineUi* ui = nullptr;
    HRESULT hr = GetEngineUi(&ui);
    if (FAILED(hr))
        return hr;
    SettingsRequest request = settings;
    hr = ui->ShowSettings(parent, request);
    if (hr == S_OK)
        settings = std::get<Settings>(request);
    return hr;
}

// The message box types and the answer the engine asks with (the windowing layer's values).
inline constexpr UINT kAskOk = 0x0u;
inline constexpr UINT kAskYesNo = 0x4u;
inline constexpr UINT kAskInformation = 0x40u;
inline constexpr int kAnswerYes = 6;

// A message box over the program's top window; *answer is 0 when it could not be shown.
HRESULT AskUser(const std::u16string& text, const std::u16string& caption, UINT type, int* answer);

// The top-level window of the class, or null. A process that has not loaded the windowing
// layer has no windows, so the module is not loaded for this.
HWND FindProgramWindow(const char16_t* className);

} // namespace engine
