// The transform wrapper: an effect transform as an in-place filter.
//
// Thread: SetTransform and the media type before the graph runs (the graph's owner); Receive,
// Transform and EndOfStream on the upstream streaming thread, under the filter's receive lock.
// The page, preset and stream calls go to the transform from the caller's thread while the graph
// may run: the transform guards its own parameters against its streaming thread.
#pragma once

#include "com/atl/base.h"
#include "com/audio_block.h"

#include "AudioFormat.h"
#include "fernlace/Fernlace.h"

namespace fernlace {

class CTransformWrapper : public CTransInPlaceFilter,
                          public ISpecifyPropertyPages,
                          public IPersistStream,
                          public ITransformGUIConnect,
                          public IAudioTransformWrapper,
                          public IStaticFilterPreset {
public:
    CTransformWrapper(LPUNKNOWN pUnk, HRESULT* phr);
    ~CTransformWrapper() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT StartStreaming() override;
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    HRESULT Receive(IMediaSample* pSample) override;
    HRESULT EndOfStream() override;
    HRESULT Transform(IMediaSample* pSample) override;

    // ISpecifyPropertyPages
    STDMETHODIMP GetPages(CAUUID* pPages) override;
    // IPersist, IPersistStream
    STDMETHODIMP GetClassID(CLSID* pClassID) override;
    STDMETHODIMP IsDirty() override { return S_OK; }
    STDMETHODIMP Load(IStream* pStm) override;
    STDMETHODIMP Save(IStream* pStm, BOOL fClearDirty) override;
    STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override;
    // ITransformGUIConnect
    STDMETHODIMP ConnectPage(IPropertyPage* pPropertyPage, IAudioTransform** ppAudioTransform) override;
    STDMETHODIMP DisconnectPage(IPropertyPage* pPropertyPage) override;
    STDMETHODIMP GetSampleFormat(LONG* pnSamplesPerSec, SHORT* pnChannels) override;
    // IAudioTransformWrapper
    STDMETHODIMP SetTransform(IAudioTransform* pTransform) override;
    // IStaticFilterPreset
    STDMETHODIMP GetPresetCount(LONG* piCount) override;
    STDMETHODIMP GetPresetName(LONG index, LPWSTR pszName, ULONG cchName) override;
    STDMETHODIMP UsePreset(LONG index) override;

private:
    void ToFloats(const BYTE* data, std::size_t frames, float* out) const;
    void FromFloats(const float* in, std::size_t frames, BYTE* data) const;
    // Delivers `frames` frames of `samples`, the first chunk in `first` when given.
    [[nodiscard]] HRESULT DeliverChunks(const float* samples, std::size_t frames, IMediaSample* first);

    bool m_initialised = false;
    CComPtr<IAudioTransform> m_transform;
    // The block the transform works on: scratch of the filter, kept between samples.
    com::AudioBlock m_block;
    AudioFormat m_format;
    CLSID m_classId = CLSID_TransformWrapper;
    LONG m_channels = 0;
};

} // namespace fernlace
