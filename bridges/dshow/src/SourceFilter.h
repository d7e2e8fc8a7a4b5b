// The engine source filter and its output pin.
#pragma once

#include "AudioSourcePin.h"
#include "com/atl/base.h"
#include "com/audio_block.h"
#include "fernlace/Fernlace.h"

namespace fernlace {

class CQuillonSourceFilter;

// Thread: SetReader, the loop, the range and SetPosition before streaming (the graph's owner);
// FillBuffer on the pin's worker thread, which opens and closes the reader's handle too. The
// position is atomic, so GetPosition may ask from any thread while the graph runs.
class CQuillonOutputPin : public CAudioSourcePin {
public:
    CQuillonOutputPin(HRESULT* phr, CQuillonSourceFilter* pFilter);
    ~CQuillonOutputPin() override;

    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;

    void SetReader(IAudioReader* reader);
    void SetPosition(LONGLONG p);
    const AudioFormat& Format() const { return m_format; }

private:
    friend class CQuillonSourceFilter;
    CComPtr<IAudioReader> m_reader;
    // The block the reader fills: scratch of the pin, kept between buffers.
    com::AudioBlock m_block;
    ULONGLONG m_handle = 0;
    std::atomic<LONGLONG> m_position{-1};
    LONGLONG m_streamTime = 0;
    LONGLONG m_rangeStart = 0;
    LONGLONG m_rangeEnd = -1;
    SHORT m_loop = 0;
};

class CQuillonSourceFilter : public CSource, public IQuillonSource {
public:
    CQuillonSourceFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CQuillonSourceFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    STDMETHODIMP SetAudioReader(IAudioReader* pReader) override;
    STDMETHODIMP SetLoop(SHORT nLoop) override;
    STDMETHODIMP SetRange(LONGLONG nStart, LONGLONG nEnd) override;
    STDMETHODIMP GetPosition(LONGLONG* pnPosition) override;
    STDMETHODIMP SetPosition(LONGLONG nPosition) override;

    CQuillonOutputPin* Pin() { return m_pin; }

private:
    CQuillonOutputPin* m_pin;
};

} // namespace fernlace
