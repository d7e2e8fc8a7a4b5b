#include "EditedAudioPlayback.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>

#include "DeviceObjects.h"
#include "com/errorinfo.h"
#include "win/threads.h"

namespace engine {

namespace {

// The feeding thread's real-time level: below the audio server's (JACK's default is 10), so a
// server running at its default is never preempted by the thread that feeds it.
constexpr int kFeedingPriority = 5;

// Best effort: a process that may not take real-time priority plays at normal priority. Taken
// once the device is open, so the threads that opening starts (the device's, the sound
// server's client threads) keep the scheduling they were created with.
void TakeFeedingPriority()
{
    sched_param sp{};
    sp.sched_priority = kFeedingPriority;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
}

} // namespace

std::unique_ptr<IEditedAudioPlayback> CreateEditedAudioPlayback(CEditedAudio& audio)
{
    return std::make_unique<CEditedAudioPlayback>(audio);
}

CEditedAudioPlayback::CEditedAudioPlayback(CEditedAudio& audio)
    : m_audio(audio),
      m_reader(static_cast<IAudioReader*>(&audio))
{}

CEditedAudioPlayback::~CEditedAudioPlayback()
{
    // The thread reads the audio without a reference: it ends before the audio goes.
    StopScrub();
    WaitForThread();
}

bool CEditedAudioPlayback::ThreadRunning() const { return m_thread.joinable() && m_block.running; }

// A thread that has left its loop is only ending: joining it costs no wait worth the name.
void CEditedAudioPlayback::CloseEndedThread()
{
    if (m_thread.joinable() && !m_block.running)
        m_thread.join();
}

void CEditedAudioPlayback::WaitForThread()
{
    if (!m_thread.joinable())
        return;
    m_thread.request_stop();
    m_thread.join();
}

HRESULT CEditedAudioPlayback::SetPlaybackDevice(IAudioPlayback* pPlayback)
{
    if (m_device.p == pPlayback)
        return S_OK;
    m_device = CComPtr<IAudioPlayback>(pPlayback);
    return S_OK;
}

HRESULT CEditedAudioPlayback::Play(LONGLONG nBegin, LONGLONG nEnd, ULONG dwChannelMask, VARIANT_BOOL bLooped)
{
    if (!m_device)
        return E_FAIL;
    LONG rate = 0;
    SHORT channels = 0;
    SHORT bits = 0;
    m_reader->GetFormat(&rate, &channels);
    m_audio.GetBitsPerSample(&bits);
    m_device->SetFormat(rate, channels, bits);
    m_device->SetPosOffset(nBegin);
    CComPtr<IAudioWriter> writer = CComQIPtr<IAudioWriter>(m_device);
    if (!writer)
        return E_NOINTERFACE;
    const LONG blockBytes = static_cast<LONG>(static_cast<ULONG>(channels) * static_cast<ULONG>(rate) * 4u / 25u);
    const HRESULT hr = Start(writer.p, nBegin, nEnd, blockBytes, dwChannelMask, bLooped != 0);
    if (FAILED(hr))
        return hr;
    m_audio.FireStartedPlayback();
    return S_OK;
}

HRESULT CEditedAudioPlayback::Start(IAudioWriter* writer, LONGLONG begin, LONGLONG end, LONG blockBytes, ULONG mask,
                                    bool looped)
{
    if (ThreadRunning())
        return S_OK;
    CloseEndedThread();
    if (begin >= end)
        return S_OK;
    m_block.reader = m_reader;
    m_block.writer = CComPtr<IAudioWriter>(writer);
    m_block.begin = begin;
    m_block.current = begin;
    m_block.end = end;
    m_block.looped = looped;
    m_block.channelMask = mask;
    m_block.blockBytes = blockBytes;
    m_block.result = S_OK;
    m_block.stopping = false;
    m_block.error.Release();
    m_block.deviceFailed = false;
    m_block.started = std::promise<HRESULT>();
    std::future<HRESULT> started = m_block.started.get_future();
    m_block.running = true;
    try {
        m_thread = std::jthread([this](std::stop_token stop) {
            CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            Run(m_block, stop);
            if (m_block.deviceFailed) {
                // The sinks read why from this thread's error info.
                SetErrorInfo(0, m_block.error);
                m_audio.FireStoppedPlayback();
                SetErrorInfo(0, nullptr);
            }
            CoUninitialize();
            m_block.running = false;
        });
    } catch (const std::system_error&) {
        m_block.running = false;
        m_block.writer = nullptr;
        return E_OUTOFMEMORY;
    }
    const HRESULT hr = started.get();
    if (FAILED(hr)) {
        // The thread only ends now; until it has, a status query would call it playing and
        // the next Play would start nothing.
        m_thread.join();
        // The device's reason reaches the caller of Play on the caller's thread.
        if (m_block.error)
            SetErrorInfo(0, m_block.error);
    }
    return hr;
}

void CEditedAudioPlayback::Run(ThreadBlock& b, std::stop_token stop)
{
    IAudioReader* reader = b.reader;
    // The thread's own reference, released when it ends.
    CComPtr<IAudioWriter> writer = std::move(b.writer);
    LONG rate = 0;
    SHORT channels = 0;
    reader->GetFormat(&rate, &channels);
    writer->SetFormat(rate, channels);
    const LONG framesPerBlock = channels > 0 ? b.blockBytes / (channels * 4) : 0;
    // A format without whole frames per block could never advance.
    if (framesPerBlock <= 0) {
        b.result = E_INVALIDARG;
        b.started.set_value(E_INVALIDARG);
        return;
    }
    HRESULT hr = writer->OpenDevice();
    b.result = hr;
    if (FAILED(hr)) {
        GetErrorInfo(0, &b.error);
        b.started.set_value(hr);
        return;
    }
    ULONGLONG handle = 0;
    hr = reader->OpenDevice(&handle);
    b.result = hr;
    if (FAILED(hr)) {
        writer->CloseDevice();
        b.started.set_value(hr);
        return;
    }
    reader->Seek(handle, b.current);
    TakeFeedingPriority();
    const ULONG fullElements = static_cast<ULONG>(b.blockBytes) / 4u;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, fullElements);
    b.started.set_value(S_OK);
    const ULONG allChannels = channels >= 32 ? 0xFFFFFFFFu : ((1u << channels) - 1u);
    bool failed = !psa;
    if (psa && b.current < b.end) {
        while (!stop.stop_requested()) {
            const LONGLONG current = b.current;
            const LONGLONG left = b.end - current;
            // A jump can put current at or past the end after the loop's own check.
            if (left <= 0) {
                if (!b.looped)
                    break;
                b.current = b.begin.load();
                reader->Seek(handle, b.current);
                continue;
            }
            // The short last block, or a whole one again once a jump has moved current
            // back from the short block: a short array kept would skip the audio between.
            const ULONG wanted =
                left * channels * 4 < b.blockBytes ? static_cast<ULONG>(left * channels) : fullElements;
            if (psa->rgsabound[0].cElements != wanted) {
                SafeArrayDestroy(psa);
                psa = SafeArrayCreateVector(VT_R4, 0, wanted);
                if (!psa) {
                    failed = true;
                    break;
                }
            }
            hr = reader->ReadAudio(handle, psa);
            b.result = hr;
            if (FAILED(hr)) {
                failed = true;
                break;
            }
            const ULONG mask = b.channelMask;
            if ((mask & allChannels) != allChannels) {
                auto* d = static_cast<float*>(psa->pvData);
                const ULONG frames = psa->rgsabound[0].cElements / static_cast<ULONG>(channels);
                for (int c = 0; c < channels; ++c)
                    if (!(mask & (1u << c)))
                        for (ULONG f = 0; f < frames; ++f)
                            d[f * static_cast<ULONG>(channels) + static_cast<ULONG>(c)] = 0.0f;
            }
            SetErrorInfo(0, nullptr);
            hr = writer->WriteAudio(psa);
            b.result = hr;
            if (FAILED(hr)) {
                if (!stop.stop_requested() && !b.stopping) {
                    b.deviceFailed = true;
                    GetErrorInfo(0, &b.error);
                }
                failed = true;
                break;
            }
            // A jump made while this block was written moved current; it is taken from
            // here, a block on.
            LONGLONG next = b.current + framesPerBlock;
            if (b.looped && next >= b.end) {
                if (psa->rgsabound[0].cElements != fullElements) {
                    SafeArrayDestroy(psa);
                    psa = SafeArrayCreateVector(VT_R4, 0, fullElements);
                    if (!psa) {
                        failed = true;
                        break;
                    }
                }
                next = b.begin;
            }
            b.current = next;
            reader->Seek(handle, next);
            if (next >= b.end)
                break;
        }
    }
    if (!failed) {
        // Let the tail play out, within a bound so a stalled device cannot hold the thread. The
        // device says only whether it is done when asked, so it is asked every 10 ms; a stop
        // ends the wait at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainLimitMilliSecs);
        std::mutex m;
        std::condition_variable_any wake;
        std::unique_lock<std::mutex> lock(m);
        LONG ready = 0;
        do {
            writer->QueryIsReady(&ready);
            if (ready)
                break;
            wake.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
        } while (!stop.stop_requested() && std::chrono::steady_clock::now() < until);
    }
    writer->CloseDevice();
    reader->CloseDevice(handle);
    if (psa)
        SafeArrayDestroy(psa);
}

HRESULT CEditedAudioPlayback::StopPlay()
{
    if (!m_device || !m_thread.joinable())
        return S_OK;
    if (ThreadRunning()) {
        m_block.stopping = true;
        m_device->Break();
        WaitForThread();
    } else {
        CloseEndedThread();
    }
    return S_OK;
}

HRESULT CEditedAudioPlayback::GetPlayStatus(VARIANT_BOOL* pbPlaying, VARIANT_BOOL* pbDeviceLocked, LONGLONG* pnPosition)
{
    if (!pbPlaying || !pbDeviceLocked || !pnPosition)
        return E_POINTER;
    *pbPlaying = VARIANT_FALSE;
    *pbDeviceLocked = VARIANT_FALSE;
    *pnPosition = 0;
    if (!m_device)
        return S_FALSE;
    m_device->IsLocked(pbDeviceLocked);
    const bool playing = ThreadRunning();
    if (!playing) {
        CloseEndedThread();
        return S_OK;
    }
    *pbPlaying = VARIANT_TRUE;
    LONGLONG position = 0;
    m_device->GetPlaybackPos(&position);
    const LONGLONG begin = m_block.begin, end = m_block.end;
    if (position >= end) {
        const LONGLONG loop = end - begin;
        position -= loop;
        LONGLONG offset = 0;
        m_device->GetPosOffset(&offset);
        m_device->SetPosOffset(offset - loop);
    }
    *pnPosition = position;
    return S_OK;
}

HRESULT CEditedAudioPlayback::ModifyPlaySection(LONGLONG nBegin, LONGLONG nEnd)
{
    if (!m_thread.joinable())
        return S_OK;
    if (!ThreadRunning()) {
        CloseEndedThread();
        return S_OK;
    }
    if (m_block.looped) {
        const ULONG mask = m_block.channelMask;
        StopPlay();
        Play(nBegin, std::max(nEnd, nBegin + 1), mask, VARIANT_TRUE);
    }
    return S_OK;
}

HRESULT CEditedAudioPlayback::ModifyPlayPosition(LONGLONG nPosition)
{
    if (!m_device)
        return E_FAIL;
    LONGLONG offset = 0;
    m_device->GetPosOffset(&offset);
    m_device->SetPosOffset(offset + (nPosition - m_block.current.load()));
    m_block.current = nPosition;
    return S_OK;
}

IAudioScrubber* CEditedAudioPlayback::Scrubber()
{
    if (IAudioScrubber* s = m_audio.Scrubber())
        return s;
    // The audio could not create one (its server does not know the class): use our own.
    if (!m_ownScrubber)
        CreateDeviceObject(CLSID_CAudioScrubber, nullptr, IID_IAudioScrubber, reinterpret_cast<void**>(&m_ownScrubber));
    return m_ownScrubber.p;
}

HRESULT CEditedAudioPlayback::StartScrub()
{
    if (!m_device)
        return E_FAIL;
    IAudioScrubber* scrubber = Scrubber();
    if (!scrubber || m_scrubbing)
        return E_FAIL;
    // Scrubbing takes the device over from a running playback.
    StopPlay();
    LONG rate = 0;
    SHORT channels = 0;
    SHORT bits = 0;
    m_reader->GetFormat(&rate, &channels);
    m_audio.GetBitsPerSample(&bits);
    m_scrubBlock = rate / 10;
    CComPtr<IAudioWriter> writer = CComQIPtr<IAudioWriter>(m_device);
    if (!writer)
        return E_NOINTERFACE;
    m_device->SetFormat(rate, channels, bits);
    m_device->SetBufferLength(100);
    HRESULT hr = m_reader->OpenDevice(&m_scrubHandle);
    if (FAILED(hr))
        return hr;
    // A scrubber that could not open the device plays nothing: the caller is told, and
    // the handle opened for it is not left behind.
    hr = scrubber->Start(writer.p, m_scrubBlock, rate, channels);
    if (FAILED(hr)) {
        m_reader->CloseDevice(m_scrubHandle);
        return hr;
    }
    m_scrubbing = true;
    return S_OK;
}

HRESULT CEditedAudioPlayback::SetScrubPosition(LONGLONG nPosition)
{
    if (!m_scrubbing)
        return E_FAIL;
    LONG rate = 0;
    SHORT channels = 0;
    m_reader->GetFormat(&rate, &channels);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(channels) * static_cast<ULONG>(m_scrubBlock));
    if (!psa)
        return E_OUTOFMEMORY;
    LONGLONG from = nPosition - m_scrubBlock / 2;
    if (from < 0)
        from = 0;
    m_reader->Seek(m_scrubHandle, from);
    m_reader->ReadAudio(m_scrubHandle, psa);
    Scrubber()->WriteBlock(psa);
    SafeArrayDestroy(psa);
    return S_OK;
}

HRESULT CEditedAudioPlayback::StopScrub()
{
    if (!m_scrubbing)
        return S_OK;
    Scrubber()->Stop();
    m_reader->CloseDevice(m_scrubHandle);
    m_scrubbing = false;
    return S_OK;
}

} // namespace engine
