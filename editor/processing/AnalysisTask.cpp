/*
 * Computes the averaged magnitude spectrum of a section of audio. The constructor fetches the
 * reader, the format and the settings; Run checks them and hands the spectrum kind to RunSpectrum,
 * which adds up one magnitude spectrum per frame and channel in `m_result` and divides by the
 * frame count. OnComplete passes the task to the callback if a result exists and nobody cancelled.
 * The other two kinds have names but end in E_NOTIMPL.
 */
#include "AnalysisTask.h"

#include <algorithm>
#include <cmath>

#include "EditTasks.h"
#include "FftSetup.h"
#include "afx/afxwin.h"
#include "afx/resources.h"
#include "com/com.h"
#include "kernels/kernels.h"
#include "shared/AnalysisWindows.h"

namespace {

// Without an application object there is no profile to read, and the fallback is used.
int ProfileInt(LPCTSTR section, LPCTSTR entry, int fallback)
{
    CWinApp* app = AfxGetApp();
    return app ? static_cast<int>(app->GetProfileInt(section, entry, fallback)) : fallback;
}

} // namespace

void CSpectrumSettings::Hold(LONG sampleRate)
{
    // The combo's powers of two, 128 .. 131072; anything else takes the next lower one.
    int size = 128;
    // 5000 gives 4096, since 8192 would exceed it; 100 stays at 128.
    while (size < 131072 && size * 2 <= fftSize)
        size *= 2;
    fftSize = size;
    const int nyquist = std::max<int>(2, sampleRate / 2);
    // The maximum is held first because the minimum's upper bound is derived from it. At 44100 Hz
    // on a linear axis, 30000 becomes 22050 and a minimum of 25000 then becomes 22049.
    maximumFrequency = std::clamp(maximumFrequency, 1, nyquist);
    minimumFrequency = std::clamp(minimumFrequency, logarithmic ? 1 : 0, maximumFrequency - 1);
    if (logarithmic && minimumFrequency < 1) {
        minimumFrequency = 1;
        maximumFrequency = std::max(maximumFrequency, 2);
    }
    // Stopping the minimum at 99 leaves room for a maximum one above it.
    minimumAmplitude = std::clamp(minimumAmplitude, -200, 99);
    maximumAmplitude = std::clamp(maximumAmplitude, minimumAmplitude + 1, 100);
}

CSpectrumSettings CSpectrumSettings::Read(LONG sampleRate)
{
    CSpectrumSettings s;
    s.fftSize = ProfileInt(u"Spectrum", u"FFTSize", 4096);
    s.minimumFrequency = ProfileInt(u"Spectrum", u"MinimumFrequency", 20);
    s.maximumFrequency = ProfileInt(u"Spectrum", u"MaximumFrequency", sampleRate / 2);
    s.minimumAmplitude = ProfileInt(u"Spectrum", u"MinimumAmplitude", -100);
    s.maximumAmplitude = ProfileInt(u"Spectrum", u"MaximumAmplitude", 0);
    s.logarithmic = ProfileInt(u"Spectrum", u"LogarithmicFrequency", 1) != 0;
    s.Hold(sampleRate);
    return s;
}

CAnalysisTask::CAnalysisTask(IUnknown* audio, const CSection& section, int kind,
                             std::function<void(const CAnalysisTask&)> complete)
    : m_section(section),
      m_nKind(kind),
      m_complete(std::move(complete))
{
    afx::ResourceModule& r = afx::Resources(AfxGetResourceHandle());
    // The three names are added together, so finding one means that all are there.
    if (!r.String(IDS_TASK_SPECTRUM)) {
        r.AddString(IDS_TASK_SPECTROGRAM, u"Generating spectrogram");
        r.AddString(IDS_TASK_WAVELET, u"Generating wavelet transform");
        r.AddString(IDS_TASK_SPECTRUM, u"Generating spectrum");
    }
    if (audio)
        audio->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&m_pReader));
    // Zero channels make Run fail before any buffer is sized.
    if (m_pReader && FAILED(m_pReader->GetFormat(&m_nSampleRate, &m_nChannels)))
        m_nChannels = 0;
    // Read here, on the UI thread, right after the settings dialog wrote them.
    if (kind == kSpectrum)
        m_spectrum = CSpectrumSettings::Read(m_nSampleRate);
}

CAnalysisTask::~CAnalysisTask() { m_pReader.Release(); }

CString CAnalysisTask::GetName()
{
    switch (m_nKind) {
    case kSpectrogram: return AfxLoadString(IDS_TASK_SPECTROGRAM);
    case kWavelet: return AfxLoadString(IDS_TASK_WAVELET);
    case kSpectrum: return AfxLoadString(IDS_TASK_SPECTRUM);
    default: return CString();
    }
}

void CAnalysisTask::OnComplete()
{
    if (m_bHasResult && !IsCancelled() && m_complete)
        m_complete(*this);
}

// The return value is 0 in every case; failures travel through Fail and success through
// `m_bHasResult`.
int CAnalysisTask::Run()
{
    m_bHasResult = false;
    if (!m_pReader || m_nChannels <= 0 || m_nSampleRate <= 0) {
        Fail(E_POINTER);
        return 0;
    }
    if (m_nKind == kSpectrum)
        RunSpectrum();
    else
        Fail(E_NOTIMPL);
    return 0;
}

void CAnalysisTask::RunSpectrum()
{
    const int n = m_spectrum.fftSize, ch = m_nChannels;
    // A real transform of N samples has N / 2 + 1 bins, from 0 Hz to half the rate: 2049 for 4096.
    m_nBins = n / 2 + 1;
    m_result.assign(static_cast<size_t>(m_nBins) * static_cast<size_t>(ch), 0.0f);
    FftSetup fft;
    CAudioBlockBuffer block;
    // `x` is transformed in place. Its two extra floats make room for N / 2 + 1 complex values,
    // 4098 floats for N = 4096.
    std::vector<float> window(static_cast<size_t>(n)), x(static_cast<size_t>(n) + 2),
        magnitude(static_cast<size_t>(m_nBins));
    if (!fft.Setup(n) || !block.Resize(static_cast<ULONG>(n) * static_cast<ULONG>(ch))) {
        Fail(fft.ready ? E_OUTOFMEMORY : E_FAIL);
        return;
    }
    MakeWindow(WindowKaiser, window.data(), n, 8.0f);
    float sum = 0.0f;
    for (float w : window)
        sum += w;
    // 2 / sum makes up for the window's gain and for a sine's split between positive and negative
    // frequencies. The root of N matches a forward transform scaled by 1 / sqrt(N), as the
    // amplitude reading described in the header implies.
    const float scale = static_cast<float>(2.0 * std::sqrt(static_cast<double>(n)) / sum);

    const std::int64_t begin = m_section.m_nBegin, end = m_section.m_nEnd;
    // `stop` is exclusive. For 10000 frames from 0 and N = 4096 it is 5904, so frames start at 0,
    // 2048 and 4096.
    std::int64_t start = begin, stop = end - n;
    if (end - begin < n) {
        // One span of N frames centred on the section.
        start = (begin + end - n) / 2;
        // For 1000 frames from 0 and N = 4096 the span is -1548 .. 2548, and the half-N hop starts
        // frames at -1548 and 500.
        stop = (begin + end + n) / 2;
    } else if (end - begin == n) {
        stop = start + 1; // its one frame
    }
    ULONGLONG handle = 0;
    HRESULT hr = m_pReader->OpenDevice(&handle);
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    std::int64_t frames = 0;
    for (std::int64_t pos = start; pos < stop && !IsCancelled(); pos += n / 2) {
        // A frame that starts before the recording reads silence there.
        const std::int64_t before = std::min<std::int64_t>(std::max<std::int64_t>(-pos, 0), n);
        hr = m_pReader->Seek(handle, pos + before);
        if (SUCCEEDED(hr))
            hr = m_pReader->ReadAudio(handle, block.Get());
        if (FAILED(hr))
            break;
        float* d = block.Data();
        if (before > 0) {
            // At position -1548 the read starts at 0, and its samples move up by 1548 frames to
            // make room for the silence. The ranges overlap with the target above the source, so
            // the copy has to run backwards.
            std::move_backward(d, d + (n - before) * ch, d + static_cast<std::int64_t>(n) * ch);
            std::fill(d, d + before * ch, 0.0f);
        }
        for (int c = 0; c < ch; ++c) {
            for (int i = 0; i < n; ++i)
                x[static_cast<size_t>(i)] = scale * d[static_cast<std::int64_t>(i) * ch + c];
            VectorMultiply(x.data(), window.data(), x.data(), n);
            if (!fft.Forward(x.data())) {
                hr = E_FAIL;
                // Leaves just the channel loop; the check of `hr` after it ends the frame loop
                // too.
                break;
            }
            ComplexMagnitude(reinterpret_cast<const KernelComplex*>(x.data()), magnitude.data(), m_nBins);
            float* r = &m_result[static_cast<size_t>(c) * static_cast<size_t>(m_nBins)];
            for (int k = 0; k < m_nBins; ++k)
                r[k] += magnitude[static_cast<size_t>(k)];
        }
        if (FAILED(hr))
            break;
        ++frames;
        m_fProgress.store(static_cast<float>(static_cast<double>(pos - start) / static_cast<double>(stop - start)));
    }
    // Errors and cancels leave the loop by falling through to here, so the opened device is closed
    // on each of these paths before any return.
    m_pReader->CloseDevice(handle);
    m_nFrames = frames;
    if (FAILED(hr)) {
        Fail(hr);
        return;
    }
    if (IsCancelled())
        return;
    if (frames > 0)
        for (float& v : m_result)
            v /= static_cast<float>(frames);
    m_fProgress.store(1.0f);
    m_bHasResult = true;
}
