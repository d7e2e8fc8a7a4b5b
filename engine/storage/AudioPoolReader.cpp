/*
 * Serves the samples and peaks of one pooled stretch by adapting a raw-data reader to the pool
 * reading helpers. Create stores the reader, the two raw handles and the format, and each read
 * call passes them on through a temporary RawOf. Until Create has supplied a reader, the calls
 * that need raw data return E_FAIL.
 */
#include "AudioPoolReader.h"

#include "PoolReading.h"

namespace engine {

namespace {

// The raw-data calls of the pool's interface in the shape the reading helpers take.
struct RawOf {
    // Borrowed, not counted: a RawOf lives for one call, while m_raw holds the reference.
    IRawDataReader* raw;
    HRESULT ReadData(std::uint64_t h, std::uint64_t off, void* data, ULONG n)
    {
        return raw->ReadData(h, off, static_cast<BYTE*>(data), n);
    }
    HRESULT GetByteCount(std::uint64_t h, std::uint64_t* n) { return raw->GetByteCount(h, n); }
};

} // namespace

CAudioPoolReader::~CAudioPoolReader()
{
    // Runs before the members are destroyed, so m_raw is still there to close its own handles. A
    // zero handle counts as none.
    if (m_raw) {
        if (m_audioHandle)
            m_raw->CloseHandle(m_audioHandle);
        if (m_peakHandle)
            m_raw->CloseHandle(m_peakHandle);
    }
}

STDMETHODIMP CAudioPoolReader::Create(IRawDataReader* pRawReader, ULONGLONG nAudioHandle, ULONGLONG nPeakHandle,
                                      LONG nSamplesPerSec, SHORT nChannels, SHORT nBitsPerSample)
{
    if (pRawReader != m_raw.p)
        m_raw = CComPtr<IRawDataReader>(pRawReader);
    m_audioHandle = nAudioHandle;
    m_peakHandle = nPeakHandle;
    SetReaderFormat(nSamplesPerSec, nChannels);
    m_bits = nBitsPerSample;
    return S_OK;
}

STDMETHODIMP CAudioPoolReader::ReadAudio(ULONGLONG nHandle, SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    if (!m_raw)
        return E_FAIL;
    // nHandle selects only a read position; the bytes come from m_audioHandle whichever handle is
    // used.
    const auto h = FindHandle(nHandle);
    if (!h)
        return E_INVALIDARG;
    RawOf raw{m_raw.p};
    return PoolReadAudio(raw, m_audioHandle, m_channels, m_bits, h->position, data.Data(), data.Count());
}

STDMETHODIMP CAudioPoolReader::GetSampleCount(LONGLONG* pnSamples)
{
    if (!m_raw)
        return E_FAIL;
    RawOf raw{m_raw.p};
    std::int64_t frames = 0;
    // A null pnSamples is handed on as null so that the helper picks the error; the write below
    // relies on that being a failure code.
    const HRESULT hr = PoolSampleCount(raw, m_audioHandle, m_channels, m_bits, pnSamples ? &frames : nullptr);
    if (SUCCEEDED(hr))
        *pnSamples = frames;
    return hr;
}

STDMETHODIMP CAudioPoolReader::ReadPeaks(LONGLONG nPeakPosition, SAFEARRAY* psaPeakData)
{
    com::AudioBlockView data(psaPeakData);
    if (FAILED(data.Status()))
        return data.Status();
    if (!m_raw)
        return E_FAIL;
    RawOf raw{m_raw.p};
    return PoolReadPeaks(raw, m_peakHandle, m_channels, nPeakPosition, data.Data(), data.Count());
}

STDMETHODIMP CAudioPoolReader::GetSamplesPerPeak(LONG* pnSamplesPerPeak)
{
    if (!pnSamplesPerPeak)
        return E_POINTER;
    *pnSamplesPerPeak = 256;
    return S_OK;
}

} // namespace engine
