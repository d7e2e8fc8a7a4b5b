/*
 * Loads the UI module on first use, keeps its one interface pointer for the process, and forwards
 * message boxes and window searches to it. AskUser and FindProgramWindow both go through
 * GetEngineUi, which fills g_ui under g_uiLock. Their calls on the interface run after that lock
 * is released.
 */
#include "EngineUi.h"

#include <mutex>

#include <unistd.h>

#include "win/module.h"
#include "win/path.h"
#include "win/strings.h"

namespace engine {

namespace {

// The windowing layer's library: loaded in every process that has windows.
constexpr const char* kWindowingLayer = "libplatform_afx.so";

std::mutex g_uiLock;
IEngineUi* g_ui = nullptr;

HMODULE LoadUiModule()
{
    // Beside the engine: the server library, or the program that has the engine linked in.
    const std::string engine = win::ModulePath(ThisModuleHandle());
    if (!engine.empty()) {
        const std::string beside =
            win::PathJoin(std::string_view(win::DirectoryPart(std::string_view(engine))), kEngineUiModule);
        // A file present here decides the matter: if it fails to load, the search by name below is
        // not tried.
        if (access(beside.c_str(), F_OK) == 0)
            return LoadLibraryA(beside.c_str());
    }
    return LoadLibraryA(kEngineUiModule);
}

} // namespace

HRESULT GetEngineUi(IEngineUi** ui)
{
    if (ui == nullptr)
        return E_POINTER;
    *ui = nullptr;
    std::lock_guard<std::mutex> lock(g_uiLock);
    if (g_ui == nullptr) {
        HMODULE module = LoadUiModule();
        if (module == nullptr)
            return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        const auto entry = reinterpret_cast<EngineUiEntry>(GetProcAddress(module, kEngineUiEntry));
        IEngineUi* found = entry != nullptr ? entry(kEngineUiVersion) : nullptr;
        if (found == nullptr) {
            // Gives back the reference LoadUiModule took, since g_ui stays null and the next call
            // loads again.
            FreeLibrary(module);
            return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        }
        g_ui = found; // the module stays loaded for the rest of the process
    }
    *ui = g_ui;
    return S_OK;
}

HRESULT AskUser(const std::u16string& text, const std::u16string& caption, UINT type, int* answer)
{
    // A local result lets the caller pass a null answer and drops whatever a failing call wrote.
    int chosen = 0;
    IEngineUi* ui = nullptr;
    HRESULT hr = GetEngineUi(&ui);
    if (SUCCEEDED(hr))
        hr = ui->AskUser(text.c_str(), caption.c_str(), type, &chosen);
    if (answer != nullptr)
        *answer = SUCCEEDED(hr) ? chosen : 0;
    return hr;
}

HWND FindProgramWindow(const char16_t* className)
{
    // GetModuleHandleA finds only a library that is already loaded, so the test itself loads
    // nothing.
    if (GetModuleHandleA(kWindowingLayer) == nullptr)
        return nullptr;
    IEngineUi* ui = nullptr;
    return SUCCEEDED(GetEngineUi(&ui)) ? ui->FindWindowOfClass(className) : nullptr;
}

} // namespace engine
