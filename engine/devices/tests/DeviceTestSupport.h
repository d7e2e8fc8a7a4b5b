// Shared pieces of the device tests: object creation, float blocks, a recording analyzer.
//
// Thread: the ramp reader is read by one thread at a time; the collecting writer and the
// recording analyzer are written from the device's thread and read by the test under their own
// lock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceObjects.h"
#include "com/errorinfo.h"

namespace devtest {

// Creates the class through CreateDeviceObject without an outer object and returns the interface
// Q. A failed creation is only recorded by EXPECT_EQ and the test runs on, so a caller that must
// not go on checks the returned pointer itself.
template <class Q> CComPtr<Q> Create(REFCLSID clsid)
{
    CComPtr<Q> p;
    EXPECT_EQ(engine::CreateDeviceObject(clsid, nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(&p)), S_OK);
    return p;
}

// A one-dimensional VT_R4 array that owns its descriptor.
class FloatBlock {
public:
    // The samples are copied, so the vector may be a temporary. m_psa is set in the initializer
    // list, before the body asks Data() for the destination.
    explicit FloatBlock(const std::vector<float>& samples)
        : m_psa(SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(samples.size())))
    {
        std::memcpy(Data(), samples.data(), samples.size() * sizeof(float));
    }
    // The count is in floats, not frames: one second of stereo at 48000 Hz needs 96000.
    explicit FloatBlock(std::size_t count) : m_psa(SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count))) {}
    ~FloatBlock() { SafeArrayDestroy(m_psa); }
    // The destructor destroys the descriptor, so a copy holding the same pointer would destroy it
    // a second time.
    FloatBlock(const FloatBlock&) = delete;
    FloatBlock& operator=(const FloatBlock&) = delete;
    SAFEARRAY* get() const { return m_psa; }
    float* Data() const { return static_cast<float*>(m_psa->pvData); }
    std::size_t Count() const { return m_psa->rgsabound[0].cElements; }

private:
    SAFEARRAY* m_psa;
};

// IDispatch of a test double that lives on the test's stack (as CComObjectStackEx<...>).
template <class Itf> class Fake : public CComObjectRootEx<CComMultiThreadModelNoCS>, public Itf {
public:
    // Both entries lead to the same Itf base, so Itf itself has to derive from IDispatch.
    BEGIN_COM_MAP(Fake)
    COM_INTERFACE_ENTRY_IID(::com::IidOf<Itf>(), Itf)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, Itf)
    END_COM_MAP()
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
};

// The description of this thread's error info (taken), empty without one.
inline std::u16string ErrorText()
{
    CComPtr<IErrorInfo> info;
    CComBSTR text;
    // GetErrorInfo answers S_FALSE, which is also a success code, when the thread has no error
    // object; hence the exact comparison. Taking the object clears it, so a second call without a
    // new error returns an empty string.
    if (GetErrorInfo(0, &info) == S_OK && info)
        info->GetDescription(&text);
    // An empty BSTR may be a null pointer, from which a u16string must not be built.
    return text.m_str ? std::u16string(text.m_str) : std::u16string();
}

// A reader whose sample of frame f, channel c is f + c / 4 (exact in float below 2^21).
class RampReaderImpl : public Fake<IAudioReader> {
public:
    RampReaderImpl(LONG rate, SHORT channels, LONGLONG length) : rate(rate), channels(channels), length(length) {}
    LONG rate;
    SHORT channels;
    LONGLONG length;
    // The next frame to deliver, counted in frames; Seek sets it and ReadAudio advances it.
    LONGLONG position = 0;
    // Set to a failure code to make GetFormat fail; the rate and channel count are filled in
    // regardless.
    HRESULT formatResult = S_OK;
    int opens = 0, closes = 0;
    static float Sample(LONGLONG f, int c) { return static_cast<float>(f) + static_cast<float>(c) * 0.25f; }
    STDMETHODIMP ReadAudio(ULONGLONG, SAFEARRAY* psa) override
    {
        auto* d = static_cast<float*>(psa->pvData);
        const ULONG n = psa->rgsabound[0].cElements;
        // Only whole frames are written: 7 elements with 2 channels give 3 frames and leave the
        // last element untouched. The end is no error: with length 10 and position 8, four frames
        // come out as samples 8 and 9, then two of silence, and position ends at 12.
        for (ULONG i = 0; i < n / channels; ++i, ++position)
            for (int c = 0; c < channels; ++c)
                d[i * channels + c] = position < length ? Sample(position, c) : 0.0f;
        return S_OK;
    }
    STDMETHODIMP Seek(ULONGLONG, LONGLONG p) override
    {
        position = p;
        return S_OK;
    }
    STDMETHODIMP GetFormat(LONG* r, SHORT* c) override
    {
        *r = rate;
        *c = channels;
        return formatResult;
    }
    STDMETHODIMP GetSampleCount(LONGLONG* n) override
    {
        *n = length;
        return S_OK;
    }
    STDMETHODIMP OpenDevice(ULONGLONG* h) override
    {
        // The handle is a fixed number that the other methods ignore, so only the counters show
        // whether opens and closes balance.
        ++opens;
        *h = 7;
        return S_OK;
    }
    STDMETHODIMP CloseDevice(ULONGLONG) override
    {
        ++closes;
        return S_OK;
    }
};

// Keeps every block written to it.
class CollectingWriterImpl : public Fake<IAudioWriter> {
public:
    std::mutex mutex;
    std::vector<std::vector<float>> blocks;
    LONG rate = 0;
    SHORT channels = 0;
    int opens = 0, closes = 0;
    STDMETHODIMP WriteAudio(SAFEARRAY* psa) override
    {
        const auto* d = static_cast<const float*>(psa->pvData);
        std::lock_guard<std::mutex> lock(mutex);
        // The samples are copied, so the caller may reuse its array after the call. One entry per
        // call keeps the block boundaries visible to the test.
        blocks.emplace_back(d, d + psa->rgsabound[0].cElements);
        return S_OK;
    }
    STDMETHODIMP OpenDevice() override
    {
        ++opens;
        return S_OK;
    }
    STDMETHODIMP CloseDevice() override
    {
        ++closes;
        return S_OK;
    }
    STDMETHODIMP SetFormat(LONG r, SHORT c) override
    {
        rate = r;
        channels = c;
        return S_OK;
    }
    // Reports ready at once, so a loop waiting for the drain ends after its first call.
    STDMETHODIMP QueryIsReady(LONG* ready) override
    {
        *ready = 1;
        return S_OK;
    }
};

// Keeps what the device feeds it.
class RecordingAnalyzerImpl : public Fake<IAnalyzer> {
public:
    std::mutex mutex;
    // One flat run of interleaved samples across calls, while positions gets one entry per call.
    // Both grow under the same lock, so a reader holding it sees them in step.
    std::vector<float> samples;
    std::vector<LONGLONG> positions;
    int resets = 0;
    LONG rate = 0;
    SHORT channels = 0;

    STDMETHODIMP WriteAudio(LONGLONG nPosition, SAFEARRAY* psa) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto* data = static_cast<const float*>(psa->pvData);
        samples.insert(samples.end(), data, data + psa->rgsabound[0].cElements);
        positions.push_back(nPosition);
        return S_OK;
    }
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override
    {
        rate = nSamplesPerSec;
        channels = nChannels;
        return S_OK;
    }
    STDMETHODIMP Reset() override
    {
        // Only counted: samples and positions recorded earlier stay, so a test can still compare
        // them after the device has reset its analyzers.
        ++resets;
        return S_OK;
    }
    STDMETHODIMP GetMinSize(LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_BackColor(OLE_COLOR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_BackColor(OLE_COLOR) override { return E_NOTIMPL; }
};

using RampReader = CComObjectStackEx<RampReaderImpl>;
using CollectingWriter = CComObjectStackEx<CollectingWriterImpl>;
using RecordingAnalyzer = CComObjectStackEx<RecordingAnalyzerImpl>;

} // namespace devtest
