// CDXFilterTest: a filter is usable as an effect when it connects between the bridge source
// and the bridge render filter with test audio.
#include "testhost/TestObjects.h"

#include "fernlace/Fernlace.h"

namespace testhost {

// Tells whether a DirectShow filter can carry test audio by wiring it into a graph. CheckFilter
// creates the filter from its class id, picks the last input pin that accepts one of the
// TestMediaType formats, connects the source filter to it, and then does the same from an output
// pin to the render filter. Errors of the calls are passed on unchanged, and a missing pin gives
// E_FAIL. All checks of one object use the graph made in FinalConstruct.
TestMediaType::TestMediaType(bool isFloat)
{
    TestMediaType& t = *this;
    t.format.wFormatTag = isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    t.format.nChannels = 2;
    t.format.nSamplesPerSec = 44100;
    t.format.wBitsPerSample = isFloat ? 32 : 16;
    // 2 * 16 / 8 = 4 bytes a frame for PCM and 2 * 32 / 8 = 8 for float, so 176400 and 352800
    // bytes a second.
    t.format.nBlockAlign = static_cast<WORD>(2 * t.format.wBitsPerSample / 8);
    t.format.nAvgBytesPerSec = 44100u * t.format.nBlockAlign;
    t.format.cbSize = 0;
    t.type.majortype = MEDIATYPE_Audio;
    // The PCM subtype for both: filters that look only at the format tag see float.
    t.type.subtype = MEDIASUBTYPE_PCM;
    t.type.bFixedSizeSamples = TRUE;
    t.type.bTemporalCompression = FALSE;
    t.type.lSampleSize = 65535;
    t.type.formattype = FORMAT_WaveFormatEx;
    t.type.pUnk = nullptr;
    // The size of a WAVEFORMATEX with nothing after it, in step with cbSize 0.
    t.type.cbFormat = 18;
    t.type.pbFormat = reinterpret_cast<BYTE*>(&t.format);
}

bool PinTakesTestAudio(IPin* pin)
{
    for (bool isFloat : {false, true}) {
        const TestMediaType t(isFloat);
        // Compared with S_OK because a pin refuses with S_FALSE, which SUCCEEDED would take as a
        // yes.
        if (pin->QueryAccept(&t.type) == S_OK)
            return true;
    }
    return false;
}

} // namespace testhost

namespace {

// The last pin of `dir` that takes test audio (null when none); a failed enumeration or
// direction query is the check's result.
HRESULT LastTestPin(IBaseFilter* filter, PIN_DIRECTION dir, CComPtr<IPin>& found)
{
    // Emptied first, so that S_OK with a null pointer can mean that no pin matched.
    found.Release();
    CComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr))
        return hr;
    if (pins == nullptr)
        return E_POINTER;
    for (;;) {
        CComPtr<IPin> pin;
        hr = pins->Next(1, &pin, nullptr);
        if (FAILED(hr))
            return hr;
        // The end of the list is S_FALSE, not an error; `found` then holds the latest match.
        if (hr != S_OK || pin == nullptr)
            return S_OK;
        PIN_DIRECTION d;
        hr = pin->QueryDirection(&d);
        if (FAILED(hr))
            return hr;
        if (d == dir && testhost::PinTakesTestAudio(pin))
            found = pin;
    }
}

HRESULT FirstPin(IBaseFilter* filter, CComPtr<IPin>& pin)
{
    CComPtr<IEnumPins> pins;
    HRESULT hr = filter->EnumPins(&pins);
    if (FAILED(hr))
        return hr;
    if (pins == nullptr)
        return E_POINTER;
    hr = pins->Next(1, &pin, nullptr);
    if (FAILED(hr))
        return hr;
    // A filter without pins yields S_FALSE, turned into an error here because the callers test
    // only FAILED.
    return hr == S_OK && pin != nullptr ? S_OK : VFW_E_NOT_FOUND;
}

} // namespace

HRESULT CDXFilterTest::FinalConstruct()
{
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_ALL, IID_IGraphBuilder,
                            reinterpret_cast<void**>(&m_graph));
}

STDMETHODIMP CDXFilterTest::CheckFilter(BSTR bstrCLSID)
{
    CLSID clsid{};
    // A null BSTR stands for an empty string by convention, so it is parsed as one.
    HRESULT hr = CLSIDFromString(bstrCLSID != nullptr ? bstrCLSID : u"", &clsid);
    if (FAILED(hr))
        return hr;
    CComPtr<IBaseFilter> filter;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr))
        return hr;
    {
        CComPtr<IUnknown> exclusion;
        if (SUCCEEDED(filter->QueryInterface(IID_IDXFilterTestExclusion, reinterpret_cast<void**>(&exclusion))) &&
            exclusion != nullptr)
            return S_FALSE;
    }
    CComPtr<IPin> input;
    hr = LastTestPin(filter, PINDIR_INPUT, input);
    if (FAILED(hr))
        return hr;
    if (input == nullptr)
        return E_FAIL;

    CComPtr<IBaseFilter> source, render;
    hr = CoCreateInstance(CLSID_QuillonSourceFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                          reinterpret_cast<void**>(&source));
    if (FAILED(hr))
        return hr;
    hr = CoCreateInstance(CLSID_QuillonRenderFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                          reinterpret_cast<void**>(&render));
    if (FAILED(hr))
        return hr;
    // The graph connects only pins of filters it holds, so all three go in before the first
    // connection.
    for (IBaseFilter* f : {source.p, filter.p, render.p}) {
        hr = m_graph->AddFilter(f, nullptr);
        if (FAILED(hr))
            return hr;
    }

    CComPtr<IPin> sourceOut;
    hr = FirstPin(source, sourceOut);
    if (FAILED(hr))
        return hr;
    // No media type is given: the two pins agree on one themselves.
    hr = m_graph->ConnectDirect(sourceOut, input, nullptr);
    if (FAILED(hr))
        return hr;

    CComPtr<IPin> output;
    // Looked for only after the input is connected, since a filter may settle its output format
    // from its input.
    hr = LastTestPin(filter, PINDIR_OUTPUT, output);
    if (FAILED(hr))
        return hr;
    if (output == nullptr)
        return E_FAIL;
    CComPtr<IPin> renderIn;
    hr = FirstPin(render, renderIn);
    if (FAILED(hr))
        return hr;
    hr = m_graph->ConnectDirect(output, renderIn, nullptr);
    if (FAILED(hr))
        return hr;

    // Removing a filter also breaks its connections, which leaves the graph empty for the next
    // check.
    for (IBaseFilter* f : {source.p, filter.p, render.p}) {
        hr = m_graph->RemoveFilter(f);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}
