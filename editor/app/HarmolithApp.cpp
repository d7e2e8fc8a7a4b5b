/*
 * Starts the editor, holds the objects its windows share and shuts it down again. InitInstance
 * runs a fixed chain of steps, from the display check over the COM objects and document templates
 * to the main frame, and returns FALSE, which ends the program, when a step it cannot do without
 * fails. New documents come from the templates built out of TemplateTable, and recovered audio
 * enters through OpenEditedAudio. Once the frame is up, RunStartDialog or the command line decides
 * what opens first. ExitInstance saves the window state and releases the shared objects.
 */
#include "HarmolithApp.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "document/AudioDoc.h"
#include "document/AudioFileDialogs.h"
#include <QGuiApplication>
#include <QScreen>

#include "ChildFrame.h"
#include "ControlLibrary.h"
#include "MainFrame.h"
#include "Mp3Check.h"
#include "RegistryLayout.h"
#include "Resources.h"
#include "views/ViewResources.h"
#include "views/WaveViewClass.h"
#include "StartDialogs.h"
#include "afx/testscript.h"
#include "com/atl/base.h"
#include "kernels/kernels.h"
#include "shared/Registry.h"
#include "win/files.h"
#include "win/lasterror.h"
#include "win/strings.h"
#include "win/threads.h"

namespace {
// One per process: the hand-off message, the single-instance mutex, the kernel use count.
UINT g_handOff = 0;
HANDLE g_instanceMutex = nullptr;
// Raised in InitInstance after the library is set up and lowered in ExitInstance; only a count of
// zero runs KernelLibraryInit.
int g_kernelUses = 0;
} // namespace

// When set, InitInstance takes the display depth from this function and asks neither the screen DC
// nor Qt.
std::function<int()> CHarmolithApp::s_screenDepth;

// The template table: one list in registration order. A row's classes come with the issue
// that builds its document; until then the row is skipped and its commands stay disabled.
const std::vector<TemplateRow>& TemplateTable()
{
    // The recording row must stay first: OpenEditedAudio and RunStartDialog take the front of
    // m_templates as the wave template. The numbers 129, 136 and 568 are also passed to
    // NewDocumentOf in ActOnStartResult, so a changed id has to be changed there too.
    static const std::vector<TemplateRow> rows = {
        {129, RUNTIME_CLASS(CAudioDoc), RUNTIME_CLASS(CChildFrame), WaveViewRuntimeClass(),
         u"\nRecording\nRecording\n\n\nWave.Document\nAudio recordings"},
        {136, nullptr, nullptr, nullptr,
         u"CD Project\nCD Project\nCD Project\nCD Project Files (*.cdp)\n.cdp\nCDProject.Document\nCD projects"},
        {133, nullptr, nullptr, nullptr, u"\nSpectrogram\nSpectrogram\n\n\nSpectrogram.Document\nSpectrogram"},
        {590, nullptr, nullptr, nullptr, u"\nSpectrum\nSpectrum\n\n\nSpectrum.Document\nSpectrum"},
        {279, nullptr, nullptr, nullptr, u"\nCleaning Wizard\nCleaning Wizard\n\n\nWizard.Document\nCleaning Wizard"},
        {530, nullptr, nullptr, nullptr,
         u"\nBatch Processing Wizard\nBatch Processing Wizard\n\n\nWizard.Document\nBatch Processing Wizard"},
        {568, nullptr, nullptr, nullptr,
         u"\n\nSession\nHarmolith Multitrack Session Files (*.msf)\n.msf\nHarmolith.Multitrack\nHarmolith.Multitrack"},
    };
    return rows;
}

BEGIN_MESSAGE_MAP(CHarmolithApp, CWinAppEx)
ON_COMMAND(ID_HELP_FINDER, &CHarmolithApp::OnHelp)
ON_COMMAND(ID_HELP, &CHarmolithApp::OnHelp)
ON_COMMAND(ID_CONTEXT_HELP, &CHarmolithApp::OnHelp)
ON_COMMAND(ID_DEFAULT_HELP, &CHarmolithApp::OnHelp)
ON_COMMAND(ID_APP_ABOUT, &CHarmolithApp::OnAbout)
ON_COMMAND(ID_FILE_OPEN, &CHarmolithApp::OnFileOpenAudio)
// Commands whose documents or dialogs come with later work: shown, disabled.
ON_UPDATE_COMMAND_UI(ID_NEW_RECORDING, &CHarmolithApp::OnUpdateNotBuilt)
ON_UPDATE_COMMAND_UI(ID_NEW_CD_PROJECT, &CHarmolithApp::OnUpdateNotBuilt)
ON_UPDATE_COMMAND_UI(ID_NEW_MULTITRACK, &CHarmolithApp::OnUpdateNotBuilt)
ON_UPDATE_COMMAND_UI(ID_CLEANING_WIZARD, &CHarmolithApp::OnUpdateNotBuilt)
ON_UPDATE_COMMAND_UI(ID_BATCH_WIZARD, &CHarmolithApp::OnUpdateNotBuilt)
ON_UPDATE_COMMAND_UI(ID_IMPORT_CD, &CHarmolithApp::OnUpdateNotBuilt)
ON_UPDATE_COMMAND_UI(ID_PREFERENCES, &CHarmolithApp::OnUpdateNotBuilt)
ON_UPDATE_COMMAND_UI(ID_DEVICE_SETTINGS, &CHarmolithApp::OnUpdateNotBuilt)
ON_COMMAND(ID_REFRESH_PLUGINS, &CHarmolithApp::OnRefreshPlugInList)
ON_UPDATE_COMMAND_UI(ID_REFRESH_PLUGINS, &CHarmolithApp::OnUpdateRefreshPlugInList)
ON_UPDATE_COMMAND_UI(ID_VST_DIRECTORIES, &CHarmolithApp::OnUpdateNotBuilt)
END_MESSAGE_MAP()

CHarmolithApp::CHarmolithApp() : CWinAppEx(TRUE)
{
    // Static because m_pszAppName only points into the string's buffer, which must therefore
    // outlive the constructor.
    static CString name(u"Harmolith Lumen Edition");
    m_pszAppName = name.GetString();
}

CHarmolithApp::~CHarmolithApp()
{
    // ExitInstance releases the three interfaces as well. Release leaves a CComPtr null, so the
    // second round does nothing.
    delete m_pSplash;
    m_pClipboard.Release();
    m_pAppInfo.Release();
    m_pPlayback.Release();
}

// Every §APPNAME§ in the text is replaced by the application's name, which lets stored messages
// stay free of it. A null text shows as an empty message.
int ShowAppMessage(LPCTSTR text, UINT type)
{
    CString t(text ? text : u"");
    t.Replace(u"§APPNAME§", AfxGetAppName());
    return AfxMessageBox(t, type);
}

int ShowAppMessageById(UINT id, UINT type) { return ShowAppMessage(AfxLoadString(id), type); }

CString GetInstallDirectory()
{
    // The key is probed with read access first, so a missing key gives an empty string before
    // CRegistry is involved. Callers join file names to the result and must reckon with an empty
    // one.
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, harmolith::kRegistryRoot, 0, KEY_READ, &probe) != ERROR_SUCCESS)
        return CString();
    RegCloseKey(probe);
    CRegistry key;
    key.Open(HKEY_LOCAL_MACHINE, harmolith::kRegistryRoot, true);
    return key.ReadString(u"InstallDirectory", u"");
}

// Both outputs are always set: the engine's own class and index 0 are the defaults, and stored
// values replace them one by one.
void GetAudioDeviceSetting(BOOL recording, CLSID& driver, DWORD& index)
{
    LPCTSTR section = recording ? u"Recording Device" : u"Playback Device";
    driver = recording ? CLSID_CAudioGrabber : CLSID_CAudioPlayback;
    BYTE* data = nullptr;
    UINT bytes = 0;
    // A value that is not exactly a class id is ignored.
    if (theApp.GetProfileBinary(section, u"DriverCLSID", &data, &bytes) && bytes == sizeof(CLSID))
        std::memcpy(&driver, data, sizeof(CLSID));
    // GetProfileBinary allocates the buffer and leaves it to the caller, also when the size was
    // wrong. If nothing was read the pointer is still null, which delete[] accepts.
    delete[] data;
    index = theApp.GetProfileInt(section, u"DeviceIndex", 0);
}

// Looks at the number after the first dot and wants more than 7. "4.08.00" gives 8 and passes,
// "4.07.00" gives 7 and fails. Without a dot the whole text is read as that number, so "9" passes,
// while an empty text gives 0 and one that starts with a dot is turned down.
BOOL CHarmolithApp::CheckDirectXVersionText(const CString& version)
{
    std::u16string v(version.GetString());
    size_t dot = v.find(u'.');
    if (dot == 0)
        return FALSE;
    std::u16string rest = dot == std::u16string::npos ? v : v.substr(dot + 1);
    long n = 0;
    for (char16_t c : rest) {
        if (c < u'0' || c > u'9')
            break;
        // The cap keeps a long run of digits from overflowing; anything that large is above 7
        // anyway.
        n = std::min(n * 10 + (c - u'0'), 1000000L);
    }
    return n > 7;
}

// A missing key or value leaves the version empty, which the text check rejects.
BOOL CHarmolithApp::CheckDirectXVersion()
{
    CString version;
    HKEY probe = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", 0, KEY_READ, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        CRegistry key;
        key.Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\DirectX", true);
        version = key.ReadString(u"Version", u"");
    }
    return CheckDirectXVersionText(version);
}

// Only a failed creation counts as failure here. CopyPicture takes the destination first and the
// source last, so picture 7 goes to slot 12 and picture 2 to slot 13.
BOOL CHarmolithApp::InitControlLibrary()
{
    CComPtr<IControlGlobals> globals;
    if (FAILED(CoCreateInstance(CLSID_ControlGlobals, nullptr, CLSCTX_INPROC_SERVER, IID_IControlGlobals,
                                reinterpret_cast<void**>(&globals))) ||
        !globals) {
        ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED, MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    // The library keeps the pictures in its global state; the bitmaps come with the
    // editor's own images (the library's defaults stand until then).
    globals->CopyPicture(12, 1, 7);
    globals->CopyPicture(13, 1, 2);
    return TRUE;
}

// Call it once per process: the mutex stays open, so a second call would find this process's own
// mutex and answer TRUE.
BOOL CHarmolithApp::IsAnotherInstanceRunning()
{
    // CreateMutexW succeeds for an existing name as well and tells the two cases apart only
    // through the last error, so an old value is cleared first.
    SetLastError(0);
    HANDLE m = CreateMutexW(nullptr, FALSE, u"VORNWERK_HARMOLITH");
    if (m && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m);
        return TRUE;
    }
    // Kept until the process ends, so a later instance sees this one.
    g_instanceMutex = m;
    // A mutex that could not be made counts as another instance, so InitInstance skips the
    // recovery when it cannot tell.
    return m == nullptr;
}

// Goes through the recordings left in the temporary folder and offers each one the engine accepts.
// TRUE means at least one was opened, and InitInstance then leaves out both the command line and
// the start dialog.
BOOL CHarmolithApp::RecoverTempFiles()
{
    BOOL recovered = FALSE;
    CString folder = harmolith::GetTemporaryFolder();
    WIN32_FIND_DATAW fd{};
    HANDLE find = FindFirstFileW(harmolith::JoinPath(folder, u"harmolith_audio_*.tmp"), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return FALSE;
    // The names are gathered and the search closed before any file is handled, because the loop
    // below removes files from the same folder.
    std::vector<CString> files;
    do
        files.emplace_back(fd.cFileName);
    while (FindNextFileW(find, &fd));
    FindClose(find);
    for (const CString& name : files) {
        CString audioPath = harmolith::JoinPath(folder, name);
        // The two files of a recording differ only in this part of the name:
        // harmolith_audio_12.tmp belongs to harmolith_peaks_12.tmp.
        CString peaksName = name;
        peaksName.Replace(u"harmolith_audio", u"harmolith_peaks");
        CString peakPath = harmolith::JoinPath(folder, peaksName);
        CComPtr<IAudioPool> pool;
        if (FAILED(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPool,
                                    reinterpret_cast<void**>(&pool))) ||
            !pool)
            continue; // without the engine the file is kept for a later start
        CComPtr<IAudioReader> reader;
        HRESULT hr;
        {
            CComBSTR a(audioPath), p(peakPath);
            hr = pool->RecoverFromTempFiles(a, p, &reader);
        }
        // Compared with S_OK rather than tested with FAILED, so another success code such as
        // S_FALSE also counts as a refusal.
        if (hr != S_OK) {
            // Refused (in use by a running editor, damaged): the files stay as they are.
            reader.Release();
            pool.Release();
            continue;
        }
        int answer = ShowAppMessageById(IDS_RECOVER_PROMPT, MB_YESNO | MB_ICONQUESTION);
        if (answer == IDYES && m_pDocManager && !m_pDocManager->m_templateList.empty()) {
            CComPtr<IEditedAudio> audio;
            if (SUCCEEDED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                                           reinterpret_cast<void**>(&audio)))) {
                LONGLONG length = 0;
                reader->GetSampleCount(&length);
                // The whole recording becomes one segment, from sample 0 over its full length.
                audio->AppendSegment(reader, 0, length);
                // The mask 0xFFFF makes OpenEditedAudio insert the audio directly instead of going
                // through the clipboard and a paste. No pool is passed, so the document keeps its
                // own.
                if (OpenEditedAudio(AfxLoadString(IDS_RECOVERED), 0xFFFF, nullptr, audio))
                    recovered = TRUE;
                audio.Release();
            }
        } else if (answer == IDYES) {
            // No wave document yet to open it in: the recording is kept for a later start.
            pool.Release();
            reader.Release();
            continue;
        }
        // After No the pool deletes both files when it goes; after Yes they live as long as
        // the new document's audio refers to them.
        reader.Release();
        pool.Release();
        if (answer == IDNO) {
            // The pool gave the files up on release; they go now.
            std::string a8 = win::Utf16ToUtf8(audioPath.GetString()), p8 = win::Utf16ToUtf8(peakPath.GetString());
            ::unlink(a8.c_str());
            ::unlink(p8.c_str());
        }
    }
    return recovered;
}

// Makes a new wave document and puts the given audio into it. FALSE means there was no audio, more
// than 8 channels, no wave template or no document; TRUE leaves a modified document behind.
BOOL CHarmolithApp::OpenEditedAudio(LPCTSTR title, DWORD channelMask, IAudioPool* pool, IEditedAudio* audio)
{
    if (!audio)
        return FALSE;
    LONG rate = 0;
    SHORT channels = 0;
    {
        // Audio that offers no reader leaves the channel count at 0 and so passes the limit below.
        // The braces release the reader before the document is made.
        CComPtr<IAudioReader> reader;
        if (SUCCEEDED(audio->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&reader))) && reader)
            reader->GetFormat(&rate, &channels);
    }
    // Tested before the document exists, so a refusal leaves no empty window behind.
    if (channels > 8) {
        ShowAppMessageById(IDS_TOO_MANY_CHANNELS);
        return FALSE;
    }
    CDocTemplate* wave = m_templates.empty() ? nullptr : m_templates.front();
    auto* doc = wave ? dynamic_cast<CAudioDoc*>(wave->OpenDocumentFile(nullptr)) : nullptr;
    if (!doc || !doc->m_pEditedAudio)
        return FALSE;
    if (title && *title)
        doc->SetTitle(title);
    // 0xFFFF takes the audio as it is, as one insertion at sample 0 between InitChange and
    // CommitChange. Any other mask sends it through the paste command, which replaces what the
    // audio clipboard held.
    if (channelMask == 0xFFFF) {
        doc->m_pEditedAudio->InitChange(VARIANT_FALSE, nullptr);
        doc->m_pEditedAudio->Insert(0, audio);
        doc->m_pEditedAudio->CommitChange();
        if (pool && pool != doc->m_pAudioPool)
            doc->m_pAudioPool = pool;
        doc->UpdateAllViews(nullptr, 2);
    } else {
        m_pClipboard = audio;
        // Must be set before the paste command is sent. SendMessage returns only after the command
        // was handled, so the paste is over when the document is marked as modified below.
        m_dwPasteChannelMask = channelMask;
        if (m_pMainWnd)
            m_pMainWnd->SendMessage(WM_COMMAND, ID_EDIT_PASTE, 0);
    }
    // The audio exists in no file of this document yet; with the flag set, the framework asks
    // about saving before it closes the document.
    doc->SetModifiedFlag(TRUE);
    return TRUE;
}

// The dialog can return several paths, and each opens on its own; when it is cancelled nothing
// happens.
void CHarmolithApp::OnFileOpenAudio()
{
    std::vector<CString> paths;
    if (!PromptForAudioFile(paths, FALSE, nullptr, TRUE, TRUE))
        return;
    for (const CString& p : paths)
        OpenDocumentFile(p);
}

BOOL CHarmolithApp::InitInstance()
{
    // 1. The framework's managers.
    INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&icc);
    CWinAppEx::InitInstance();
    InitShellManager();
    InitKeyboardManager();
    harmolith::EnsureAppResources();

    // 2. Display depth: planes times bits per pixel below 15 stops.
    int depth = 0;
    // Three sources in order of weight: the replacement function decides alone; otherwise Qt's
    // depth overrides that of the DC, and the environment variable overrides both, but only while
    // a test script runs.
    if (s_screenDepth) {
        depth = s_screenDepth();
    } else {
        HDC dc = ::GetDC(nullptr);
        depth = ::GetDeviceCaps(dc, PLANES) * ::GetDeviceCaps(dc, BITSPIXEL);
        ::ReleaseDC(nullptr, dc);
        // The screen DC answers 32 bits for every screen; the display's own depth is Qt's.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            depth = screen->depth();
        // A test script may stand in for displays Qt cannot open (8 and 15 bits).
        if (const char* forced = std::getenv("HARMOLITH_TEST_SCREEN_DEPTH"); forced && afx::script::Active())
            depth = std::atoi(forced);
    }
    // The depth is captured by value and stays what it was at start, while the scan count is read
    // through this and answers with the current number.
    if (afx::script::Active()) {
        afx::script::AddQuery(u"screen-depth", [depth](const std::vector<std::u16string>&) {
            return win::Utf8ToUtf16(std::to_string(depth));
        });
        afx::script::AddQuery(u"large-icons", [](const std::vector<std::u16string>&) {
            return std::u16string(CMFCToolBar::IsLargeIcons() ? u"1" : u"0");
        });
        afx::script::AddQuery(u"plug-in-scans", [this](const std::vector<std::u16string>&) {
            return win::Utf8ToUtf16(std::to_string(m_nPlugInScans));
        });
        views::AddScriptQueries();
    }
    // Depths of 15 and more go on; 8 stops here, before OLE or any other shared object has been
    // set up.
    if (depth < 15) {
        ShowAppMessageById(IDS_NEED_16BIT, MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    // 3, 4. OLE and the control container.
    if (!AfxOleInit()) {
        AfxMessageBox(u"Unable to initialize OLE subsystem.");
        return FALSE;
    }
    AfxEnableControlContainer();
    // 5. Registry root, recent files, workspace section.
    SetRegistryKey(u"Vornwerk");
    // Static for the same reason as the application name: the member only points into it. It must
    // be in place before LoadStdProfileSettings, which reads the recent files, eight at most, from
    // that profile.
    static CString profile(u"Harmolith Lumen Edition 6");
    m_pszProfileName = profile.GetString();
    LoadStdProfileSettings(8);
    SetRegistryBase(u"Settings");
    // 6. No busy dialogs.
    AfxOleGetMessageFilter()->EnableBusyDialog(FALSE);
    AfxOleGetMessageFilter()->EnableNotRespondingDialog(FALSE);
    // 7. The kernel library, once per process, counted.
    if (g_kernelUses == 0)
        KernelLibraryInit();
    ++g_kernelUses;
    // 8. The hand-off message.
    g_handOff = RegisterWindowMessageW(u"{29B21CF1-F5A3-4bdd-88C9-423BBA7754D3}");
    m_nHandOffMessage = g_handOff;
    // 9. The command line.
    CCommandLineInfo cmd;
    // Only parsed at this point. Acting on it waits until step 22, when templates and main frame
    // exist.
    ParseCommandLine(cmd);
    // 10. The splash screen, closed by its own timer.
    ShowSplash();
    // 11. The import filter string.
    m_strImportFilter = harmolith::BuildImportFilterString();
    // 12. The media layer.
    if (!CheckDirectXVersion()) {
        ShowAppMessageById(IDS_NEED_DIRECTX, MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    // 13. The effect library learns who we are; without it nothing works.
    if (FAILED(CoCreateInstance(CLSID_CApplicationInfoMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IApplicationInfoMgr,
                                reinterpret_cast<void**>(&m_pAppInfo))) ||
        !m_pAppInfo) {
        ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED, MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    {
        CComBSTR name(m_pszAppName), root(harmolith::kRegistryRoot);
        m_pAppInfo->SetApplicationInfo(0, name, root);
    }
    // 14. The audio clipboard.
    if (FAILED(CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                                reinterpret_cast<void**>(&m_pClipboard))) ||
        !m_pClipboard)
        return FALSE;
    // 15. The templates, in table order. A template loads its menu when it is made, so the
    // wave window's menus must be there first, or its windows would show the frame's own.
    views::EnsureViewResources();
    // The document manager owns each template from AddDocTemplate on; m_templates keeps plain
    // pointers in the same order for the lookups by position and by id.
    for (const TemplateRow& row : TemplateTable()) {
        if (!row.doc)
            continue;
        auto* t = new CMultiDocTemplate(row.resourceId, row.doc, row.frame, row.view);
        t->m_strDocStrings = row.docString;
        AddDocTemplate(t);
        m_templates.push_back(t);
    }
    // 16. The control library's global object.
    if (!InitControlLibrary())
        return FALSE;
    // 17. The playback device; a driver class that cannot be made falls back to the engine's.
    {
        CLSID driver{};
        DWORD index = 0;
        // The driver comes from the user's settings and may name a class that is no longer
        // registered, hence the second attempt with CLSID_CAudioPlayback. Only when both fail does
        // the start end.
        GetAudioDeviceSetting(FALSE, driver, index);
        if (FAILED(CoCreateInstance(driver, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                                    reinterpret_cast<void**>(&m_pPlayback))) &&
            FAILED(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                                    reinterpret_cast<void**>(&m_pPlayback)))) {
            ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED, MB_OK | MB_ICONSTOP);
            return FALSE;
        }
        {
            CComBSTR root(harmolith::kRegistryRoot);
            m_pPlayback->SetRegistryKey(root);
        }
        m_pPlayback->SetDevice(index);
    }
    // 18. The effect library's help file.
    {
        // Needed just to hand over the help path, so it is released again at once; even so,
        // failing to create it ends the start.
        CComPtr<ITransformMgr> mgr;
        if (FAILED(CoCreateInstance(CLSID_CTransformMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ITransformMgr,
                                    reinterpret_cast<void**>(&mgr))) ||
            !mgr) {
            ShowAppMessageById(IDS_CREATE_INSTANCE_FAILED, MB_OK | MB_ICONSTOP);
            return FALSE;
        }
        {
            CComBSTR path(harmolith::JoinPath(GetInstallDirectory(), u"Harmolith.chm"));
            mgr->SetHelpFilePath(path);
        }
        mgr.Release();
    }
    // 19. The main frame.
    auto* frame = new CMainFrame;
    m_pMainWnd = frame;
    frame->SetTitle(m_pszAppName);
    // A frame whose window is destroyed while it is made would delete itself on the way
    // out; it stays ours until it exists, so a failure deletes it here, once, and the
    // program ends with a message instead of starting without a window.
    BOOL autoDelete = frame->m_bAutoDelete;
    frame->m_bAutoDelete = FALSE;
    if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE)) {
        m_pMainWnd = nullptr;
        delete frame;
        AfxMessageBox(u"Unable to create the main window.", MB_OK | MB_ICONSTOP);
        return FALSE;
    }
    frame->m_bAutoDelete = autoDelete;
    // The saved state is applied between creation and the first ShowWindow, so the frame appears
    // in its stored arrangement instead of changing in view.
    LoadState(frame);
    frame->ShowWindow(m_nCmdShow);
    frame->UpdateWindow();
    // 20. The MP3 codec.
    if (harmolith::IsMp3CodecUnregistered())
        harmolith::RunMp3CheckDialog(frame);
    // 21. Recovery, in the first instance only.
    if (!IsAnotherInstanceRunning() && RecoverTempFiles())
        return TRUE;
    // 22. The command line, or the start dialog.
    if (cmd.m_nShellCommand == CCommandLineInfo::FileNew && cmd.m_strError.IsEmpty()) {
        // FileNew is what CCommandLineInfo holds when no file was named, so a plain start shows
        // the dialog in place of the framework's automatic new document.
        RunStartDialog();
        return TRUE;
    }
    // A command line that cannot be carried out, such as a file that does not open, ends the
    // program.
    if (!ProcessShellCommand(cmd))
        return FALSE;
    return TRUE;
}

// Also runs after an InitInstance that gave up halfway, so each step has to cope with objects that
// were never made.
int CHarmolithApp::ExitInstance()
{
    // The splash may still be up if the program ends before its timer fires.
    if (m_pSplash && m_pSplash->m_hWnd)
        m_pSplash->DestroyWindow();
    // The state is read from the live window, so it can only be saved while the frame still has
    // its handle.
    if (auto* f = dynamic_cast<CFrameWnd*>(m_pMainWnd); f && f->m_hWnd)
        SaveState(f);
    KeepSystemAwake(FALSE);
    m_pPlayback.Release();
    m_pAppInfo.Release();
    m_pClipboard.Release();
    if (g_kernelUses > 0)
        --g_kernelUses;
    return CWinAppEx::ExitInstance();
}

// Called by the framework as part of LoadState; laying out again lets the frame take up the
// restored bars.
void CHarmolithApp::LoadCustomState()
{
    if (auto* f = dynamic_cast<CFrameWnd*>(m_pMainWnd))
        f->RecalcLayout();
}

BOOL CHarmolithApp::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo)
{
    return CWinAppEx::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

CDocument* CHarmolithApp::OpenDocumentFile(LPCTSTR path) { return CWinAppEx::OpenDocumentFile(path); }

// The topic is a page name without folder or extension: "Introduction" becomes
// Harmolith.chm::/Introduction.html in the install directory.
void CHarmolithApp::ShowHelpTopic(LPCTSTR topic)
{
    CString path = harmolith::JoinPath(GetInstallDirectory(), u"Harmolith.chm") + u"::/" + topic + u".html";
    ::HtmlHelpW(m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr, path, HH_DISPLAY_TOPIC, 0);
}

void CHarmolithApp::OnHelp() { ShowHelpTopic(u"Introduction"); }

void CHarmolithApp::OnAbout()
{
    // The same class as the splash screen, but modal and on the stack; ShowSplash's closing timer
    // is not set, so it stays until the user closes it.
    CSplashScreen about(IDD_ABOUT, m_pMainWnd);
    about.DoModal();
}

void CHarmolithApp::OnUpdateNotBuilt(CCmdUI* cmdUI) { cmdUI->Enable(FALSE); }

namespace {

// The data of the REG_SZ values of one key, in registry order; none when the key is missing.
std::vector<std::u16string> StringValues(HKEY root, const std::u16string& path)
{
    std::vector<std::u16string> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    DWORD maxName = 0, maxData = 0;
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName, &maxData, nullptr,
                     nullptr);
    // The longest name is reported without its terminator, so one character is added. The data
    // gets room for one more too.
    std::vector<char16_t> name(maxName + 1);
    std::vector<BYTE> data(maxData + sizeof(char16_t));
    for (DWORD i = 0;; ++i) {
        // RegEnumValueW overwrites both sizes with what it used, so they are set back to the full
        // capacity for every value.
        DWORD nameChars = static_cast<DWORD>(name.size()), bytes = static_cast<DWORD>(data.size()), type = 0;
        const LSTATUS s = RegEnumValueW(key, i, name.data(), &nameChars, nullptr, &type, data.data(), &bytes);
        if (s == ERROR_MORE_DATA)
            continue; // grew since it was measured: passed over
        if (s != ERROR_SUCCESS)
            break;
        if (type != REG_SZ)
            continue;
        // Registry text may be stored with or without its terminator. The copy takes every stored
        // unit and is then cut at the first null: 14 bytes holding C:\VST and a terminator give 7
        // units, then 6.
        std::u16string text(reinterpret_cast<const char16_t*>(data.data()), bytes / sizeof(char16_t));
        text.resize(std::char_traits<char16_t>::length(text.c_str()));
        out.push_back(std::move(text));
    }
    RegCloseKey(key);
    return out;
}

} // namespace

void CHarmolithApp::OnRefreshPlugInList() { RefreshPlugInList(TRUE); }

// The scans deliver window messages while they work, so the command could arrive again.
void CHarmolithApp::OnUpdateRefreshPlugInList(CCmdUI* cmdUI) { cmdUI->Enable(!m_bScanningPlugIns); }

// Rebuilds the plug-in lists under the Plug Ins key: the DirectX scan only on request, the VST
// part always. The flag is set for the whole run, and a call that arrives meanwhile returns
// without doing anything.
void CHarmolithApp::RefreshPlugInList(BOOL withDirectX)
{
    if (m_bScanningPlugIns)
        return;
    m_bScanningPlugIns = TRUE;
    // Counts only the scans that really start, since a repeated call has left by now; test scripts
    // read it as plug-in-scans.
    ++m_nPlugInScans;
    CWaitCursor wait;
    const std::u16string root = harmolith::kRegistryRoot;
    const std::u16string plugIns = root + u"\\Plug Ins";
    const LONG parent =
        m_pMainWnd ? static_cast<LONG>(reinterpret_cast<std::uintptr_t>(m_pMainWnd->GetSafeHwnd())) : 0;
    CComBSTR key(plugIns.c_str());

    // If the filter manager cannot be created this part is passed over, and the VST scan still
    // runs.
    if (withDirectX) {
        CComPtr<IDShowFilterMgr> effects;
        if (SUCCEEDED(CoCreateInstance(CLSID_CDShowFilterMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IDShowFilterMgr,
                                       reinterpret_cast<void**>(&effects))) &&
            effects)
            effects->ScanFilters(key, parent);
    }

    HKEY plugInKey = nullptr;
    // The VST subtree is emptied before the scan, so plug-ins from folders no longer listed do not
    // linger. The DirectX entries are not touched here.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, plugIns.c_str(), 0, KEY_ALL_ACCESS, &plugInKey) == ERROR_SUCCESS) {
        RegDeleteTreeW(plugInKey, u"VST");
        RegCloseKey(plugInKey);
    }

    // The user's folders replace the machine-wide ones rather than adding to them; the latter are
    // read only when the user's key is missing or has no string values.
    std::vector<std::u16string> folders = StringValues(HKEY_CURRENT_USER, root + u"\\VST Directories");
    if (folders.empty())
        folders = StringValues(HKEY_LOCAL_MACHINE, root + u"\\VST Directories");
    // Each folder gets a scanner of its own, and one that cannot be created costs only that
    // folder.
    for (const std::u16string& folder : folders) {
        CComPtr<IVSTPlugInMgr> scan;
        if (FAILED(CoCreateInstance(CLSID_CVSTPlugInMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IVSTPlugInMgr,
                                    reinterpret_cast<void**>(&scan))) ||
            !scan)
            continue;
        CComBSTR dir(folder.c_str());
        scan->ScanFilters(dir, key, parent);
    }
    m_bScanningPlugIns = FALSE;
}

// A switch, not a counter: two calls with TRUE are undone by a single FALSE. Windows keeps this
// state per thread, so both calls must come from the same one.
void CHarmolithApp::KeepSystemAwake(BOOL on)
{
    // Compares truth values, because a BOOL may hold any nonzero number for true.
    if ((on != FALSE) == (m_bKeepAwake != FALSE))
        return;
    m_bKeepAwake = on;
    ::SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED : ES_CONTINUOUS);
}

void CHarmolithApp::RefreshViewLinks()
{
    for (CViewLink* l : m_viewLinks)
        l->Refresh();
}

void CHarmolithApp::SetActiveView(CView* view)
{
    // Stored before the links are told, so a link that asks for the active view already gets the
    // new one.
    m_pActiveView = view;
    for (CViewLink* l : m_viewLinks)
        l->ActiveViewChanged(view);
}

// A null sender leaves no view out. GetNextDoc moves the position on before the document is
// updated.
void CHarmolithApp::UpdateAllDocuments()
{
    for (CMultiDocTemplate* t : m_templates)
        for (POSITION p = t->GetFirstDocPosition(); p;)
            t->GetNextDoc(p)->UpdateAllViews(nullptr, 4);
}

// Keeps one splash object and does nothing while its window is open.
void CHarmolithApp::ShowSplash()
{
    if (!m_pSplash)
        m_pSplash = new CSplashScreen(IDD_SPLASH);
    if (m_pSplash->m_hWnd || !m_pSplash->Create(IDD_SPLASH, nullptr))
        return;
    m_pSplash->ShowWindow(SW_SHOW);
    // Painted right away, because the start-up steps that follow do not run the message loop that
    // would normally do it.
    m_pSplash->UpdateWindow();
    m_pSplash->SetTimer(100, 1500, nullptr);
}

// An empty path makes the template create a new document. An id whose row was skipped for lack of
// a document class is not found and gives null.
CDocument* CHarmolithApp::NewDocumentOf(UINT resourceId)
{
    for (CMultiDocTemplate* t : m_templates)
        if (t->m_nIDResource == resourceId)
            return t->OpenDocumentFile(nullptr);
    return nullptr;
}

void CHarmolithApp::RunStartDialog()
{
    BOOL enabled = GetProfileInt(u"General", u"EnableStartupDialog", 1) != 0;
    // With the dialog switched off this value stands, which ActOnStartResult turns into a new
    // recording window. That path returns early, so its window is not maximized.
    INT_PTR result = 100;
    if (enabled) {
        CStartDialog dlg(m_pRecentFileList, m_pMainWnd);
        result = dlg.DoModal();
    }
    ActOnStartResult(result);
    if (!enabled)
        return;
    // The first wave window fills the frame.
    if (!m_templates.empty())
        for (POSITION p = m_templates.front()->GetFirstDocPosition(); p;) {
            CDocument* doc = m_templates.front()->GetNextDoc(p);
            POSITION v = doc->GetFirstViewPosition();
            if (CView* view = v ? doc->GetNextView(v) : nullptr)
                if (CFrameWnd* f = view->GetParentFrame())
                    f->ShowWindow(SW_SHOWMAXIMIZED);
            break;
        }
}

// Documents are made at once, while commands are posted and so run only after start-up has
// returned to the message loop. Without a main window the posts are dropped.
void CHarmolithApp::ActOnStartResult(INT_PTR result)
{
    HWND main = m_pMainWnd ? m_pMainWnd->m_hWnd : nullptr;
    auto post = [main](UINT id) {
        if (main)
            ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    };
    switch (result) {
    case IDCANCEL:
    case 1: break;
    case 100: NewDocumentOf(129); break;
    case 101: post(ID_FILE_OPEN); break;
    case 102:
        // The document comes first, so that the posted record command finds a window to work on.
        NewDocumentOf(129);
        post(ID_RECORD);
        break;
    case 103: post(ID_CLEANING_WIZARD); break;
    case 104: NewDocumentOf(136); break;
    case 105: NewDocumentOf(568); break;
    default:
        // Any other positive result is taken as a command id and posted unchanged. Zero and the -1
        // of a dialog that could not be shown do nothing.
        if (result > 0)
            post(static_cast<UINT>(result));
        break;
    }
}
