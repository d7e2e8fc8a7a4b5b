// CAudioDoc: the document of a wave window, one per open recording. It owns the engine's
// edited audio (the recording as segments) and an audio pool (every sample it imported or
// produced), opens and saves files through the engine's filters, keeps the undo and redo
// steps, and runs at most one background task whose result it applies as one undo step.
// Everything here runs on the UI thread; a running task reads the edited audio and writes
// the pool on its own thread, so every change of the recording is refused meanwhile.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "NoiseProfile.h"
#include "Quillon.h"
#include "Zezevezovi5.h"
#include "com/atl/base.h"
#include "engine/Section.h"
#include "processing/AudioTask.h"
#include "wizards/WizardDoc.h"

class CEditingState;
class CTimeString;

class CAudioDoc : public CWizardDoc {
    DECLARE_DYNCREATE(CAudioDoc)
public:
    CAudioDoc();
    ~CAudioDoc() override;

    // The framework's hooks.
    BOOL OnNewDocument() override;
    BOOL OnOpenDocument(LPCTSTR path) override;
    BOOL SaveModified() override;
    BOOL CanCloseFrame(CFrameWnd* frame) override;
    void SetTitle(LPCTSTR title) override;

    BOOL OpenFromFile(LPCTSTR path);
    BOOL InsertAudioFile(LPCTSTR path, LONGLONG position, BOOL label);
    BOOL SetContentFromReader(IAudioReader* reader);
    void MakeWizardDocument();

    // Saving.
    virtual BOOL SaveToFile(LPCTSTR path, IExportFilter* filter, IEditedAudio* source);
    BOOL SaveAs(IEditedAudio* source);

    // Undo and redo.
    void OnStoreUndo(BSTR name, IUnknown* object);
    BOOL UndoRedo(int count);
    void GetUndoNames(std::vector<CString>& names) const;
    void GetRedoNames(std::vector<CString>& names) const;
    size_t GetUndoCount() const { return m_undo.size(); }
    size_t GetRedoCount() const { return m_redo.size(); }
    // Opens an undoable edit transaction; false (and message 353) when the step could not
    // be stored, in which case nothing is open and nothing may change.
    bool BeginEdit(UINT nameId);
    bool BeginEdit(const CString& name);
    void CommitEdit();

    // Tasks.
    BOOL StartTask(IAudioTask* task);
    void OnTaskComplete();
    void OnCancelTask();
    bool IsTaskRunning() const { return m_pRunningTask != nullptr; }
    // True once a document closing with the program gave up on a task that did not stop when
    // cancelled (a plug-in that never returns): the program must then end without tearing
    // down what that task's thread still runs in.
    static bool HasAbandonedTask();
    void CopyAnchorsFrom(IUnknown* source);
    void RestoreAnchors(IEditedAudio* audio, const CSection& section, LONGLONG newLength);
    LONGLONG FindZeroCrossing(LONGLONG position, LONGLONG range);
    // Crossfades the ends of a sampler loop over `percent` of its length (no more than there
    // is before it and after it) inside the caller's transaction.
    BOOL CrossfadeLoop(int percent, BOOL equalPower, const CSection& loop);
    // Rebuilds [begin, end) of the masked channels with the declicker from the material
    // around it, as one "Interpolate" step; FALSE when a task runs, the declicker is missing
    // or reading, repairing or writing failed (the recording is then unchanged).
    BOOL InterpolateSection(const CSection& section, DWORD mask);
    // out = (1 - t) from + t to per frame, t = i / frames; with equal power sqrt(1 - t), sqrt(t).
    static void CrossfadeBlocks(const float* from, const float* to, float* out, LONGLONG frames, SHORT channels,
                                BOOL equalPower);
    // Edits that run as tasks over a section and the selected channels; FALSE when a task
    // runs, the dialog was cancelled or the task did not start.
    BOOL Reverse(const CSection& section, DWORD mask);
    BOOL RemoveDCOffset(const CSection& section, DWORD mask);
    BOOL Normalize(DWORD mask, const CSection& section);
    // Command 1407: the conversion dialog, then the conversion of the whole recording.
    void OnConvertSampleFormat();
    // Gives back every stretch the pool holds that no segment claimed (a cancelled or
    // failed writer leaves one), so the next completion takes its own result.
    void ReleaseUnclaimedStretches();

    // Effects and plug-ins: each opens the effect dialog and, on OK, runs the effect over
    // the section as a task whose result becomes one undo step.
    BOOL ApplyTransform(REFCLSID clsid, const CSection& section, DWORD channelMask);
    BOOL ApplyEffect(IAudioTransform* transform, REFCLSID clsid, const CSection& section, DWORD channelMask);
    // The plug-in menu from HKCU "...\Plug Ins": folders first, then plug-ins, commands
    // 5000 + entry index.
    void RebuildPlugInMenu(CMenu* menu);
    void BuildPlugInMenu(const CString& keyPath, CMenu* parent, int depth = 0);
    BOOL OnPlugInCommand(const CSection& section, UINT id, DWORD channelMask);
    BOOL ApplyDirectXFilter(DWORD channelMask, const CString& clsid, const CSection& section);
    BOOL ApplyVstPlugIn(const CString& location, DWORD channelMask, const CSection& section);
    static CString FindPlugInName(const CString& keyPath, REFCLSID clsid, int depth = 0);
    const std::vector<CString>& GetPlugInEntries() const { return m_plugInEntries; }

    // A window opened on a multitrack clip: closing it with changes offers to write the
    // recording back into the clip, as one "Clip edit" step of the session.
    void SetClipSource(IWaveSource* source);
    IWaveSource* GetClipSource() const { return m_pClipSource; }
    BOOL UpdateMultitrackClip();
    static ULONGLONG FindClipHandle(ITimelineSource* source, ITimelineTrack* track);

    // Queries.
    LONGLONG GetSampleCount() const;
    LONG GetSampleRate() const;
    SHORT GetChannelCount() const;
    SHORT GetBitsPerSample() const;
    LONGLONG GetSamplesPerBeat() const;
    static float SanitizeTempo(double tempo);

    // Playback. The application's device plays this document from the next start on (a
    // running playback keeps the device it started with).
    void SetPlaybackDevice(IAudioPlayback* device);
    // A time string in the profile's display mode with this recording's rate and meter.
    void InitTimeString(CTimeString& ts) const;
    // The window whose thread hears of a device that stopped while playing (the view that
    // started playback).
    void SetPlaybackWindow(HWND view);
    // Tells the user that playback did not start (hr and this thread's error info give the
    // reason), naming the device and offering the device settings.
    void ReportPlaybackNotStarted(HRESULT hr);
    // The description of this thread's error info (taken), else a text with hr.
    static CString TakeErrorReason(HRESULT hr);
    // The name the playback device gives the device of the "Playback Device" settings.
    static CString PlaybackDeviceName();

    // Public as the view and the panes read them.
    CComPtr<IEditedAudio> m_pEditedAudio;
    CComPtr<IAudioPool> m_pAudioPool;
    IAudioTask* m_pRunningTask = nullptr;
    std::vector<CComPtr<IBaseAnchor>> m_anchorSnapshot;
    CString m_strExportFilter;
    CString m_strTitleMeta, m_strArtist, m_strAlbum, m_strGenre, m_strYear;
    SHORT m_nMeterBeats = 4;
    SHORT m_nMeterDelimiter = 4;
    LONG m_nBeatCount = 0;
    float m_fTempo = 120.0f;
    SHORT m_nRootNote = 0;
    bool m_bWizard = false;
    // The latest noise analysis' profile, for the noise reduction.
    CNoiseProfileArray m_noiseProfile;

protected:
    DECLARE_MESSAGE_MAP()
    void OnSave();
    void OnSaveAs();
    void OnUpdateSave(CCmdUI* cmdUI);
    void OnUpdateSaveAs(CCmdUI* cmdUI);
    void OnCancelTaskCommand() { OnCancelTask(); }
    void OnUpdateConvertSampleFormat(CCmdUI* cmdUI);
    void OnPlaybackDeviceStopped();
    // Runs an import filter into the pool; the new stretch's reader, or null with `ok`
    // telling whether that was a failure (message shown) or just nothing written.
    bool RunImport(LPCTSTR path, bool open, IImportFilter** filterOut, IAudioReader** readerOut);
    void ReadFileProperties(IImportFilter* filter, LONGLONG length);

private:
    class UndoSink;
    CComPtr<UndoSink> m_pSink;
    DWORD m_dwSinkCookie = 0;
    class PlaybackSink;
    CComPtr<IDispatch> m_pPlaybackSink; // a PlaybackSink
    DWORD m_dwPlaybackSinkCookie = 0;
    std::atomic<HWND> m_hPlaybackWindow{nullptr};
    std::mutex m_playbackMutex;
    CString m_strStoppedReason; // under m_playbackMutex
    void ConnectPlaybackSink();
    void DisconnectPlaybackSink();
    // On the playback thread: keeps the reason and tells the playback window.
    void OnDeviceStoppedPlaying(const CString& reason);
    void ReportPlaybackFailure(UINT textId, const CString& reason);
    bool m_bStoreFailed = false;
    // The running task did not stop when the program closed: it, the edited audio and the
    // pool are left to the process's end, and the pool's files to the next start's recovery.
    bool m_bTaskAbandoned = false;
    // Cancels the running task for the program's close and completes it when it stops in
    // time; false when it did not, and the task is abandoned.
    bool StopTaskForClose();
    std::list<std::unique_ptr<CEditingState>> m_undo, m_redo;
    CComPtr<IWaveSource> m_pClipSource;
    std::vector<CString> m_plugInEntries;
    std::vector<std::unique_ptr<CMenu>> m_plugInMenus;
};

namespace document {
// Adds the document's strings to the program's resources once.
void EnsureDocumentResources();
// The part of a path after its last "/" (the whole path without one).
CString FileNameOf(const CString& path);
// The extension of a path's file name (after its last "."), empty without one.
CString ExtensionOf(const CString& path);
// Makes sure that `path` is not a file that could not be replaced; used by the tests.

// Writes a noise profile into the noise reduction plug-in's stored state: its fifth
// parameter (byte 316) becomes 1.0 and from byte 440 come one channel, the value count and
// the values times 5 / sqrt(N). Only the maker's plug-in ('VOHL') with a state of at least
// 440 bytes is patched; false leaves the state as it was.
bool PatchNoiseProfile(std::vector<BYTE>& state, LONG plugInId, const std::vector<float>& profile);
} // namespace document
