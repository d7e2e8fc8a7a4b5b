// CEditedAudio: the audio of one document, an ordered list of segments over source readers with
// markers and loop information, edited in undoable transactions and read like any other reader.
//
// Thread: editing, markers, transactions and the segment walk on the document's (UI) thread;
// reading (ReadAudio, ReadPeaks, ReadWaveplot, Seek, the format and the length) on any thread.
// Every edit ends by publishing an immutable snapshot of the segments and format, and a read
// takes one snapshot for its whole block, so a block comes from one state of the content and an
// audio thread never waits on an edit.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "ComSupport.h"
#include "Quillon_events.h"
#include "com/atl/connpt.h"
#include "AnchorSupport.h"
#include "EditedContent.h"
#include "ReaderShell.h"
#include "PlaybackHook.h"
#include "Published.h"

namespace engine {

// A private identity through which an edited audio recognises another one of this engine.
// {3F0C2A61-7D4B-4E55-9B1E-5C2D7A9E8F10}
inline constexpr IID kIidEditedAudioPeer = {
    0x3F0C2A61, 0x7D4B, 0x4E55, {0x9B, 0x1E, 0x5C, 0x2D, 0x7A, 0x9E, 0x8F, 0x10}};

// The source and anchor calls the content needs, over the engine's interfaces.
struct ComContentOps {
    void GetFormat(const CComPtr<IAudioReader>& s, std::int32_t* rate, std::int16_t* channels) const;
    std::int64_t Position(const CComPtr<IBaseAnchor>& a) const;
    void SetPosition(const CComPtr<IBaseAnchor>& a, std::int64_t p) const;
    bool Duration(const CComPtr<IBaseAnchor>& a, std::int64_t* d) const;
    void SetDuration(const CComPtr<IBaseAnchor>& a, std::int64_t d) const;
    CComPtr<IBaseAnchor> Duplicate(const CComPtr<IBaseAnchor>& a) const;
};

using EditedContent = TEditedContent<CComPtr<IAudioReader>, CComPtr<IBaseAnchor>, ComContentOps>;
// One piece of edited audio: a section of a source reader and one reference to it.
using CAudioSegment = TAudioSegment<CComPtr<IAudioReader>>;

// What a reading handle keeps: its position and the block its sources fill.
struct EditedReadHandle {
    std::atomic<std::int64_t> position{0};
    com::AudioBlock scratch;
};

// What readers see of the content: one state, never changed once published.
struct EditedSnapshot {
    TSegmentArray<CComPtr<IAudioReader>> segments;
    std::int32_t rate = 1;
    std::int16_t channels = 0;
    std::int16_t bits = 16;
    std::int64_t length = 0;
};

class CEditedAudio : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public TReaderShell<CEditedAudio, EditedReadHandle>,
                     public IPeakReader,
                     public IDispatchImpl<IScrubSupport>,
                     public TAnchorSupportImpl<CEditedAudio>,
                     public IDispatchImpl<IGlobalMIDIData>,
                     public IDispatchImpl<IExFormatInfo>,
                     public IDispatchImpl<IEditedAudio>,
                     public IConnectionPointContainerImpl<CEditedAudio>,
                     public CProxy_IEAUpdateEvents<CEditedAudio>,
                     public CProxy_IEAUndoEvents<CEditedAudio>,
                     public IPropertyNotifySinkCP<CEditedAudio>,
                     public IProvideClassInfo2Impl<&CLSID_CEditedAudio, nullptr> {
public:
    CEditedAudio();
    ~CEditedAudio();
    DECLARE_AGGREGATABLE(CEditedAudio)
    BEGIN_COM_MAP(CEditedAudio)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY(IPeakReader)
    COM_INTERFACE_ENTRY(IScrubSupport)
    COM_INTERFACE_ENTRY(IAnchorSupport)
    COM_INTERFACE_ENTRY(IGlobalMIDIData)
    COM_INTERFACE_ENTRY(IExFormatInfo)
    COM_INTERFACE_ENTRY(IEditedAudio)
    COM_INTERFACE_ENTRY2_IID(IID_IEditManager, IEditManager, IEditedAudio)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    COM_INTERFACE_ENTRY_FUNC(kIidEditedAudioPeer, 0, &QueryPeer<CEditedAudio>)
    END_COM_MAP()

    BEGIN_CONNECTION_POINT_MAP(CEditedAudio)
    CONNECTION_POINT_ENTRY(DIID__IEAUpdateEvents)
    CONNECTION_POINT_ENTRY(DIID__IEAUndoEvents)
    CONNECTION_POINT_ENTRY(IID_IPropertyNotifySink)
    END_CONNECTION_POINT_MAP()

    // IAudioReader (its handles in the reader shell)
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    // IAudioReader's and IExFormatInfo's: one answer for both.
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override
    {
        return TReaderShell::GetFormat(pnSamplesPerSec, pnChannels);
    }
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    // IPeakReader
    STDMETHODIMP ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData) override;
    STDMETHODIMP GetSamplesPerPeak(LONG* pnSamplesPerPeak) override;
    // IScrubSupport
    STDMETHODIMP StartScrub() override;
    STDMETHODIMP SetScrubPosition(LONGLONG nPosition) override;
    STDMETHODIMP StopScrub() override;
    // IGlobalMIDIData
    STDMETHODIMP SetGlobalLoopInfo(ULONG dwMIDINote, ULONG dwMIDIFineTune) override;
    STDMETHODIMP GetGlobalLoopInfo(ULONG* pdwMIDINote, ULONG* pdwMIDIFineTune) override;
    // IExFormatInfo (GetBitsPerSample also serves IEditedAudio)
    STDMETHODIMP GetBitsPerSample(SHORT* pnBitsPerSample) override;
    STDMETHODIMP GetAvgBytesPerSec(LONG* pnAvgBytesPerSec) override;
    // IEditManager
    STDMETHODIMP InitChange(VARIANT_BOOL vbStoreUndo, BSTR bstrOperation) override;
    STDMETHODIMP RefreshViews() override;
    STDMETHODIMP CommitChange() override;
    STDMETHODIMP RollbackChange() override;
    STDMETHODIMP GetLastOperationName(BSTR* pbstrOperation) override;
    // IEditedAudio
    STDMETHODIMP ReadWaveplot(LONGLONG nBegin, LONGLONG nEnd, SAFEARRAY* psaPeaks) override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample) override;
    STDMETHODIMP Insert(LONGLONG nPosition, IEditedAudio* peaInsert) override;
    STDMETHODIMP Copy(IEditedAudio* peaDest, LONGLONG nBegin, LONGLONG nEnd) override;
    STDMETHODIMP CopyAll(IEditedAudio* peaDest) override;
    STDMETHODIMP Clear() override;
    STDMETHODIMP InsertSegment(LONGLONG nPosition, IAudioReader* parSource, LONGLONG nBegin, LONGLONG nEnd) override;
    STDMETHODIMP AppendSegment(IAudioReader* parSource, LONGLONG nBegin, LONGLONG nEnd) override;
    STDMETHODIMP GetFirstSegment(IAudioReader** pparSource, LONGLONG* pnBegin, LONGLONG* pnEnd, LONG* bValid) override;
    STDMETHODIMP GetNextSegment(IAudioReader** pparSource, LONGLONG* pnBegin, LONGLONG* pnEnd, LONG* bValid) override;
    STDMETHODIMP Delete(LONGLONG nBegin, LONGLONG nEnd) override;
    STDMETHODIMP Play(LONGLONG nBegin, LONGLONG nEnd, ULONG dwChannelMask, VARIANT_BOOL bLooped) override;
    STDMETHODIMP StopPlay() override;
    STDMETHODIMP GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition) override;
    STDMETHODIMP SetPlaybackDevice(IAudioPlayback* pPlayback) override;
    STDMETHODIMP ModifyPlaySection(LONGLONG nBegin, LONGLONG nEnd) override;
    STDMETHODIMP ModifyPlayPosition(LONGLONG nPosition) override;

    // What the connection points do, reachable without them.
    HRESULT Advise(REFIID events, IUnknown* sink, DWORD* cookie);
    HRESULT Unadvise(REFIID events, DWORD cookie);

    // IAnchorSupport's list
    AnchorRefList& AnchorList() { return m_content.Anchors(); }
    IAudioScrubber* Scrubber() const { return m_scrubber.p; }
    // Raises FireStartedPlayback on every _IEAUpdateEvents sink, for the playback side.
    HRESULT FireStartedPlayback();
    // Raises FireStoppedPlayback: playback ended because its device failed (never for an end
    // the client asked for or the end of the range). Sinks are called on the playback
    // thread, whose error info describes the failure.
    HRESULT FireStoppedPlayback();

private:
    friend TReaderShell<CEditedAudio, EditedReadHandle>;
    [[nodiscard]] HRESULT ReaderFormat(LONG* rate, SHORT* channels);

    // The engine's own edited audio behind an interface pointer, or null for another implementation.
    static CEditedAudio* Peer(IEditedAudio* other);
    [[nodiscard]] HRESULT CopyInto(IEditedAudio* dest, bool all, LONGLONG nBegin, LONGLONG nEnd);

    // Makes what the content now holds the state readers see; every edit ends with it.
    void Publish();
    std::shared_ptr<const EditedSnapshot> Snapshot() const { return m_published.Get(); }

    EditedContent m_content;
    TPublished<EditedSnapshot> m_published;
    CComPtr<IAudioScrubber> m_scrubber;
    std::unique_ptr<IEditedAudioPlayback> m_playback;
};

} // namespace engine
