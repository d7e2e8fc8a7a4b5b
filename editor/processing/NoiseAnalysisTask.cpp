/*
 * Steps a 2048-sample Hamming window over the section, transforms each frame and condenses the
 * magnitudes into one value per bin. In averaging mode Run adds the magnitudes straight into
 * m_profile and divides at the end; in statistical mode it counts levels in a histogram per bin
 * and derives a noise floor from their mean and spread. Progress is passed between threads through
 * an atomic cursor, while the profile is to be read only after Run has ended with HasProfile true.
 * ApplyNoiseProfile then hands it to a transform as a SAFEARRAY.
 */
#include "NoiseAnalysisTask.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "EditTasks.h"
#include "FftSetup.h"
#include "Zezevezovi5.h"
#include "afx/afxwin.h"
#include "afx/resources.h"
#include "com/com.h"
#include "kernels/kernels.h"
#include "shared/AnalysisWindows.h"

// Without a callback OnComplete does nothing, and the caller reads the profile from the task
// itself.
CNoiseAnalysisTask::CNoiseAnalysisTask(IUnknown* reader, const CSection& section, bool statistical)
    : CNoiseAnalysisTask(reader, section, 0xFFFFFFFFu, statistical, {})
{}

CNoiseAnalysisTask::CNoiseAnalysisTask(IUnknown* reader, const CSection& section, DWORD channelMask, bool statistical,
                                       std::function<void(const CNoiseAnalysisTask&)> complete)
    : m_section(section),
      m_dwMask(channelMask),
      m_bStatistical(statistical),
      m_complete(std::move(complete))
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    if (!r.String(IDS_TASK_NOISE_ANALYSIS))
        r.AddString(IDS_TASK_NOISE_ANALYSIS, u"Noise Analysis");
    if (reader)
        reader->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&m_pReader));
    m_nCursor.store(section.m_nBegin);
}

CNoiseAnalysisTask::~CNoiseAnalysisTask() { m_pReader.Release(); }

CString CNoiseAnalysisTask::GetName() { return AfxLoadString(IDS_TASK_NOISE_ANALYSIS); }

float CNoiseAnalysisTask::GetProgress()
{
    const double total = static_cast<double>(m_section.GetLength());
    if (total <= 0)
        return 1.0f;
    return static_cast<float>(std::min(1.0, static_cast<double>(m_nCursor.load() - m_section.m_nBegin) / total));
}

void CNoiseAnalysisTask::OnComplete()
{
    if (m_bHasProfile && m_complete)
        m_complete(*this);
}

int CNoiseAnalysisTask::Run()
{
    m_bHasProfile = false;
    m_nFrames = 0;
    m_profile.fill(0.0f);
    if (!m_pReader) {
        Fail(E_POINTER);
        return 0;
    }
    LONG rate = 0;
    SHORT channels = 0;
    HRESULT hr = m_pReader->GetFormat(&rate, &channels);
    if (SUCCEEDED(hr) && channels <= 0)
        hr = E_UNEXPECTED;
    if (FAILED(hr)) {
        Fail(hr);
        return 0;
    }
    const int ch = channels;
    const std::int64_t begin = m_section.m_nBegin, end = m_section.m_nEnd, length = end - begin;
    constexpr int n = static_cast<int>(kFrameLength);

    // The averaged spectrum mixes the selected channels; an empty mask means all of them.
    int selected = 0;
    for (int c = 0; c < ch; ++c)
        selected += c < 32 && ((m_dwMask >> c) & 1u);
    const bool allChannels = selected == 0;
    if (allChannels)
        selected = ch;
    const auto use = [&](int c) { return allChannels || (c < 32 && ((m_dwMask >> c) & 1u)); };

    // Statistical hop: at most about 5000 frames.
    const std::int64_t hop = !m_bStatistical || 2 * length / kFrameLength < 5000 ? 1024 : length / 5000;
    // Brings a magnitude to a level; 0.54 is the mean of the Hamming window. A full-scale sine
    // centred on a bin has a magnitude of about 12.2, which times g is about 0.707, its RMS value.
    const float g = static_cast<float>(1.0 / (std::sqrt(1024.0) * 0.54));

    // The two extra floats make room for the packed result: 1025 complex bins take 2050 floats.
    std::vector<float> window(n), buffer(n + 2), magnitude(kBins);
    MakeWindow(WindowHamming, window.data(), n, 0.0f);
    std::unique_ptr<std::int32_t[]> histogram;
    std::vector<double> sums(kBins, 0.0);
    CAudioBlockBuffer block;
    FftSetup fft;
    fft.Setup(n);
    // The trailing parentheses zero the counters, and nothrow turns a failed allocation into the
    // null tested below.
    if (m_bStatistical)
        histogram.reset(new (std::nothrow) std::int32_t[kBins * 100]());
    if (!fft.ready || !block.Resize(static_cast<ULONG>(n * ch)) || (m_bStatistical && !histogram)) {
        Fail(fft.ready ? E_OUTOFMEMORY : E_FAIL);
        return 0;
    }
    ULONGLONG handle = 0;
    hr = m_pReader->OpenDevice(&handle);
    if (FAILED(hr)) {
        Fail(hr);
        return 0;
    }
    std::int64_t cursor = begin, frames = 0;
    while (!IsCancelled() && cursor < end) {
        // The hop differs from the frame length, so each frame needs its own seek. Only a frame's
        // start is held inside the section; its samples may reach past the end.
        hr = m_pReader->Seek(handle, cursor);
        if (SUCCEEDED(hr))
            hr = m_pReader->ReadAudio(handle, block.Get());
        if (FAILED(hr))
            break;
        const float* d = block.Data();
        for (int i = 0; i < n; ++i, d += ch) {
            float mono = 0.0f;
            for (int c = 0; c < ch; ++c)
                if (m_bStatistical || use(c))
                    mono += d[c];
            if (!m_bStatistical)
                mono /= static_cast<float>(selected);
            buffer[i] = mono;
        }
        VectorMultiply(buffer.data(), window.data(), buffer.data(), n);
        if (!fft.Forward(buffer.data())) {
            hr = E_FAIL;
            break;
        }
        ComplexMagnitude(reinterpret_cast<const KernelComplex*>(buffer.data()), magnitude.data(), kBins);
        if (m_bStatistical) {
            for (int k = 0; k < kBins; ++k) {
                // Levels fall into 100 bins of 1 dB from -100 dB up: -60.5 dB gives 39.5 and lands
                // in bin 39. The limit of 1e-5 keeps log10 away from zero, and levels of 0 dB or
                // more go into bin 99.
                const float v = g * magnitude[k];
                const double level = v > 1e-5f ? 20.0 * std::log10(static_cast<double>(v)) : -100.0;
                const int b = std::clamp(static_cast<int>(level + 100.0), 0, 99);
                ++histogram[static_cast<size_t>(k) * 100 + static_cast<size_t>(b)];
            }
        } else {
            for (int k = 0; k < kBins; ++k)
                m_profile[k] += magnitude[k];
        }
        ++frames;
        // In statistical mode a section of 10,000,000 samples gives a hop of 2000 and so 5000
        // frames; short sections advance by 1024, half a frame.
        cursor += hop;
        m_nCursor.store(std::min(cursor, end));
    }
    m_pReader->CloseDevice(handle);
    m_nFrames = frames;
    if (FAILED(hr)) {
        m_profile.fill(0.0f);
        Fail(hr);
        return 0;
    }
    // After a cancel m_profile can hold unfinished sums; m_bHasProfile, still false, is what tells
    // a reader so.
    if (IsCancelled())
        return 0;
    if (frames > 0) {
        const double f = static_cast<double>(frames);
        for (int k = 0; k < kBins; ++k) {
            if (!m_bStatistical) {
                m_profile[k] = m_profile[k] / static_cast<float>(frames);
                continue;
            }
            const std::int32_t* h = &histogram[static_cast<size_t>(k) * 100];
            double mean = 0;
            for (int b = 0; b < 100; ++b)
                mean += static_cast<double>(b) * h[b];
            mean /= f;
            double variance = 0;
            for (int b = 0; b < 100; ++b)
                variance += (b - mean) * (b - mean) * h[b];
            variance /= f;
            // Mean plus 15 dB less three standard deviations, moved back from bin numbers to dB. A
            // mean of 40 and a deviation of 5 give -60 dB, which is 0.001 and, divided by g, a
            // magnitude of about 0.0173. At equal means a steady bin gets a higher floor than one
            // that varies.
            const double level = (mean + 15.0) - 3.0 * std::sqrt(variance) - 100.0;
            m_profile[k] = static_cast<float>(std::pow(10.0, level / 20.0) / g);
        }
    }
    m_bHasProfile = true;
    return 0;
}

bool ApplyNoiseProfile(const CNoiseAnalysisTask& task, IUnknown* transform)
{
    if (!transform || !task.HasProfile())
        return false;
    CComPtr<IDenoiserSetup> setup;
    if (FAILED(transform->QueryInterface(IID_IDenoiserSetup, reinterpret_cast<void**>(&setup))) || !setup)
        return false;
    SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, CNoiseAnalysisTask::kBins);
    if (!sa) {
        setup.Release();
        return false;
    }
    float* data = nullptr;
    if (SUCCEEDED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) {
        std::copy(task.GetProfile().begin(), task.GetProfile().end(), data);
        SafeArrayUnaccessData(sa);
        setup->SetNoiseProfile(sa);
    }
    // The array belongs to this function and lives only until SetNoiseProfile has returned.
    SafeArrayDestroy(sa);
    setup.Release();
    return true;
}
