// CHarmolithApp: the editor's application object. Its start hook checks the machine,
// sets up the registry root, creates the objects every document shares, registers the
// document templates, shows the main frame, recovers the audio of a crashed run and
// then opens what the command line names; its exit hook releases what it made.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Quillon.h"
#include "Zezevezovi5.h"
#include "afx/afxbars.h"
#include "com/atl/base.h"

class CViewLink {
public:
    virtual ~CViewLink() = default;
    virtual void ActiveViewChanged(CView* view) = 0;
    virtual void Refresh() = 0;
};

// One row of the document template table; rows whose document is not built yet have no
// classes and are not registered (their commands stay disabled).
struct TemplateRow {
    UINT resourceId;
    const CRuntimeClass* doc;
    const CRuntimeClass* frame;
    const CRuntimeClass* view;
    const char16_t* docString;
};
const std::vector<TemplateRow>& TemplateTable();

class CHarmolithApp : public CWinAppEx {
public:
    CHarmolithApp();
    ~CHarmolithApp() override;
    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) override;
    CDocument* OpenDocumentFile(LPCTSTR path) override;
    void LoadCustomState() override;

    BOOL CheckDirectXVersion();
    static BOOL CheckDirectXVersionText(const CString& version);
    BOOL InitControlLibrary();
    BOOL RecoverTempFiles();
    BOOL IsAnotherInstanceRunning();
    void ShowHelpTopic(LPCTSTR topic);
    void KeepSystemAwake(BOOL on);
    BOOL IsKeepingAwake() const { return m_bKeepAwake; }
    void AddViewLink(CViewLink* link) { m_viewLinks.push_back(link); }
    void RefreshViewLinks();
    void SetActiveView(CView* view);
    void UpdateAllDocuments();
    // Rescans the VST plug-ins of the "VST Directories" folders (the user's, else the
    // installation's) into "\Plug Ins\VST", and first, with the flag, the DirectShow effects.
    void RefreshPlugInList(BOOL withDirectX);
    BOOL OpenEditedAudio(LPCTSTR title, DWORD channelMask, IAudioPool* pool, IEditedAudio* audio);
    // The start dialog (unless "EnableStartupDialog" is 0) and the action it chose.
    void RunStartDialog();
    void ActOnStartResult(INT_PTR result);
    // A new document of the template with this resource id; null when it is not built.
    CDocument* NewDocumentOf(UINT resourceId);
    void ShowSplash();
    // A playback device from the "Playback Device" setting, its registry key and device set;
    // with fallBack, the engine's own playback class when the stored driver cannot be made.
    CComPtr<IAudioPlayback> CreatePlaybackDevice(bool fallBack);

    class CSplashScreen* m_pSplash = nullptr;

    CComPtr<IAudioPlayback> m_pPlayback;
    CComPtr<IApplicationInfoMgr> m_pAppInfo;
    CString m_strImportFilter;
    CComPtr<IEditedAudio> m_pClipboard;
    DWORD m_dwPasteChannelMask = 0;
    std::vector<CViewLink*> m_viewLinks;
    CView* m_pActiveView = nullptr;
    BOOL m_bKeepAwake = FALSE;
    std::vector<CMultiDocTemplate*> m_templates;
    UINT m_nHandOffMessage = 0;
    BOOL m_bScanningPlugIns = FALSE;
    int m_nPlugInScans = 0; // scans started in this process

    // Seams for the checks that depend on the machine (tests replace them).
    static std::function<int()> s_screenDepth;

protected:
    DECLARE_MESSAGE_MAP()
    void OnHelp();
    void OnAbout();
    void OnFileOpenAudio();
    void OnUpdateNotBuilt(CCmdUI* cmdUI);
    void OnRefreshPlugInList();
    void OnDeviceSettings();
    // "Recording...": a new empty wave document.
    void OnNewRecording();
    void OnUpdateRefreshPlugInList(CCmdUI* cmdUI);
};

extern CHarmolithApp theApp;

// Message boxes with "§APPNAME§" replaced by the application's name.
int ShowAppMessageById(UINT id, UINT type = MB_OK);
int ShowAppMessage(LPCTSTR text, UINT type = MB_OK);
CString GetInstallDirectory();
// The driver class and device index of "Playback Device" (or "Recording Device").
void GetAudioDeviceSetting(BOOL recording, CLSID& driver, DWORD& index);
