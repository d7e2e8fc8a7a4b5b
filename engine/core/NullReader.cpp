#include "NullReader.h"

#include <algorithm>

namespace engine {

STDMETHODIMP CNullReader::Create(LONGLONG nSampleCount, LONG nSamplesPerSec, SHORT nChannels)
{
    m_samples = nSampleCount;
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    return S_OK;
}

STDMETHODIMP CNullReader::ReadAudio(ULONGLONG, SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    std::fill(data.Data(), data.Data() + data.Count(), 0.0f);
    return S_OK;
}

STDMETHODIMP CNullReader::Seek(ULONGLONG, LONGLONG) { return S_OK; }

STDMETHODIMP CNullReader::GetFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    if (!pnSamplesPerSec || !pnChannels)
        return E_POINTER;
    *pnSamplesPerSec = m_rate;
    *pnChannels = m_channels;
    return S_OK;
}

STDMETHODIMP CNullReader::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    *pnSamples = m_samples;
    return S_OK;
}

// Every handle reads the same silence, so one constant serves all.
STDMETHODIMP CNullReader::OpenDevice(ULONGLONG* pnHandle)
{
    if (!pnHandle)
        return E_POINTER;
    *pnHandle = 1;
    return S_OK;
}

STDMETHODIMP CNullReader::CloseDevice(ULONGLONG) { return S_OK; }

STDMETHODIMP CNullReader::ReadPeaks(LONGLONG, SAFEARRAY* psaPeakData) { return ReadAudio(0, psaPeakData); }

STDMETHODIMP CNullReader::GetSamplesPerPeak(LONG* pnSamplesPerPeak)
{
    if (!pnSamplesPerPeak)
        return E_POINTER;
    *pnSamplesPerPeak = 256;
    return S_OK;
}

} // namespace engine
