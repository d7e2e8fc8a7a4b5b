// What the engine source pin and the queued source pin share: the audio type they
// are connected with is the one they produce, and their buffers follow it.
//
// Thread: the type is set and the buffers decided while connecting, on the graph's owner thread,
// before the worker runs; FillBuffer on the worker reads that format and never changes it.
#pragma once

#include "AudioFormat.h"
#include "fernlace/Fernlace.h"

namespace fernlace {

class CAudioSourcePin : public CSourceStream {
public:
    using CSourceStream::CSourceStream;

    HRESULT CheckMediaType(const CMediaType* pmt) override
    {
        return IsPcmOrFloatAudio(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

    HRESULT SetMediaType(const CMediaType* pmt) override
    {
        HRESULT hr = CSourceStream::SetMediaType(pmt);
        // What is connected is what FillBuffer produces, also for a proposed type.
        AudioFormat f;
        if (SUCCEEDED(hr) && ReadFormat(*pmt, f) && f.channels > 0 && f.blockAlign > 0)
            m_format = f;
        return hr;
    }

    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override
    {
        ALLOCATOR_PROPERTIES want = *pRequest, actual{};
        want.cBuffers = 4;
        want.cbBuffer = SourceBufferBytes(m_format);
        HRESULT hr = pAlloc->SetProperties(&want, &actual);
        if (FAILED(hr))
            return hr;
        // Without a format the size is 0 and Commit refuses: the connection fails cleanly.
        return pAlloc->Commit();
    }

protected:
    AudioFormat m_format;
};

} // namespace fernlace
