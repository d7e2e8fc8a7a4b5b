// A source that grows while it is read, as a recording does: samples appended at
// its end by one thread while others read audio and 256-frame peaks. Its peaks
// are computed from the samples there are when asked, so the last one grows
// until it is whole. A delay per peak read keeps a summary build busy long
// enough for growth to arrive meanwhile.
//
// Thread: any thread; every call takes the source's lock.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "Quillon.h"
#include "com/atl/base.h"
#include "com/atl/dispatch.h"

namespace ctltest {

class GrowingSource : public CComObjectRootEx<CComMultiThreadModel>,
                      public IDispatchImpl<IAudioReader>,
                      public IPeakReader {
public:
    BEGIN_COM_MAP(GrowingSource)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioReader)
    COM_INTERFACE_ENTRY(IPeakReader)
    END_COM_MAP()

    explicit GrowingSource(SHORT channels, LONG rate = 44100) : channels_(channels), rate_(rate) {}

    // Appends frames (interleaved).
    void Grow(const std::vector<float>& frames)
    {
        std::lock_guard g(lock_);
        samples_.insert(samples_.end(), frames.begin(), frames.end());
    }
    int64_t Frames() const
    {
        std::lock_guard g(lock_);
        return static_cast<int64_t>(samples_.size()) / channels_;
    }
    // The 16-bit minimum and maximum of channel c over frames [a, b), as the engine
    // stores them (v * 32767, rounded).
    void Extent(int c, int64_t a, int64_t b, int& mn, int& mx) const
    {
        std::lock_guard g(lock_);
        mn = 32767;
        mx = -32768;
        for (int64_t f = a; f < b; ++f) {
            const int v =
                static_cast<int>(std::lround(samples_[static_cast<std::size_t>(f * channels_ + c)] * 32767.0));
            mn = std::min(mn, v);
            mx = std::max(mx, v);
        }
    }
    std::atomic<int> peakDelayUs{0};
    std::atomic<long> peakReads{0};
    // A source without peaks refuses every peak read.
    std::atomic<bool> noPeaks{false};
    // Reads made on the thread that created the source (the UI thread in the tests).
    std::atomic<long> readsOnCreator{0};

    // IAudioReader
    STDMETHODIMP ReadAudio(ULONGLONG h, SAFEARRAY* psa) override
    {
        if (!psa || psa->cbElements != sizeof(float))
            return E_INVALIDARG;
        readsOnCreator += std::this_thread::get_id() == creator_;
        std::lock_guard g(lock_);
        auto it = handles_.find(h);
        if (it == handles_.end())
            return E_INVALIDARG;
        auto* d = static_cast<float*>(psa->pvData);
        const int64_t count = psa->rgsabound[0].cElements;
        for (int64_t i = 0; i < count; ++i) {
            const int64_t at = it->second * channels_ + i;
            d[i] =
                at >= 0 && at < static_cast<int64_t>(samples_.size()) ? samples_[static_cast<std::size_t>(at)] : 0.0f;
        }
        it->second += count / channels_;
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG h, LONGLONG p) override
    {
        std::lock_guard g(lock_);
        auto it = handles_.find(h);
        if (it == handles_.end())
            return E_INVALIDARG;
        it->second = p;
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        if (!r || !c)
            return E_POINTER;
        *r = rate_;
        *c = channels_;
        return S_OK;
    }
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        if (!n)
            return E_POINTER;
        *n = Frames();
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        if (!h)
            return E_POINTER;
        std::lock_guard g(lock_);
        *h = ++nextHandle_;
        handles_[*h] = 0;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG h) override
    {
        std::lock_guard g(lock_);
        return handles_.erase(h) ? S_OK : E_INVALIDARG;
    }

    // IPeakReader: min and max of each channel over each 256 frames; a read past the
    // last peak there is fails, as the pool's does.
    STDMETHODIMP ReadPeaks(LONGLONG first, SAFEARRAY* psa) override
    {
        if (!psa || psa->cbElements != sizeof(float) || first < 0)
            return E_INVALIDARG;
        ++peakReads;
        readsOnCreator += std::this_thread::get_id() == creator_;
        if (noPeaks)
            return E_FAIL;
        if (const int us = peakDelayUs.load())
            usleep(static_cast<useconds_t>(us));
        std::lock_guard g(lock_);
        const int64_t frames = static_cast<int64_t>(samples_.size()) / channels_;
        const int64_t count = psa->rgsabound[0].cElements / (channels_ * 2);
        if ((first + count - 1) * 256 >= frames)
            return E_INVALIDARG;
        auto* d = static_cast<float*>(psa->pvData);
        for (int64_t p = 0; p < count; ++p)
            for (int c = 0; c < channels_; ++c) {
                float mn = 1, mx = -1;
                for (int64_t f = (first + p) * 256; f < std::min(frames, (first + p + 1) * 256); ++f) {
                    const float v = samples_[static_cast<std::size_t>(f * channels_ + c)];
                    mn = std::min(mn, v);
                    mx = std::max(mx, v);
                }
                d[(p * channels_ + c) * 2] = mn;
                d[(p * channels_ + c) * 2 + 1] = mx;
            }
        return S_OK;
    }
    STDMETHODIMP GetSamplesPerPeak(LONG* n) override
    {
        if (!n)
            return E_POINTER;
        *n = 256;
        return S_OK;
    }

private:
    const SHORT channels_;
    const LONG rate_;
    const std::thread::id creator_ = std::this_thread::get_id();
    mutable std::mutex lock_;
    std::vector<float> samples_;
    std::map<ULONGLONG, int64_t> handles_;
    ULONGLONG nextHandle_ = 0;
};

} // namespace ctltest
