// Shared pieces of the device tests: object creation, float blocks, a recording analyzer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "DeviceObjects.h"

namespace devtest {

template <class Q>
engine::ComRef<Q> Create(REFCLSID clsid)
{
    engine::ComRef<Q> p;
    EXPECT_EQ(engine::CreateDeviceObject(clsid, nullptr, ::com::IidOf<Q>(), reinterpret_cast<void**>(p.put())), S_OK);
    return p;
}

// A one-dimensional VT_R4 array that owns its descriptor.
class FloatBlock {
public:
    explicit FloatBlock(const std::vector<float>& samples)
        : m_psa(SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(samples.size())))
    {
        std::memcpy(Data(), samples.data(), samples.size() * sizeof(float));
    }
    explicit FloatBlock(std::size_t count) : m_psa(SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(count))) {}
    ~FloatBlock() { SafeArrayDestroy(m_psa); }
    FloatBlock(const FloatBlock&) = delete;
    FloatBlock& operator=(const FloatBlock&) = delete;
    SAFEARRAY* get() const { return m_psa; }
    float* Data() const { return static_cast<float*>(m_psa->pvData); }
    std::size_t Count() const { return m_psa->rgsabound[0].cElements; }

private:
    SAFEARRAY* m_psa;
};

// Keeps what the device feeds it.
class RecordingAnalyzer final : public IAnalyzer {
public:
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<LONGLONG> positions;
    int resets = 0;
    LONG rate = 0;
    SHORT channels = 0;

    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IAnalyzer) {
            *ppv = static_cast<IAnalyzer*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
    STDMETHODIMP_(ULONG) Release() override { return --m_refs; }  // lives on the test's stack
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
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
        ++resets;
        return S_OK;
    }
    STDMETHODIMP GetMinSize(LONG*, LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP get_BackColor(OLE_COLOR*) override { return E_NOTIMPL; }
    STDMETHODIMP put_BackColor(OLE_COLOR) override { return E_NOTIMPL; }

private:
    ULONG m_refs = 1;
};

}  // namespace devtest
