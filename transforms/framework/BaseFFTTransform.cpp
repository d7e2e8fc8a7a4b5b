/*
 * Runs a streaming short-time Fourier transform with overlap-add. Transform queues input and cuts
 * it into overlapping frames; each is windowed, transformed and given to ProcessSpectrum, whose
 * results return through AddOutputFrame into one list per channel. CollectFrames sums those lists
 * into the output queue, and TakeOutput turns queued samples into the returned array. SetFFTSize
 * and Initialize must both succeed before audio is processed, and both call Reset, which drops
 * everything queued.
 */
#include "BaseFFTTransform.h"

#include "AudioArray.h"
#include "KernelSeam.h"
#include "Windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>

CBaseFFTTransform::CBaseFFTTransform() = default;

CBaseFFTTransform::~CBaseFFTTransform() { ReleaseFFTSpec(m_fft); }

bool CBaseFFTTransform::Ready() const
{
    return m_fft.valid && !m_formatRefused && m_channels >= 1 && m_channels <= kMaxChannels;
}

HRESULT CBaseFFTTransform::SetFFTSize(std::int32_t fftSize, std::int32_t overlap)
{
    // Requiring N >= K for powers of two makes the hop a whole number of at least 1; with a hop of
    // 0 the loop in Transform would never use up its input.
    if (!IsPowerOfTwo(fftSize) || (overlap != 2 && overlap != 4 && overlap != 8) || fftSize < overlap) {
        ReleaseFFTSpec(m_fft);
        m_fftSize = 0;
        m_bins = 0;
        m_analysis.clear();
        m_synthesis.clear();
        return E_INVALIDARG;
    }
    m_fftSize = fftSize;
    // A real transform of N samples has N / 2 + 1 distinct bins: 1024 samples give 513.
    m_bins = fftSize / 2 + 1;
    m_overlap = overlap;
    m_analysis.assign(fftSize, 0.0f);
    m_synthesis.assign(fftSize, 0.0f);
    MakeWindows(m_analysis.data(), m_synthesis.data(), fftSize);
    if (!InitFFTSpec(fftSize, m_fft))
        return E_OUTOFMEMORY;
    // Frames still queued have the old length and hop, so they must not be summed with new ones.
    Reset();
    return S_OK;
}

void CBaseFFTTransform::MakeWindows(float* analysis, float* synthesis, std::int32_t n)
{
    // The window type is read only here, so a change by SetWindowType takes effect at the next
    // SetFFTSize.
    MakeWindow(static_cast<std::int16_t>(m_windowType & 0xFFFF), analysis, n, 1.0f);
    // The bump is two hops wide and centred in the frame: N = 1024 and K = 4 give a width of 512
    // starting at 256. SetFFTSize stores a K of at least 2 first, so the divisor is not 0.
    const std::int32_t bump = n / (m_overlap / 2);
    const std::int32_t start = n / 2 - bump / 2;
    std::fill(synthesis, synthesis + n, 0.0f);
    const double twoPi = 6.283185307179586;
    for (std::int32_t j = 0; j < bump; ++j) {
        const float arg = static_cast<float>(twoPi * (j + 1) / (bump + 1));
        // Dividing by the analysis window makes the product of both windows this Hann bump. Bumps
        // one hop apart add up to about 1, so an unchanged spectrum comes back at about its
        // original level.
        const float hann = 0.5f - 0.5f * std::cos(arg);
        const float a = analysis[start + j];
        // Where the analysis window is 0 nothing of the frame survives anyway.
        synthesis[start + j] = a != 0.0f ? hann / a : 0.0f;
    }
}

void CBaseFFTTransform::ForwardFFT(float* frame, std::int32_t n)
{
    kseam::VectorMultiply(frame, m_analysis.data(), frame, n);
    ::ForwardFFT(m_fft, frame);
}

void CBaseFFTTransform::InverseFFT(float* frame, std::int32_t n)
{
    ::InverseFFT(m_fft, frame);
    kseam::VectorMultiply(frame, m_synthesis.data(), frame, n);
}

void CBaseFFTTransform::AddOutputFrame(float* spectrum, int channel)
{
    if (!spectrum || channel < 0 || channel >= kMaxChannels)
        return;
    // The inverse runs in place and overwrites the caller's spectrum; only the first N of its N +
    // 2 floats are kept as samples.
    InverseFFT(spectrum, m_fftSize);
    m_frames[channel].emplace_back(spectrum, spectrum + m_fftSize);
}

STDMETHODIMP CBaseFFTTransform::Initialize(LONG nSamplesPerSec, SHORT nChannels)
{
    m_sampleRate = nSamplesPerSec;
    m_channels = nChannels;
    // The frame lists are fixed at eight channels.
    m_formatRefused = nChannels < 1 || nChannels > kMaxChannels;
    NotifyPages();
    // Reset asks Ready whether to queue leading zeros, so the channel count and the refusal flag
    // must be set before it.
    Reset();
    return m_formatRefused ? E_INVALIDARG : S_OK;
}

STDMETHODIMP CBaseFFTTransform::SetParameters(BYTE*)
{
    FireCallback();
    return S_OK;
}

STDMETHODIMP CBaseFFTTransform::Reset()
{
    for (auto& list : m_frames)
        list.clear();
    m_input.Clear();
    m_output.Clear();
    m_framesProduced = 0;
    // With N = 1024 and K = 4 the first analysed frame reports position 768; Transform then adds
    // one hop per frame.
    m_framePosition = m_fftSize - GetHop();
    if (m_addZeros && Ready())
        m_output.WriteSilence(m_fftSize * m_channels);
    m_firstFrame = true;
    return S_OK;
}

void CBaseFFTTransform::CollectFrames()
{
    const int channels = m_channels;
    const std::int32_t hop = GetHop();
    // The K oldest frames of a channel overlap in exactly one hop. With K = 4 and a hop of 256,
    // list[0] is read from sample 768, list[1] from 512, list[2] from 256 and list[3] from 0.
    const std::int32_t k = m_overlap;
    std::vector<float> block(static_cast<std::size_t>(hop) * channels);
    for (;;) {
        // Every channel must have its K frames: a derived class that left one out
        // must not make the others read past their lists.
        for (int c = 0; c < channels; ++c)
            if (static_cast<std::int32_t>(m_frames[c].size()) < k)
                return;
        for (int c = 0; c < channels; ++c) {
            auto& list = m_frames[c];
            for (std::int32_t j = 0; j < hop; ++j) {
                float sum = 0.0f;
                for (std::int32_t i = 0; i < k; ++i)
                    sum += list[i][static_cast<std::size_t>((k - 1 - i) * hop + j)];
                block[static_cast<std::size_t>(j) * channels + c] = sum;
            }
            // Only the oldest frame is finished; the other K - 1 still contribute to later hops.
            list.pop_front();
        }
        m_output.Write(block.data(), static_cast<std::int32_t>(block.size()));
    }
}

SAFEARRAY* CBaseFFTTransform::TakeOutput(std::int64_t samples, bool appendInput)
{
    samples = std::max<std::int64_t>(samples, 0);
    const std::int64_t queued = m_output.GetCount();
    const std::int64_t fromInput = appendInput ? m_input.GetCount() : 0;
    const std::int64_t total = samples + fromInput;
    if (total > 0x7FFFFFFF)
        return nullptr;
    // The array starts zeroed, so samples that the queue cannot supply stay silent without a
    // separate fill.
    SAFEARRAY* array = CreateAudioArray(static_cast<LONG>(total));
    if (!array)
        return nullptr;
    {
        CAudioArrayAccess out(array);
        float* dst = out.Data();
        // Never take more than the queue holds; a target beyond it is padded with zeros.
        const std::int64_t take = std::min(samples, queued);
        if (take > 0)
            m_output.Read(dst, static_cast<std::int32_t>(take));
        if (fromInput > 0)
            m_input.Read(dst + samples, static_cast<std::int32_t>(fromInput));
    }
    // Counts padding and appended input too, because GetEndOfStream measures the target length
    // against everything returned.
    if (m_channels > 0)
        m_framesProduced += total / m_channels;
    return array;
}

STDMETHODIMP CBaseFFTTransform::Transform(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    if (HandleBypass(psaInput, ppsaOutput))
        return S_OK;
    *ppsaOutput = nullptr;
    // Without a frame set-up the audio passes through untouched.
    if (!Ready())
        return S_OK;
    CAudioArrayAccess input(psaInput);
    if (!input.Valid())
        return E_INVALIDARG;
    const int channels = m_channels;
    // An incomplete last frame is dropped: 7 stereo samples give 3 frames, and 6 samples are
    // queued.
    const LONG frames = input.Count() / channels;
    m_input.Write(input.Data(), frames * channels);

    const std::int32_t n = m_fftSize;
    const std::int32_t hop = GetHop();
    const std::size_t frameSamples = static_cast<std::size_t>(n) * channels;
    std::vector<float> frame(frameSamples);
    std::vector<std::vector<float>> spectra(channels, std::vector<float>(n + 2));
    std::vector<float*> pointers(channels);
    while (static_cast<std::size_t>(m_input.GetCount()) > frameSamples) {
        // Copies N frames but advances the queue by one hop, so the next frame overlaps this one.
        m_input.Read(frame.data(), static_cast<std::int32_t>(frameSamples), hop * channels);
        if (m_firstFrame) {
            // The frames that would have started before the stream, windowed only.
            for (std::int32_t f = m_overlap - 1; f >= 1; --f) {
                // A frame starting f hops before the stream is silent for its first f * hop
                // samples. K = 4 and a hop of 256 give 768, 512 and 256 zeros, oldest first. With
                // them the first analysed frame already completes a set of K, so output starts at
                // the first sample.
                const std::int32_t zeros = f * hop;
                for (int c = 0; c < channels; ++c) {
                    std::vector<float> partial(n, 0.0f);
                    for (std::int32_t i = zeros; i < n; ++i)
                        partial[i] =
                            frame[static_cast<std::size_t>(i - zeros) * channels + c] * m_analysis[i] * m_synthesis[i];
                    m_frames[c].push_back(std::move(partial));
                }
            }
            m_firstFrame = false;
        }
        for (int c = 0; c < channels; ++c) {
            float* s = spectra[c].data();
            for (std::int32_t i = 0; i < n; ++i)
                s[i] = frame[static_cast<std::size_t>(i) * channels + c];
            s[n] = s[n + 1] = 0.0f;
            ForwardFFT(s, n);
            pointers[c] = s;
        }
        ProcessSpectrum(pointers.data());
        // Advanced after ProcessSpectrum, so that GetFramePosition describes the current frame
        // during that call.
        m_framePosition += hop;
    }
    CollectFrames();
    // Unless everything is wanted, a call returns at most as many samples as it took in and leaves
    // the rest queued. A count of 0 still yields an empty array, so NULL from TakeOutput means
    // failure.
    std::int64_t count = m_output.GetCount();
    if (!m_returnEverything)
        count = std::min<std::int64_t>(count, static_cast<std::int64_t>(frames) * channels);
    *ppsaOutput = TakeOutput(count, false);
    return *ppsaOutput ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFFTTransform::GetEndOfStream(SAFEARRAY** ppsaOutput)
{
    if (!ppsaOutput)
        return E_POINTER;
    *ppsaOutput = nullptr;
    if (!Ready())
        return S_OK;
    CollectFrames();
    // The input still queued starts where the overlap-added output ends, because each analysed
    // frame advances both by one hop. TakeOutput can therefore append it unprocessed without a
    // gap.
    std::int64_t fromOutput = m_output.GetCount();
    // With a target of 10000 frames, 9000 returned, stereo and 600 input samples left, 2000 - 600
    // = 1400 samples come from the output queue.
    if (m_targetLength >= 0)
        fromOutput = std::max<std::int64_t>(0, (m_targetLength - m_framesProduced) * m_channels - m_input.GetCount());
    // The target serves one stream only; -1 turns it off for the next.
    m_targetLength = -1;
    *ppsaOutput = TakeOutput(fromOutput, true);
    return *ppsaOutput ? S_OK : E_OUTOFMEMORY;
}
