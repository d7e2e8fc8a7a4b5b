// CMixReader: the IAudioReader of a whole timeline, one track reader behind a transform reader
// per track, summed and scaled by the timeline's master gain. CTransformReader: reads another
// reader and runs each block through the effects named by a GUID_TransformChain block, read
// again before every block; a queue absorbs effects whose blocks change length.
//
// Thread: Attach, SetFormat, SetSource and LoadTransforms before reading; the reading calls on
// any thread, one thread at a time per handle.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ComSupport.h"
#include "HandleTable.h"
#include "ReaderShell.h"
#include "Zezevezovi5.h"
#include "shared/AudioQueue.h"

namespace engine {

// A mix handle: each track's reader and the handle opened on it.
struct MixReadHandle {
    struct Input {
        CComPtr<IAudioReader> reader;
        ULONGLONG handle = 0;
    };
    std::vector<Input> inputs;
};

class CMixReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                   public IDispatchImpl<IMixReader>,
                   public TReaderShell<CMixReader, MixReadHandle>,
                   public IProvideClassInfo2Impl<&CLSID_CMixReader, nullptr> {
public:
    CMixReader() = default;
    DECLARE_AGGREGATABLE(CMixReader)
    BEGIN_COM_MAP(CMixReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IMixReader)
    COM_INTERFACE_ENTRY(IMixReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP Attach(ITimeline* pTimeline) override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;

    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;

private:
    friend TReaderShell<CMixReader, MixReadHandle>;
    using Input = MixReadHandle::Input;
    HRESULT OpenHandle(MixReadHandle& h);
    HRESULT SeekHandle(MixReadHandle& h, LONGLONG nPosition);
    HRESULT CloseHandle(MixReadHandle& h);

    CComPtr<ITimeline> m_timeline;
};

class CTransformReader : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                         public IDispatchImpl<ITransformReader>,
                         public TReaderShell<CMixReader, MixReadHandle>,
                         public IProvideClassInfo2Impl<&CLSID_CTransformReader, nullptr> {
public:
    CTransformReader() = default;
    DECLARE_AGGREGATABLE(CTransformReader)
    BEGIN_COM_MAP(CTransformReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, ITransformReader)
    COM_INTERFACE_ENTRY(ITransformReader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP LoadTransforms(IUnknown* punkDataHolder) override;
    STDMETHODIMP SetSource(IAudioReader* parSource) override;

    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;

    // Source blocks read in one ReadAudio without any output before the rest of the block is
    // given as silence, so an effect that swallows everything cannot stall playback.
    static constexpr int kMaxEmptyReads = 256;

private:
    struct Handle {
        ULONGLONG source = 0;
        CAudioQueue queue;
    };
    void ReloadTransforms();

    CComPtr<IAudioReader> m_source;
    CComPtr<IAbstractData> m_holder;
    std::vector<CComPtr<IAudioTransform>> m_transforms;
    THandleTable<std::shared_ptr<Handle>> m_handles;
};

} // namespace engine
