/*
 * Captures audio on a worker thread and sends each block through gain and filters to the level
 * displays, the monitoring output and, while recording is on, the pool. RecordThreadProc opens the
 * devices, loops until stop is set or a call fails, and then closes what it opened. The window
 * talks to it only through RecordParams: flags and settings are read afresh for the blocks, and
 * counters, peaks and the first failure are published back. The filters must have been designed
 * with DesignRecordFilters beforehand, as they carry state from one block to the next.
 */
#include "RecordThread.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

#include "app/HarmolithApp.h"
#include "app/RegistryLayout.h"

namespace {

class SystemClock : public CRecordClock {
public:
    std::int64_t NowLocalMilliseconds() override
    {
        using namespace std::chrono;
        // The epoch time is UTC. The zone's offset is added in milliseconds, so a zone one hour
        // ahead adds 3600 * 1000, and daylight saving is included because localtime_r is asked
        // about this very moment.
        const std::int64_t utc = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
        const std::time_t seconds = static_cast<std::time_t>(utc / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        return utc + static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
    }
};

// Owns the one block array; made again only when its length changes.
class BlockArray {
public:
    ~BlockArray()
    {
        if (m_array)
            SafeArrayDestroy(m_array);
    }
    // The array stays owned by this object, so callers must not destroy it, and a call with
    // another length invalidates the pointer returned before. Returns null when the allocation
    // fails.
    SAFEARRAY* Size(ULONG elements)
    {
        if (m_array && m_array->rgsabound[0].cElements == elements)
            return m_array;
        if (m_array)
            SafeArrayDestroy(m_array);
        m_array = SafeArrayCreateVector(VT_R4, 0, elements);
        return m_array;
    }

private:
    SAFEARRAY* m_array = nullptr;
};

} // namespace

std::shared_ptr<CRecordClock> SystemRecordClock() { return std::make_shared<SystemClock>(); }

// Integer division makes rates below 25 yield a block of 0 frames, which could never advance a
// recording. The upper channel limit is the size of the filter arrays.
bool IsRecordableFormat(LONG rate, SHORT channels)
{
    return channels >= 1 && channels <= RecordParams::kMaxChannels && RecordBlockFrames(rate) >= 1;
}

// Designs all the slots whatever the channel count; sampleRate must be set before. The curve's
// corners are 1 / (2 pi T), so 3180 us gives 50.05 Hz, 318 us gives 500.5 Hz and 75 us gives 2122
// Hz.
void DesignRecordFilters(RecordParams& p)
{
    for (int c = 0; c < RecordParams::kMaxChannels; ++c) {
        p.dcFilters[c].SetSampleRate(p.sampleRate);
        p.dcFilters[c].SetHighPass(1.0f);
        p.phonoFilters[c].SetSampleRate(p.sampleRate);
        p.phonoFilters[c].SetRIAA(false, 50.05f, 500.5f, 2122.0f);
    }
}

void ProcessRecordBlock(float* samples, long count, RecordParams& params)
{
    // The settings are read once per block, so a change in the window takes effect at a block
    // boundary and not between two channels of a frame.
    const float gain = params.gain.load();
    const bool phono = params.phono.load(), dc = params.correctDC.load();
    // The clamp keeps the modulo below from dividing by zero and the filter index inside the
    // arrays.
    const int channels = std::clamp<int>(params.channels, 1, RecordParams::kMaxChannels);
    float peak = 0.0f;
    for (long i = 0; i < count; ++i) {
        // Samples are interleaved: with two channels, samples 0, 2, 4 go through filter 0 and
        // samples 1, 3, 5 through filter 1. The block must therefore begin on a whole frame.
        const int c = static_cast<int>(i % channels);
        float x = samples[i] * gain;
        if (phono)
            x = params.phonoFilters[c].Process(x);
        if (dc)
            x = params.dcFilters[c].Process(x);
        samples[i] = x;
        // The peak is taken after gain and filters, so it measures what is written, not what the
        // device delivered.
        peak = std::max(peak, std::fabs(x));
    }
    params.blockPeak = peak;
    float max = params.maxLevel.load();
    // The window may reset maxLevel at the same moment. A failed exchange reloads max and the
    // comparison is made again, so a peak of 0.8 still gets in after a reset to 0, and a larger
    // value is never lowered.
    while (peak > max && !params.maxLevel.compare_exchange_weak(max, peak)) {}
}

unsigned RecordThreadProc(RecordParams* p)
{
    // COM is initialised for this thread; the inner scope releases the interface pointers before
    // CoUninitialize runs.
    CoInitialize(nullptr);
    {
        CComPtr<IAudioWriter> pool = p->writer;
        CComPtr<IAudioGrabber> grabber;
        CComPtr<IAudioReader> reader;
        CComPtr<IDirectMonitoring> direct;
        CComPtr<IAudioWriter> monitor;
        BlockArray block;
        ULONGLONG handle = 0;
        bool readerOpen = false, poolOpen = false, monitorOpen = false;
        const SHORT channels = p->channels;
        const LONG frames = RecordBlockFrames(p->sampleRate);
        // Read at once: the failed call's error information is this thread's until the next call.
        auto fail = [p](HRESULT hr) {
            CComPtr<IErrorInfo> info;
            CComBSTR text;
            if (GetErrorInfo(0, &info) == S_OK && info && SUCCEEDED(info->GetDescription(&text)) && text.Length())
                p->SetReason(std::u16string(text.m_str));
            // Only the first failure is kept, as the exchange succeeds only while result is still
            // S_OK. The reason is stored before it, so a window that sees the failure can already
            // read the text.
            HRESULT ok = S_OK;
            p->result.compare_exchange_strong(ok, FAILED(hr) ? hr : E_FAIL);
        };

        HRESULT hr = IsRecordableFormat(p->sampleRate, channels) && pool ? S_OK : E_INVALIDARG;
        if (SUCCEEDED(hr))
            hr =
                CoCreateInstance(p->driver, nullptr, CLSCTX_ALL, IID_IAudioGrabber, reinterpret_cast<void**>(&grabber));
        if (SUCCEEDED(hr) && !grabber)
            hr = E_NOINTERFACE;
        if (SUCCEEDED(hr)) {
            {
                CComBSTR root(harmolith::kRegistryRoot);
                grabber->SetRegistryKey(root);
            }
            for (IAnalyzer* display : {p->display1.p, p->display2.p})
                if (display)
                    display->SetFormat(p->sampleRate, channels);
            grabber->SetFormat(p->sampleRate, channels, p->bitsPerSample);
            grabber->SetDevice(p->deviceIndex);
            // A grabber with its own monitoring makes the playback device unnecessary, and direct
            // stays null otherwise.
            if (FAILED(grabber->QueryInterface(IID_IDirectMonitoring, reinterpret_cast<void**>(&direct))))
                direct.Release();
            if (!direct) {
                // Software monitoring through the playback device; none when it cannot be made.
                CLSID driver{};
                DWORD index = 0;
                GetAudioDeviceSetting(FALSE, driver, index);
                CComPtr<IAudioPlayback> playback;
                if (SUCCEEDED(CoCreateInstance(driver, nullptr, CLSCTX_ALL, IID_IAudioPlayback,
                                               reinterpret_cast<void**>(&playback))) &&
                    playback) {
                    {
                        CComBSTR root(harmolith::kRegistryRoot);
                        playback->SetRegistryKey(root);
                    }
                    playback->SetDevice(index);
                    playback->SetBufferLength(40);
                    if (SUCCEEDED(playback->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&monitor))) &&
                        monitor)
                        monitor->SetFormat(p->sampleRate, channels);
                    else
                        monitor.Release();
                }
            }
            hr = grabber->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&reader));
            if (SUCCEEDED(hr) && !reader)
                hr = E_NOINTERFACE;
        }
        if (SUCCEEDED(hr)) {
            pool->SetFormat(p->sampleRate, channels);
            // The capture device is opened before the pool, so a device that cannot be opened
            // leaves the pool unopened. The two flags record what has to be closed at the end.
            hr = reader->OpenDevice(&handle);
            readerOpen = SUCCEEDED(hr);
        }
        if (SUCCEEDED(hr)) {
            hr = pool->OpenDevice();
            poolOpen = SUCCEEDED(hr);
        }
        if (FAILED(hr))
            fail(hr);

        // Counts consecutive quiet frames for stop mode 1.
        std::int64_t silence = 0;
        while (SUCCEEDED(hr) && !p->stop.load()) {
            // 1. The block: whole, or in stop mode 2 only what remains of the length.
            LONG n = frames;
            if (p->recording.load() && p->stopMode.load() == 2) {
                // At 44100 Hz a block is 1764 frames. With a length of 2000, the first block
                // leaves 236, so the second is read with just 236 frames and the stretch ends
                // exactly on its length.
                const std::int64_t remaining = p->length.load() - (p->recordedFrames.load() - p->timerBase.load());
                if (remaining <= 0)
                    p->recording = false; // a length of 0 ends at once with nothing written
                else if (remaining < frames)
                    n = static_cast<LONG>(remaining);
            }
            SAFEARRAY* sa = block.Size(static_cast<ULONG>(n) * static_cast<ULONG>(channels));
            if (!sa) {
                hr = E_OUTOFMEMORY;
                fail(hr);
                break;
            }
            usleep(10000);
            // 2. The grabber waits until the device captured the whole block. A read that
            // fails (the device went) ends the take; what was written before it is kept.
            hr = reader->ReadAudio(handle, sa);
            if (FAILED(hr)) {
                fail(hr);
                break;
            }
            float* data = nullptr;
            if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) {
                hr = E_UNEXPECTED;
                fail(hr);
                break;
            }
            // Processing happens in place and before any consumer, so displays, monitoring and
            // pool all receive the same samples.
            ProcessRecordBlock(data, static_cast<long>(n) * channels, *p);
            SafeArrayUnaccessData(sa);
            const float peak = p->blockPeak.load();
            // 3. The level displays.
            for (IAnalyzer* display : {p->display1.p, p->display2.p})
                if (display)
                    display->WriteAudio(p->recordedFrames.load(), sa);
            // 4. Monitoring: the driver's own, or the playback device opened by the first
            // block after the flag is set and fed from the next one.
            if (direct) {
                // The flag is passed on with each block, so switching it in the window needs no
                // call from there.
                direct->SetMonitoring(p->monitor.load() ? VARIANT_TRUE : VARIANT_FALSE);
            } else if (monitor && p->monitor.load()) {
                // Once opened, the playback device stays open until the thread ends; clearing the
                // flag merely stops feeding it.
                if (monitorOpen)
                    monitor->WriteAudio(sa);
                else
                    monitorOpen = SUCCEEDED(monitor->OpenDevice());
            }
            if (p->recording.load()) {
                // 5. Silence counting and the stop conditions; the block is written either way.
                if (peak > p->threshold.load())
                    silence = 0;
                else
                    silence += n;
                // Silence is judged in whole blocks. With 1764-frame blocks and a silence length
                // of 4410, the count goes 1764, 3528, 5292, so recording stops with the third
                // quiet block, which is still written.
                const int stopMode = p->stopMode.load();
                if (stopMode == 1 && silence >= p->silenceLength.load())
                    p->recording = false;
                // recordedFrames does not include this block yet, hence the added n.
                if (stopMode == 2 && p->recordedFrames.load() + n - p->timerBase.load() >= p->length.load())
                    p->recording = false;
                hr = pool->WriteAudio(sa);
                if (FAILED(hr)) {
                    fail(hr);
                    break;
                }
                // Counted only after a successful write, so labels and lengths refer to frames the
                // pool has accepted.
                p->recordedFrames += n;
            } else {
                // 6. Armed: the block that meets the start condition is not written.
                const int startMode = p->startMode.load();
                // A peak equal to the threshold starts recording, whereas in the silence count
                // above an equal peak still counts as quiet.
                bool start = false;
                if (startMode == 1)
                    start = p->threshold.load() <= peak;
                else if (startMode == 2) {
                    // The check for kNoStartTime has to come first, since subtracting 500 from the
                    // smallest 64-bit value would overflow. A start time of 10000 is met from 9500
                    // on, and writing begins with the following block.
                    const std::int64_t at = p->startTime.load();
                    start =
                        at != RecordParams::kNoStartTime && p->clock && p->clock->NowLocalMilliseconds() >= at - 500;
                }
                if (start) {
                    p->startMode = 0;
                    p->recording = true;
                }
                // Quiet frames heard while not recording must not count towards the silence that
                // ends the next stretch.
                silence = 0;
            }
        }
        // Every path closes what it opened, so a failed take keeps what was written.
        if (readerOpen)
            reader->CloseDevice(handle);
        if (poolOpen)
            pool->CloseDevice();
        if (monitorOpen)
            monitor->CloseDevice();
    }
    CoUninitialize();
    // Set after COM has been shut down, because StopThread dispatches messages only until it sees
    // this flag and then blocks in join.
    p->finished = true;
    return 0;
}
