// The engine render filter (into an engine writer, with channels that can bypass the graph
// from an engine reader) and the file render filter (sample bytes into a file).
#pragma once

#include <mutex>

#include "AudioFormat.h"
#include "com/atl/base.h"
#include "com/audio_block.h"
#include "fernlace/Fernlace.h"

class CAudioQueue;

namespace fernlace {

// Thread: the setters from any thread (the graph's owner); rendering on the graph's streaming
// thread. The writer, reader and range are swapped and used under one lock, held for a block.
class CQuillonRenderFilter : public CBaseRenderer, public IQuillonRenderer {
public:
    CQuillonRenderFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CQuillonRenderFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT OnStartStreaming() override;
    HRESULT OnStopStreaming() override;
    HRESULT EndOfStream() override;
    HRESULT DoRenderSample(IMediaSample* pSample) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;

    STDMETHODIMP SetAudioWriter(IAudioWriter* pWriter) override;
    STDMETHODIMP SetAudioReader(IAudioReader* pReader, LONGLONG nStart, LONGLONG nEnd, LONG bLoop) override;
    STDMETHODIMP SetChannelMask(LONG nMask) override;
    STDMETHODIMP GetBitsPerSample(SHORT* pnBits) override;
    STDMETHODIMP GetAvgBytesPerSec(LONG* pnBytes) override;
    STDMETHODIMP GetSamplesPerSec(LONG* pnRate) override;
    STDMETHODIMP GetChannels(SHORT* pnChannels) override;

    LONGLONG BypassPosition() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_bypassPosition;
    }

private:
    void MixBypass(float* block, std::size_t frames, int channels);
    void ReportWriterFailure(HRESULT hr);

    AudioFormat m_format;
    mutable std::mutex m_lock;
    CComPtr<IAudioWriter> m_writer;
    CComPtr<IAudioReader> m_reader;
    // The rendered block and the bypass channels read from the reader: scratch of the filter,
    // kept between samples so rendering allocates nothing once it has its size.
    com::AudioBlock m_block, m_bypass;
    ULONGLONG m_handle = 0;
    LONGLONG m_rangeStart = 0, m_rangeEnd = 0;
    LONGLONG m_bypassPosition = 0;
    std::atomic<LONG> m_mask{-1};
    LONG m_loop = 0;
    bool m_writeFailed = false; // this run's writer failure was reported
};

// Thread: SetOutputFileName before the graph runs (the graph's owner); the file is opened,
// written and closed under the renderer lock, by the start and stop on the owner's thread and
// DoRenderSample on the streaming thread; the end of the stream is noted under the filter's
// interface lock, which the stop holds too.
class CFileRenderFilter : public CBaseRenderer, public IFileRenderer {
public:
    CFileRenderFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CFileRenderFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT OnStartStreaming() override;
    HRESULT OnStopStreaming() override;
    HRESULT EndOfStream() override;
    HRESULT DoRenderSample(IMediaSample* pSample) override;
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }

    STDMETHODIMP SetOutputFileName(BSTR bstrPath) override;

private:
    void Discard();

    CComBSTR m_fileName;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    std::u16string m_tempName;
    bool m_writeFailed = false;
    bool m_complete = false;
};

// Thread: the type is taken while connecting; DoRenderSample on the streaming thread fills the
// sample queue (which locks each call) and ReadAudio empties it on the client's one reading
// thread; the block size is atomic.
class CQueuedRenderFilter : public CBaseRenderer, public IQueuedRenderer {
public:
    CQueuedRenderFilter(LPUNKNOWN pUnk, HRESULT* phr);
    ~CQueuedRenderFilter() override;
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    DECLARE_IUNKNOWN
    HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    HRESULT OnStartStreaming() override { return S_OK; }
    HRESULT OnStopStreaming() override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* pSample) override;
    HRESULT CheckMediaType(const CMediaType* pmt) override;

    STDMETHODIMP ReadAudio(SAFEARRAY** ppsaAudio) override;
    STDMETHODIMP SetBlockSize(LONG nFrames) override;

private:
    AudioFormat m_format;
    CAudioQueue* m_queue;
    HANDLE m_sampleEvent;
    std::atomic<LONG> m_blockSize{-1};
};

} // namespace fernlace
