/*
 * Answers reads by zeroing the caller's array, so the length given to Create is only reported back
 * and never limits a read.
 */
#include "NullReader.h"

#include <algorithm>

namespace engine {

STDMETHODIMP CNullReader::Create(LONGLONG nSampleCount, LONG nSamplesPerSec, SHORT nChannels)
{
    m_samples = nSampleCount;
    SetReaderFormat(nSamplesPerSec, nChannels);
    return S_OK;
}

STDMETHODIMP CNullReader::ReadAudio(ULONGLONG, SAFEARRAY* psaAudioData)
{
    com::AudioBlockView data(psaAudioData);
    if (FAILED(data.Status()))
        return data.Status();
    // The array's own size decides how much is filled, even where that exceeds m_samples.
    std::fill(data.Data(), data.Data() + data.Count(), 0.0f);
    return S_OK;
}

STDMETHODIMP CNullReader::GetSampleCount(LONGLONG* pnSamples)
{
    if (!pnSamples)
        return E_POINTER;
    *pnSamples = m_samples;
    return S_OK;
}

// Peaks of silence are zeros as well, so the same fill serves; ReadAudio ignores the handle passed
// as 0.
STDMETHODIMP CNullReader::ReadPeaks(LONGLONG, SAFEARRAY* psaPeakData) { return ReadAudio(0, psaPeakData); }

STDMETHODIMP CNullReader::GetSamplesPerPeak(LONG* pnSamplesPerPeak)
{
    if (!pnSamplesPerPeak)
        return E_POINTER;
    *pnSamplesPerPeak = 256;
    return S_OK;
}

} // namespace engine
