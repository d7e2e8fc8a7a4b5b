// Engine readers and writers for the edit tasks' own tests: a reader of a computed signal
// (as long as wanted, without storage) and a writer that keeps what it gets, each of which
// can be told to fail one call; the reader also tells a hook of each read, by its number.
#pragma once

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "Quillon.h"
#include "com/atl/object.h"
#include "com/com.h"

namespace fakes {

// A fake held by the test's one reference; the tasks take their own.
template <class T, class... Args> CComPtr<T> New(Args&&... args)
{
    return com::atl::NewObject<T>(std::forward<Args>(args)...);
}

// IDispatch of a fake that is only called through its vtable.
#define FAKE_DISPATCH                                                                                                  \
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }                                                \
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }                                   \
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }                  \
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override                 \
    {                                                                                                                  \
        return E_NOTIMPL;                                                                                              \
    }

// Sample (frame, channel) is value(frame, channel).
class Reader : public CComObjectRootEx<CComMultiThreadModel>, public IAudioReader {
public:
    BEGIN_COM_MAP(Reader)
    COM_INTERFACE_ENTRY(IAudioReader)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioReader)
    END_COM_MAP()

    Reader(LONG rate, SHORT channels, LONGLONG length, std::function<float(LONGLONG, int)> value)
        : rate(rate),
          channels(channels),
          length(length),
          value(std::move(value))
    {}
    FAKE_DISPATCH
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* sa) override
    {
        // Calls count from 1, so the default 0 fails none. With 3 the third read fails and the
        // fourth works again. A failed read leaves the buffer and position alone and doesn't reach
        // the hook.
        if (++reads == failReadAt)
            return E_FAIL;
        // The hook runs before the buffer is filled, so a cancel made in it arrives while this
        // read is still under way.
        if (onRead)
            onRead(reads);
        float* data = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
        // Starting at -1 gives zero frames if the bound can't be had. The array is taken to start
        // at 0: an upper bound of 4095 with two channels makes 2048 frames.
        LONG hi = -1;
        SafeArrayGetUBound(sa, 1, &hi);
        const LONGLONG frames = (hi + 1) / channels;
        // Past the length the frames are silence and `value` isn't called, so a function that
        // indexes a vector stays within it.
        for (LONGLONG j = 0; j < frames; ++j)
            for (int c = 0; c < channels; ++c)
                data[j * channels + c] = position + j < length ? value(position + j, c) : 0.0f;
        // Moves on by the full buffer, even past the length, so reads without a seek between them
        // are contiguous.
        position += frames;
        SafeArrayUnaccessData(sa);
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG p) override
    {
        // A refused seek is neither logged nor moves the position.
        if (failSeek)
            return E_FAIL;
        seeks.push_back(p);
        position = p;
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        *r = rate;
        *c = channels;
        return S_OK;
    }
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        *n = length;
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        // A refused open isn't counted, so tests can demand `opened == closed` after a failed open
        // as well.
        if (failOpen)
            return E_ACCESSDENIED;
        // Opening doesn't rewind: the position stays where the last seek or read left it.
        ++opened;
        *h = 1;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG) override
    {
        ++closed;
        return S_OK;
    }
    LONG rate;
    SHORT channels;
    LONGLONG length;
    std::function<float(LONGLONG, int)> value;
    std::function<void(int)> onRead;
    LONGLONG position = 0;
    std::vector<LONGLONG> seeks;
    // These counters run on through reopening. They have no lock, so set the faults before a task
    // starts and read the counts after it has ended.
    int reads = 0, failReadAt = 0, opened = 0, closed = 0;
    bool failSeek = false, failOpen = false;
};

class Writer : public CComObjectRootEx<CComMultiThreadModel>, public IAudioWriter {
public:
    BEGIN_COM_MAP(Writer)
    COM_INTERFACE_ENTRY(IAudioWriter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IAudioWriter)
    END_COM_MAP()

    FAKE_DISPATCH
    STDMETHODIMP WriteAudio(SAFEARRAY* sa) override
    {
        // Numbered from 1 like the reader's calls; a failed write adds nothing to `samples` or
        // `count`.
        if (++writes == failWriteAt)
            return E_FAIL;
        float* data = nullptr;
        LONG hi = -1;
        SafeArrayGetUBound(sa, 1, &hi);
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&data));
        // With `keep` off only the count grows, which spares the memory of a long output.
        if (keep)
            samples.insert(samples.end(), data, data + hi + 1);
        // Counts floats, not frames: 2048 stereo frames add 4096.
        count += hi + 1;
        SafeArrayUnaccessData(sa);
        return S_OK;
    }
    STDMETHODIMP OpenDevice() override
    {
        if (failOpen)
            return E_ACCESSDENIED;
        ++opened;
        // Only the count starts afresh. `samples` is kept, so a second session appends to the
        // first.
        count = 0;
        return S_OK;
    }
    STDMETHODIMP CloseDevice() override
    {
        ++closed;
        // S_FALSE marks a session that wrote nothing. It still passes SUCCEEDED, so only a
        // comparison with S_OK tells the two apart.
        return count > 0 ? S_OK : S_FALSE;
    }
    STDMETHODIMP SetFormat(LONG, SHORT c) override
    {
        // The rate is dropped; a test can check only the channel count.
        channels = c;
        return S_OK;
    }
    STDMETHODIMP QueryIsReady(LONG* ready) override
    {
        *ready = 1;
        return S_OK;
    }
    std::vector<float> samples;
    LONGLONG count = 0;
    SHORT channels = 0;
    int writes = 0, failWriteAt = 0, opened = 0, closed = 0;
    bool failOpen = false, keep = true;
};

} // namespace fakes
