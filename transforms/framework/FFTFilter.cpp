/*
 * Convolves audio with a long response by multiplying spectra. Init sizes the storage,
 * SetImpulseResponse turns the response into one spectrum per partition, and Process then turns
 * each 2048-sample block into two overlapping frames. The frames' spectra go into a ring shared
 * with ConvolvePartitions, which pairs each partition with the input frame of matching age.
 */
#include "FFTFilter.h"

#include "KernelSeam.h"

#include <algorithm>
#include <cstring>

CFFTFilter::~CFFTFilter() { ReleaseFFTSpec(m_fft); }

bool CFFTFilter::Init(std::int32_t impulseLength)
{
    if (impulseLength < 1)
        return false;
    if (!InitFFTSpec(kFftSize, m_fft))
        return false;
    m_impulseLength = impulseLength;
    m_partitions = static_cast<std::int32_t>((static_cast<std::int64_t>(impulseLength) + kPartition - 1) / kPartition);
    m_ringIndex = 0;
    m_history.assign(kPartition, 0.0f);
    m_inputSpectra.assign(m_partitions, std::vector<float>(m_spectrumFloats, 0.0f));
    m_partitionSpectra.assign(m_partitions, std::vector<float>(m_spectrumFloats, 0.0f));
    m_scratch.assign(m_spectrumFloats, 0.0f);
    return true;
}

void CFFTFilter::Clear()
{
    std::fill(m_history.begin(), m_history.end(), 0.0f);
    for (auto& s : m_inputSpectra)
        std::fill(s.begin(), s.end(), 0.0f);
    m_ringIndex = 0;
}

void CFFTFilter::SetImpulseResponse(const float* response)
{
    for (std::int32_t p = 0; p < m_partitions; ++p) {
        auto& spectrum = m_partitionSpectra[p];
        std::fill(spectrum.begin(), spectrum.end(), 0.0f);
        // The last partition may be short: a response of 1500 samples gives two partitions and
        // copies 1024, then 476; the rest stays zero.
        const std::int32_t count = std::min(kPartition, m_impulseLength - kPartition * p);
        std::memcpy(spectrum.data(), response + static_cast<std::size_t>(kPartition) * p, count * sizeof(float));
        ForwardFFT(m_fft, spectrum.data());
    }
}

void CFFTFilter::ConvolvePartitions(float* out)
{
    std::fill(out, out + kPartition, 0.0f);
    const int bins = kFftSize / 2 + 1;
    for (std::int32_t p = 0; p < m_partitions; ++p) {
        // Partition p needs the frame from p steps back; with three partitions, ring index 0 and p
        // = 1, the -1 wraps to slot 2.
        const std::int32_t slot = ((m_ringIndex - p) % m_partitions + m_partitions) % m_partitions;
        kseam::ComplexMultiply(m_inputSpectra[slot].data(), m_partitionSpectra[p].data(), m_scratch.data(), bins);
        InverseFFT(m_fft, m_scratch.data());
        // The first half of each inverse holds circular wrap-around, so only the second half is
        // added.
        for (std::int32_t i = 0; i < kPartition; ++i)
            out[i] += m_scratch[kPartition + i];
    }
}

void CFFTFilter::Process(float* block)
{
    if (m_partitions == 0)
        return;
    // The output overwrites the block while the second frame still needs the first half's input.
    std::vector<float> saved(block, block + kBlock);

    auto& frameA = m_inputSpectra[m_ringIndex];
    std::fill(frameA.begin(), frameA.end(), 0.0f);
    std::memcpy(frameA.data(), m_history.data(), kPartition * sizeof(float));
    std::memcpy(frameA.data() + kPartition, saved.data(), kPartition * sizeof(float));
    ForwardFFT(m_fft, frameA.data());
    std::memcpy(m_history.data(), saved.data() + kPartition, kPartition * sizeof(float));
    ConvolvePartitions(block);
    m_ringIndex = (m_ringIndex + 1) % m_partitions;

    auto& frameB = m_inputSpectra[m_ringIndex];
    std::fill(frameB.begin(), frameB.end(), 0.0f);
    std::memcpy(frameB.data(), saved.data(), kBlock * sizeof(float));
    ForwardFFT(m_fft, frameB.data());
    ConvolvePartitions(block + kPartition);
    m_ringIndex = (m_ringIndex + 1) % m_partitions;
}
