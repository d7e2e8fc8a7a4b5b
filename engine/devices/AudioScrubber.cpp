/*
 * Repeats the current grain as overlapping windowed halves, so that each pass of the thread yields
 * half a block of output. Start opens the writer and launches the thread, WriteBlock swaps the
 * grain between passes, and Stop joins the thread before closing the writer. The grain, m_current,
 * is the state shared between client and thread.
 */
#include "AudioScrubber.h"

#include <cmath>
#include <cstring>

#include <system_error>

#include "win/threads.h"

namespace engine {

CAudioScrubber::CAudioScrubber() = default;

// A scrubber released while it runs is stopped first, so its thread never outlives it.
CAudioScrubber::~CAudioScrubber() { Stop(); }

STDMETHODIMP CAudioScrubber::Start(IAudioWriter* pAudioWriter, LONG nSamplesInBlocks, LONG nSamplesPerSec,
                                   SHORT nChannels)
{
    if (nChannels <= 0 || !pAudioWriter)
        return E_INVALIDARG;
    // A block too short to hold a cross-fade has nothing to play.
    if (nSamplesInBlocks < 2)
        return E_INVALIDARG;
    // A second Start without Stop would replace buffers the running thread uses.
    if (m_thread.joinable())
        return E_FAIL;
    // The two halves must be equal, so an odd size loses a frame: 4411 becomes 4410, with halves
    // of 2205.
    m_block = nSamplesInBlocks - nSamplesInBlocks % 2;
    m_rate = nSamplesPerSec;
    m_channels = nChannels;
    m_writer = CComPtr<IAudioWriter>(pAudioWriter);
    // Zeros make the output silent until the first WriteBlock.
    m_current.assign(static_cast<std::size_t>(nSamplesInBlocks) * static_cast<std::size_t>(nChannels), 0.0f);
    HRESULT hr = m_writer->OpenDevice();
    if (FAILED(hr))
        return hr;
    try {
        m_thread = std::jthread([this](std::stop_token stop) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            Scrub(stop);
            CoUninitialize();
        });
    } catch (const std::system_error&) {
        // Stop does nothing without a joinable thread, so the device opened above is closed here.
        m_writer->CloseDevice();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CAudioScrubber::Stop()
{
    if (!m_thread.joinable())
        return S_OK;
    m_thread.request_stop();
    // The thread reads m_current and writes to the device, so it must have ended before either
    // goes.
    m_thread.join();
    m_writer->CloseDevice();
    m_current.clear();
    return S_OK;
}

STDMETHODIMP CAudioScrubber::WriteBlock(SAFEARRAY* psaAudio)
{
    com::AudioBlockView data(psaAudio);
    if (FAILED(data.Status()))
        return data.Status();
    std::lock_guard<std::mutex> lock(m_lock);
    // Counted in floats, not frames.
    const std::size_t needed = static_cast<std::size_t>(m_block) * static_cast<std::size_t>(m_channels);
    // A short block replaces only as much of the grain as it holds.
    std::memcpy(m_current.data(), data.Data(),
                std::min(needed, std::min(data.Count(), m_current.size())) * sizeof(float));
    return S_OK;
}

void CAudioScrubber::Scrub(std::stop_token stop)
{
    CComPtr<IAudioWriter> writer = m_writer;
    const LONG B = m_block;
    const LONG H = B / 2;
    const int C = m_channels;
    std::vector<float> window(static_cast<std::size_t>(B));
    const float pi = 3.1415927f;
    // Equals sin(pi * i / B): for B = 4 the weights are 0, 0.71, 1, 0.71. Squares of weights half
    // a block apart add up to 1, which keeps the power of unrelated grains even across the fade.
    for (LONG i = 0; i < B; ++i)
        window[i] = std::sqrt(0.5f - 0.5f * std::cos(2.0f * pi * static_cast<float>(i) / static_cast<float>(B)));
    std::vector<float> tail(static_cast<std::size_t>(H) * C, 0.0f);
    SAFEARRAY* out = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(H) * static_cast<ULONG>(C));
    if (!out)
        return;
    auto* output = static_cast<float*>(out->pvData);
    while (!stop.stop_requested()) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            const float* x = m_current.data();
            for (LONG i = 0; i < H; ++i)
                for (int c = 0; c < C; ++c)
                    output[i * C + c] = tail[i * C + c] + x[i * C + c] * window[i];
            // The falling half is saved already windowed, so a grain swapped in before the next
            // pass fades in over the old one.
            for (LONG i = H; i < B; ++i)
                for (int c = 0; c < C; ++c)
                    tail[(i - H) * C + c] = x[i * C + c] * window[i];
        }
        // Written outside the lock, so WriteBlock does not wait for the device.
        writer->WriteAudio(out);
    }
    SafeArrayDestroy(out);
}

} // namespace engine
