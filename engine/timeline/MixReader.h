// CMixReader: the IAudioReader of a whole timeline, one track reader behind a transform reader
// per track, summed and scaled by the timeline's master gain. CTransformReader: reads another
// reader and runs each block through the effects named by a GUID_TransformChain block, read
// again before every block; a queue absorbs effects whose blocks change length.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ComSupport.h"
#include "HandleTable.h"
#include "Zezevezovi5.h"
#include "shared/AudioQueue.h"

namespace engine {

class CMixReader final : public ObjectBase,
                         public DispatchOf<IMixReader>,
                         public DispatchOf<IAudioReader>,
                         public ClassInfoOf {
public:
    CMixReader() : ClassInfoOf(Quillon_typeinfo::CMixReader) {}
    ENGINE_IUNKNOWN_METHODS

    STDMETHODIMP Attach(ITimeline* pTimeline) override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;

    STDMETHODIMP ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData) override;
    STDMETHODIMP Seek(ULONGLONG nHandle, LONGLONG nPosition) override;
    STDMETHODIMP GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    STDMETHODIMP GetSampleCount(LONGLONG* pnSamples) override;
    STDMETHODIMP OpenDevice(ULONGLONG* pnHandle) override;
    STDMETHODIMP CloseDevice(ULONGLONG nHandle) override;

private:
    struct Input {
        ComRef<IAudioReader> reader;
        ULONGLONG handle = 0;
    };
    using Inputs = std::shared_ptr<std::vector<Input>>;

    ComRef<ITimeline> m_timeline;
    LONG m_rate = 0;
    SHORT m_channels = 0;
    THandleTable<Inputs> m_handles;
};

class CTransformReader final : public ObjectBase,
                               public DispatchOf<ITransformReader>,
                               public DispatchOf<IAudioReader>,
                               public ClassInfoOf {
public:
    CTransformReader() : ClassInfoOf(Quillon_typeinfo::CTransformReader) {}
    ENGINE_IUNKNOWN_METHODS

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

    ComRef<IAudioReader> m_source;
    ComRef<IAbstractData> m_holder;
    std::vector<ComRef<IAudioTransform>> m_transforms;
    THandleTable<std::shared_ptr<Handle>> m_handles;
};

} // namespace engine
