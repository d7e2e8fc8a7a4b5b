#include "AudioPoolReader.h"

#include "PoolReading.h"

namespace engine {

namespace {

// The raw-data calls of the pool's interface in the shape the reading helpers take.
struct RawOf {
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
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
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
    std::int64_t position = 0;
    if (!m_positions.Get(nHandle, &position))
        return E_INVALIDARG;
    RawOf raw{m_raw.p};
    const HRESULT hr = PoolReadAudio(raw, m_audioHandle, m_channels, m_bits, position, data.Data(), data.Count());
    m_positions.Set(nHandle, position);
    return hr;
}

STDMETHODIMP CAudioPoolReader::Seek(ULONGLONG nHandle, LONGLONG nPosition)
{
    return m_positions.Set(nHandle, nPosition) ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CAudioPoolReader::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_rate;
    *pnChannels = m_channels;
    return S_OK;
}

STDMETHODIMP CAudioPoolReader::GetSampleCount(LONGLONG* pnSamples)
{
    if (!m_raw)
        return E_FAIL;
    RawOf raw{m_raw.p};
    std::int64_t frames = 0;
    const HRESULT hr = PoolSampleCount(raw, m_audioHandle, m_channels, m_bits, pnSamples ? &frames : nullptr);
    if (SUCCEEDED(hr))
        *pnSamples = frames;
    return hr;
}

STDMETHODIMP CAudioPoolReader::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    *pnHandle = m_positions.Add(0);
    return S_OK;
}

STDMETHODIMP CAudioPoolReader::CloseDevice(ULONGLONG nHandle)
{
    return m_positions.Remove(nHandle) ? S_OK : E_INVALIDARG;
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
