// The transform wrapper: each sample becomes a float block through the transform; output
// longer than the sample goes on in further samples, and the transform's tail is delivered
// before the end of stream.
#include "TransformWrapper.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace fernlace {

// Runs audio samples through a pluggable transform inside a DirectShow in-place filter.
// SetTransform comes first, then SetMediaType records the format and initialises the transform,
// and StartStreaming resets it. While streaming, Receive hands each media sample to Transform,
// which converts it to floats in m_block, calls the transform, and either writes the block back or
// sends a separate output array through DeliverChunks. EndOfStream sends the transform's remaining
// audio the same way. m_format and m_channels set the frame layout for all these conversions, and
// the page, preset and settings calls are passed on to the transform.
CTransformWrapper::CTransformWrapper(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransInPlaceFilter(nullptr, pUnk, CLSID_TransformWrapper, phr, true)
{}

CTransformWrapper::~CTransformWrapper()
{
    // Stops while m_transform and m_block still exist; by the time the base destructor runs, the
    // members of this class are gone.
    Stop();
}

CUnknown* CTransformWrapper::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr)
{
    return new (std::nothrow) CTransformWrapper(pUnk, phr);
}

HRESULT CTransformWrapper::NonDelegatingQueryInterface(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IPersistStream)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    // IPersist is inherited twice, through the base filter and through IPersistStream, so the cast
    // must name one path. GetClassID overrides both, so either gives the same answer.
    if (riid == IID_IPersist)
        return GetInterface(static_cast<IPersistStream*>(this), ppv);
    // This interface and ITransformGUIConnect are handed out whatever the transform supports; a
    // caller learns of missing support only from the result of the calls themselves.
    if (riid == __uuidof(IStaticFilterPreset))
        return GetInterface(static_cast<IStaticFilterPreset*>(this), ppv);
    if (riid == __uuidof(ITransformGUIConnect))
        return GetInterface(static_cast<ITransformGUIConnect*>(this), ppv);
    if (riid == IID_IAudioTransformWrapper)
        return GetInterface(static_cast<IAudioTransformWrapper*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Accepts PCM and float audio whose frames are large enough: 16-bit stereo needs a block align of
// at least 2 * 2 = 4, and six float channels need at least 4 * 6 = 24. A larger block align is
// fine, since the converters step by it and skip the padding.
HRESULT CTransformWrapper::CheckInputType(const CMediaType* mtIn)
{
    AudioFormat f;
    if (mtIn->majortype != MEDIATYPE_Audio || !ReadFormat(*mtIn, f) ||
        (f.tag != WAVE_FORMAT_PCM && f.tag != WAVE_FORMAT_IEEE_FLOAT))
        return VFW_E_TYPE_NOT_ACCEPTED;
    // Frames are converted in place at the block align's stride, so it must hold one sample
    // of every channel; a smaller one would read and write past the end of each sample.
    const std::size_t bytes = f.tag == WAVE_FORMAT_IEEE_FLOAT ? 4
                              : f.bitsPerSample <= 8          ? 1
                              : f.bitsPerSample <= 16         ? 2
                                                              : StoredBytes(f.bitsPerSample);
    return f.blockAlign >= bytes * f.channels ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransformWrapper::StartStreaming()
{
    if (m_transform != nullptr)
        m_transform->Reset();
    return S_OK;
}

// The format is stored before Initialize is called, because the transform is given its rate and
// channel count from m_format. A type that cannot be read leaves the previous format in place.
// This runs for both pins, and m_initialised keeps the second call from initialising the transform
// again.
HRESULT CTransformWrapper::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt)
{
    AudioFormat f;
    if (ReadFormat(*pmt, f)) {
        m_format = f;
        m_channels = f.channels;
    }
    HRESULT hr = CTransInPlaceFilter::SetMediaType(direction, pmt);
    if (!m_initialised && m_transform != nullptr) {
        m_transform->Initialize(static_cast<LONG>(m_format.samplesPerSec), static_cast<SHORT>(m_format.channels));
        m_initialised = true;
    }
    return hr;
}

// Unpacks frames into tightly interleaved floats: the input advances by the block align, the
// output by the channel count, so padding is dropped. The caller provides room for frames *
// m_channels floats.
void CTransformWrapper::ToFloats(const BYTE* data, std::size_t frames, float* out) const
{
    const std::size_t c = static_cast<std::size_t>(m_channels);
    const std::size_t b = m_format.blockAlign;
    if (m_format.tag == WAVE_FORMAT_IEEE_FLOAT) {
        for (std::size_t j = 0; j < frames; ++j)
            std::memcpy(out + j * c, data + j * b, std::min<std::size_t>(b, c * 4));
        return;
    }
    const int bits = m_format.bitsPerSample;
    for (std::size_t j = 0; j < frames; ++j) {
        const BYTE* frame = data + j * b;
        float* o = out + j * c;
        if (bits == 8) {
            // 8-bit PCM is unsigned with its midpoint at 128, so 128 gives 0.0 and 255 gives 1.0.
            // Byte 0 gives -128 / 127, slightly below -1.0.
            for (std::size_t k = 0; k < c; ++k)
                o[k] = static_cast<float>(static_cast<int>(frame[k]) - 128) / 127.0f;
        } else if (bits == 16) {
            for (std::size_t k = 0; k < c; ++k) {
                // Joins the little-endian bytes and restores the sign: FF 7F becomes 32767 and
                // 1.0, while 00 80 becomes -32768, slightly below -1.0.
                const auto s = static_cast<std::int16_t>(frame[2 * k] | (frame[2 * k + 1] << 8));
                o[k] = static_cast<float>(s) / 32767.0f;
            }
        } else if (b >= StoredBytes(bits) * c) {
            // Wider PCM goes through the engine's converters, so it is heard and kept.
            engine::ConvertPcmToFloat(bits, frame, c, o);
        }
    }
}

// The reverse of ToFloats, with the same strides and scale factors. Padding bytes beyond the
// samples of a frame are left as they are.
void CTransformWrapper::FromFloats(const float* in, std::size_t frames, BYTE* data) const
{
    const std::size_t c = static_cast<std::size_t>(m_channels);
    const std::size_t b = m_format.blockAlign;
    // Float output is copied without clamping, so values beyond 1.0 go downstream unchanged; only
    // the integer formats need the limit.
    if (m_format.tag == WAVE_FORMAT_IEEE_FLOAT) {
        for (std::size_t j = 0; j < frames; ++j)
            std::memcpy(data + j * b, in + j * c, std::min<std::size_t>(b, c * 4));
        return;
    }
    const int bits = m_format.bitsPerSample;
    for (std::size_t j = 0; j < frames; ++j) {
        BYTE* frame = data + j * b;
        const float* x = in + j * c;
        if (bits == 8) {
            for (std::size_t k = 0; k < c; ++k) {
                // Clamping comes first because a larger value would not fit the byte: 2.0 becomes
                // 1.0 and is stored as 127 + 128 = 255, while -1.0 is stored as 1. Fractions are
                // cut toward zero, so 0.5 gives 63 + 128 = 191.
                const float v = std::clamp(x[k], -1.0f, 1.0f);
                frame[k] = static_cast<BYTE>(static_cast<int>(std::trunc(v * 127.0f)) + 128);
            }
        } else if (bits == 16) {
            for (std::size_t k = 0; k < c; ++k) {
                const float v = std::clamp(x[k], -1.0f, 1.0f);
                // For example, 0.5 gives 16383.5, is cut to 16383 (hex 3FFF), and is stored low
                // byte first as FF 3F.
                const auto s = static_cast<std::int16_t>(std::trunc(v * 32767.0f));
                frame[2 * k] = static_cast<BYTE>(s & 0xFF);
                frame[2 * k + 1] = static_cast<BYTE>((s >> 8) & 0xFF);
            }
        } else if (b >= StoredBytes(bits) * c) {
            engine::ConvertFloatToPcm(bits, x, c, frame);
        }
    }
}

// Replaces the base class's Receive, which delivers the sample after Transform returns. Here
// Transform does the delivering, because one input may lead to no output or to several samples;
// delivering here as well would send the audio twice.
HRESULT CTransformWrapper::Receive(IMediaSample* pSample)
{
    // Samples of other streams carry no audio in m_format, so they pass through untouched.
    if (InputPin()->SampleProps().dwStreamId != AM_STREAM_MEDIA)
        return OutputPin()->Deliver(pSample);
    IMediaSample* s = pSample;
    CComPtr<IMediaSample> copy;
    // With separate allocators on the two pins, the audio must first move into a buffer of the
    // output side. Attach takes over the reference that Copy returns, and it is released when this
    // method ends.
    if (UsingDifferentAllocators()) {
        copy.Attach(Copy(pSample));
        if (copy == nullptr)
            return E_UNEXPECTED;
        s = copy;
    }
    return Transform(s);
}

// Splits the frames over as many samples as needed: 1000 frames with room for 400 in each go out
// as 400, 400 and 200. Only the first chunk can use the incoming sample; the others come from the
// output pin's allocator. The block align and channel count must not be zero, which both callers
// check.
HRESULT CTransformWrapper::DeliverChunks(const float* samples, std::size_t frames, IMediaSample* first)
{
    const std::size_t b = m_format.blockAlign;
    const std::size_t c = static_cast<std::size_t>(m_channels);
    std::size_t done = 0;
    bool useFirst = first != nullptr;
    while (done < frames) {
        IMediaSample* s = nullptr;
        CComPtr<IMediaSample> fresh;
        if (useFirst) {
            s = first;
        } else {
            HRESULT hr = OutputPin()->GetDeliveryBuffer(&fresh, nullptr, nullptr, AM_GBF_NOTASYNCPOINT);
            if (FAILED(hr))
                return hr;
            s = fresh;
            if (first != nullptr) {
                REFERENCE_TIME zero0 = 0, zero1 = 0;
                s->SetTime(&zero0, &zero1);
            }
        }
        const std::size_t room = static_cast<std::size_t>(s->GetSize()) / b;
        const std::size_t n = std::min(room, frames - done);
        // Zero means the buffer cannot hold even one frame. If that is the incoming sample, a
        // fresh buffer is tried instead; if a fresh one is too small as well, giving up keeps the
        // loop from running forever.
        if (n == 0) {
            fresh.Release();
            if (useFirst) {
                useFirst = false;
                continue;
            }
            return E_UNEXPECTED;
        }
        BYTE* data = nullptr;
        s->GetPointer(&data);
        FromFloats(samples + done * c, n, data);
        s->SetActualDataLength(static_cast<LONG>(n * b));
        OutputPin()->Deliver(s);
        fresh.Release();
        useFirst = false;
        done += n;
    }
    return S_OK;
}

HRESULT CTransformWrapper::Transform(IMediaSample* pSample)
{
    const std::size_t b = m_format.blockAlign;
    const std::size_t c = static_cast<std::size_t>(m_channels);
    // Without a usable format there are no frames to count, and the division below would be by
    // zero, so the sample goes on unchanged.
    if (b == 0 || c == 0)
        return OutputPin()->Deliver(pSample);
    BYTE* data = nullptr;
    pSample->GetPointer(&data);
    // Only whole frames are processed: 1003 bytes at a block align of 4 make 250 frames, and the
    // last 3 bytes are not converted.
    const std::size_t frames = static_cast<std::size_t>(std::max<LONG>(0, pSample->GetActualDataLength())) / b;
    SAFEARRAY* block = m_block.Array(frames * c);
    if (block == nullptr)
        return E_OUTOFMEMORY;
    ToFloats(data, frames, m_block.Data());
    SAFEARRAY* output = nullptr;
    // The block stays locked while the transform has it, so it keeps its size; a failed
    // transform leaves the samples as they came.
    if (m_transform != nullptr && SUCCEEDED(SafeArrayLock(block))) {
        (void)m_transform->Transform(block, &output);
        (void)SafeArrayUnlock(block);
    }
    // No output array means the transform worked in place, so the block is written back over the
    // same bytes and the sample keeps its length and time stamps.
    if (output == nullptr) {
        FromFloats(m_block.Data(), frames, data);
        OutputPin()->Deliver(pSample);
        return S_OK;
    }
    HRESULT hr = S_OK;
    {
        // An array returned by the transform belongs to this method. The inner scope ends the view
        // before SafeArrayDestroy frees the data it points to. An empty array delivers nothing for
        // this sample.
        ArrayView view(output);
        const std::size_t outFrames = view.Data() != nullptr ? view.Count() / c : 0;
        if (outFrames > 0)
            hr = DeliverChunks(view.Data(), outFrames, pSample);
    }
    SafeArrayDestroy(output);
    return FAILED(hr) ? hr : S_OK;
}

// The tail must go out before the base class passes on the end of stream, since no data may follow
// that. There is no incoming sample to reuse here, so DeliverChunks gets null and takes all its
// buffers from the output pin.
HRESULT CTransformWrapper::EndOfStream()
{
    SAFEARRAY* tail = nullptr;
    if (m_transform != nullptr)
        m_transform->GetEndOfStream(&tail);
    if (tail != nullptr) {
        HRESULT hr = S_OK;
        {
            ArrayView view(tail);
            const std::size_t c = static_cast<std::size_t>(m_channels);
            const std::size_t frames =
                view.Data() != nullptr && c > 0 && m_format.blockAlign > 0 ? view.Count() / c : 0;
            if (frames > 0)
                hr = DeliverChunks(view.Data(), frames, nullptr);
        }
        SafeArrayDestroy(tail);
        if (FAILED(hr))
            return hr;
    }
    return CTransInPlaceFilter::EndOfStream();
}

STDMETHODIMP CTransformWrapper::GetPages(CAUUID* pPages)
{
    if (pPages == nullptr)
        return E_POINTER;
    if (m_transform != nullptr)
        return m_transform->GetPages(pPages);
    // An empty list with a null pointer is a valid answer, and the caller can free it as usual.
    pPages->cElems = 0;
    pPages->pElems = nullptr;
    return S_OK;
}

STDMETHODIMP CTransformWrapper::GetClassID(CLSID* pClassID)
{
    if (pClassID == nullptr)
        return E_POINTER;
    *pClassID = m_classId;
    return S_OK;
}

// Writes the 16-byte class id followed by the transform's own settings, the layout Load expects.
// Without a transform nothing is written, and Load likewise reads nothing.
STDMETHODIMP CTransformWrapper::Save(IStream* pStm, BOOL)
{
    if (m_transform == nullptr)
        return S_OK;
    if (pStm == nullptr)
        return E_POINTER;
    BYTE id[16];
    std::memcpy(id, &m_classId, 16);
    pStm->Write(id, 16, nullptr);
    return m_transform->WriteToStream(pStm);
}

STDMETHODIMP CTransformWrapper::Load(IStream* pStm)
{
    if (m_transform == nullptr)
        return S_OK;
    if (pStm == nullptr)
        return E_POINTER;
    BYTE id[16];
    ULONG got = 0;
    // A short read or the id of another class is refused before the transform sees any of the
    // stream.
    if (FAILED(pStm->Read(id, 16, &got)) || got != 16 || std::memcmp(id, &m_classId, 16) != 0)
        return E_FAIL;
    return m_transform->ReadFromStream(pStm);
}

STDMETHODIMP CTransformWrapper::GetSizeMax(ULARGE_INTEGER* pcbSize)
{
    if (pcbSize == nullptr)
        return E_POINTER;
    pcbSize->QuadPart = 0;
    if (m_transform != nullptr) {
        LONG n = 0;
        m_transform->GetMaxSettingsLength(&n);
        // The 16 covers the class id that Save writes first, so settings of 100 bytes give 116.
        // Widening before the addition keeps a large LONG from overflowing. Without a transform
        // the size stays 0, matching Save.
        pcbSize->QuadPart = static_cast<ULONGLONG>(static_cast<LONGLONG>(n) + 16);
    }
    return S_OK;
}

// Passes the page to the transform's own ITransformGUIConnect, which also fills in
// ppAudioTransform. E_FAIL covers both a missing transform and one without that interface.
STDMETHODIMP CTransformWrapper::ConnectPage(IPropertyPage* pPropertyPage, IAudioTransform** ppAudioTransform)
{
    CComPtr<ITransformGUIConnect> c;
    if (m_transform == nullptr ||
        FAILED(m_transform->QueryInterface(__uuidof(ITransformGUIConnect), reinterpret_cast<void**>(&c))))
        return E_FAIL;
    HRESULT hr = c->ConnectPage(pPropertyPage, ppAudioTransform);
    return hr;
}

STDMETHODIMP CTransformWrapper::DisconnectPage(IPropertyPage* pPropertyPage)
{
    CComPtr<ITransformGUIConnect> c;
    if (m_transform == nullptr ||
        FAILED(m_transform->QueryInterface(__uuidof(ITransformGUIConnect), reinterpret_cast<void**>(&c))))
        return E_FAIL;
    HRESULT hr = c->DisconnectPage(pPropertyPage);
    return hr;
}

// The answer comes from the transform, not from m_format.
STDMETHODIMP CTransformWrapper::GetSampleFormat(LONG* pnSamplesPerSec, SHORT* pnChannels)
{
    CComPtr<ITransformGUIConnect> c;
    if (m_transform == nullptr ||
        FAILED(m_transform->QueryInterface(__uuidof(ITransformGUIConnect), reinterpret_cast<void**>(&c))))
        return E_FAIL;
    HRESULT hr = c->GetSampleFormat(pnSamplesPerSec, pnChannels);
    return hr;
}

// Call this before the pins are connected: Initialize is called only from SetMediaType, so a
// transform that arrives later is not initialised until another media type is set. The smart
// pointer holds its own reference, so the caller may release its own.
STDMETHODIMP CTransformWrapper::SetTransform(IAudioTransform* pTransform)
{
    m_transform = pTransform;
    return S_OK;
}

// The three preset calls look up the transform's IStaticFilterPreset each time and pass on a
// failed lookup. E_NOINTERFACE without a transform is also the usual answer of one that has no
// presets, so callers can treat both cases alike.
STDMETHODIMP CTransformWrapper::GetPresetCount(LONG* piCount)
{
    if (m_transform == nullptr)
        return E_NOINTERFACE;
    CComPtr<IStaticFilterPreset> p;
    HRESULT hr = m_transform->QueryInterface(__uuidof(IStaticFilterPreset), reinterpret_cast<void**>(&p));
    if (FAILED(hr))
        return hr;
    hr = p->GetPresetCount(piCount);
    return hr;
}

STDMETHODIMP CTransformWrapper::GetPresetName(LONG index, LPWSTR pszName, ULONG cchName)
{
    if (m_transform == nullptr)
        return E_NOINTERFACE;
    CComPtr<IStaticFilterPreset> p;
    HRESULT hr = m_transform->QueryInterface(__uuidof(IStaticFilterPreset), reinterpret_cast<void**>(&p));
    if (FAILED(hr))
        return hr;
    hr = p->GetPresetName(index, pszName, cchName);
    return hr;
}

STDMETHODIMP CTransformWrapper::UsePreset(LONG index)
{
    if (m_transform == nullptr)
        return E_NOINTERFACE;
    CComPtr<IStaticFilterPreset> p;
    HRESULT hr = m_transform->QueryInterface(__uuidof(IStaticFilterPreset), reinterpret_cast<void**>(&p));
    if (FAILED(hr))
        return hr;
    hr = p->UsePreset(index);
    return hr;
}

} // namespace fernlace
