// CEditedAudio: the audio of one document, an ordered list of segments over source readers with
// markers and loop information, edited in undoable transactions and read like any other reader.
#pragma once

#include <vector>

#include "ComSupport.h"
#include "com/connpt.h"
#include "EditedContent.h"
#include "HandleTable.h"
#include "PlaybackHook.h"

namespace engine {

// The source and anchor calls the content needs, over the engine's interfaces.
struct ComContentOps {
    void GetFormat(const ComRef<IAudioReader>& s, std::int32_t* rate, std::int16_t* channels) const;
    std::int64_t Position(const ComRef<IBaseAnchor>& a) const;
    void SetPosition(const ComRef<IBaseAnchor>& a, std::int64_t p) const;
    bool Duration(const ComRef<IBaseAnchor>& a, std::int64_t* d) const;
    void SetDuration(const ComRef<IBaseAnchor>& a, std::int64_t d) const;
    ComRef<IBaseAnchor> Duplicate(const ComRef<IBaseAnchor>& a) const;
};

using EditedContent = TEditedContent<ComRef<IAudioReader>, ComRef<IBaseAnchor>, ComContentOps>;
// One piece of edited audio: a section of a source reader and one reference to it.
using CAudioSegment = TAudioSegment<ComRef<IAudioReader>>;

// Sinks of one event interface: 1-based cookies naming slots, freed slots reused.
class SinkList {
public:
    HRESULT Advise(IUnknown* sink, REFIID eventIid, DWORD* cookie);
    HRESULT Unadvise(DWORD cookie);
    // Calls Invoke on every sink in slot order; the last failure, or S_OK.
    HRESULT Fire(DISPID id, std::vector<VARIANT>& argsReversed);
    std::size_t Count() const;
    std::vector<CONNECTDATA> Connections() const;

private:
    // Each entry is the sink's own answer to the event interface.
    std::vector<ComRef<IUnknown>> m_slots;
};

class CEditedAudio;

// One connection point of the edited audio; it lives inside its container and counts
// references on it.
class CEventPoint final : public IConnectionPoint {
public:
    CEventPoint(CEditedAudio& owner, const IID& events, SinkList& sinks)
        : m_owner(owner),
          m_events(events),
          m_sinks(sinks)
    {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;
    STDMETHODIMP GetConnectionInterface(IID* pIID) override;
    STDMETHODIMP GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    STDMETHODIMP Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    STDMETHODIMP Unadvise(DWORD dwCookie) override;
    STDMETHODIMP EnumConnections(IEnumConnections** ppEnum) override;

private:
    CEditedAudio& m_owner;
    IID m_events;
    SinkList& m_sinks;
};

class CEditedAudio final : public ObjectBase,
                           public DispatchOf<IAudioReader>,
                           public IPeakReader,
                           public DispatchOf<IScrubSupport>,
                           public DispatchOf<IAnchorSupport>,
                           public DispatchOf<IGlobalMIDIData>,
                           public DispatchOf<IExFormatInfo>,
                           public DispatchOf<IEditedAudio>,
                           public IConnectionPointContainer,
                           public ClassInfoOf {
public:
    CEditedAudio();
    ~CEditedAudio() override;
    ENGINE_IUNKNOWN_METHODS

    // IAudioReader (GetFormat also serves IExFormatInfo)
    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;
    // IPeakReader
    STDMETHODIMP ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData) override;
    STDMETHODIMP GetSamplesPerPeak(LONG* pnSamplesPerPeak) override;
    // IScrubSupport
    STDMETHODIMP StartScrub() override;
    STDMETHODIMP SetScrubPosition(LONGLONG nPosition) override;
    STDMETHODIMP StopScrub() override;
    // IAnchorSupport
    STDMETHODIMP AddAnchor(IBaseAnchor* pAnchor, ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetAnchorCount(GUID clsidFilter, LONG* pnAnchorCount) override;
    STDMETHODIMP GetFirstAnchor(ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetNextHandle(ULONGLONG* pnAnchorHandle) override;
    STDMETHODIMP GetAnchor(ULONGLONG nAnchorHandle, IBaseAnchor** ppAnchor) override;
    STDMETHODIMP RemoveAnchor(ULONGLONG nAnchorHandle) override;
    STDMETHODIMP RemoveAllAnchors() override;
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

    // IConnectionPointContainer: _IEAUpdateEvents, _IEAUndoEvents and IPropertyNotifySink.
    STDMETHODIMP EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    STDMETHODIMP FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // What the connection points do, reachable without them.
    HRESULT Advise(REFIID events, IUnknown* sink, DWORD* cookie);
    HRESULT Unadvise(REFIID events, DWORD cookie);

    EditedContent& Content() { return m_content; }
    IAudioScrubber* Scrubber() const { return m_scrubber.get(); }
    // Raises FireStartedPlayback on every _IEAUpdateEvents sink, for the playback side.
    HRESULT FireStartedPlayback();

private:
    // The engine's own edited audio behind an interface pointer, or null for another implementation.
    static CEditedAudio* Peer(IEditedAudio* other);
    HRESULT CopyInto(IEditedAudio* dest, bool all, LONGLONG nBegin, LONGLONG nEnd);
    HRESULT FireContentChanged();
    HRESULT FireStoreUndo(BSTR name);

    EditedContent m_content;
    THandleTable<std::int64_t> m_positions;
    ComRef<IAudioScrubber> m_scrubber;
    std::unique_ptr<IEditedAudioPlayback> m_playback;
    SinkList m_updateSinks, m_undoSinks, m_propertySinks;
    CEventPoint m_updatePoint{*this, DIID__IEAUpdateEvents, m_updateSinks};
    CEventPoint m_undoPoint{*this, DIID__IEAUndoEvents, m_undoSinks};
    CEventPoint m_propertyPoint{*this, IID_IPropertyNotifySink, m_propertySinks};
};

} // namespace engine
