// The WAVEFORMATEX fields a bridge filter keeps, the media types it describes and accepts,
// and the sample conversion between a format and interleaved 32-bit floats.
//
// Thread: any thread; AudioFormat is a value, the conversions keep no state, and a FloatBlock
// or ArrayView belongs to the one call that made it.
#pragma once

#include <algorithm>
#include <cstring>

#include "dshow/baseclasses.h"
#include "engine/Converters.h"

namespace fernlace {

struct AudioFormat {
    WORD tag = 0;
    WORD channels = 0;
    DWORD samplesPerSec = 0;
    DWORD avgBytesPerSec = 0;
    WORD blockAlign = 0;
    WORD bitsPerSample = 0;
    WORD extraSize = 0;

    static AudioFormat Make(WORD tag, WORD channels, DWORD rate, WORD bits)
    {
        AudioFormat f;
        f.tag = tag;
        f.channels = channels;
        f.samplesPerSec = rate;
        f.bitsPerSample = bits;
        f.blockAlign = static_cast<WORD>(bits / 8 * channels);
        f.avgBytesPerSec = f.blockAlign * rate;
        return f;
    }
};

// The four types a source pin offers, by position.
[[nodiscard]] inline bool SourceTypeAt(int position, WORD& tag, WORD& bits)
{
    static const WORD kTags[4] = {WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_PCM, WAVE_FORMAT_PCM, WAVE_FORMAT_PCM};
    static const WORD kBits[4] = {32, 24, 16, 32};
    if (position < 0 || position > 3)
        return false;
    tag = kTags[position];
    bits = kBits[position];
    return true;
}

// Audio, 18-byte WAVEFORMATEX, subtype MEDIASUBTYPE_NULL, as the source pins describe.
[[nodiscard]] inline HRESULT DescribeType(const AudioFormat& f, CMediaType* mt)
{
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_NULL);
    mt->SetTemporalCompression(FALSE);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX w{};
    w.wFormatTag = f.tag;
    w.nChannels = f.channels;
    w.nSamplesPerSec = f.samplesPerSec;
    w.nAvgBytesPerSec = f.avgBytesPerSec;
    w.nBlockAlign = f.blockAlign;
    w.wBitsPerSample = f.bitsPerSample;
    w.cbSize = 0;
    return mt->SetFormat(reinterpret_cast<const BYTE*>(&w), sizeof(w)) ? S_OK : E_OUTOFMEMORY;
}

// The format of an audio WAVEFORMATEX type; false when the block is missing or short.
[[nodiscard]] inline bool ReadFormat(const AM_MEDIA_TYPE& mt, AudioFormat& f)
{
    if (mt.formattype != FORMAT_WaveFormatEx || mt.pbFormat == nullptr || mt.cbFormat < 16)
        return false;
    WAVEFORMATEX w{};
    std::memcpy(&w, mt.pbFormat, std::min<ULONG>(mt.cbFormat, sizeof(w)));
    f.tag = w.wFormatTag;
    f.channels = w.nChannels;
    f.samplesPerSec = w.nSamplesPerSec;
    f.avgBytesPerSec = w.nAvgBytesPerSec;
    f.blockAlign = w.nBlockAlign;
    f.bitsPerSample = w.wBitsPerSample;
    f.extraSize = mt.cbFormat >= sizeof(WAVEFORMATEX) ? w.cbSize : 0;
    return true;
}

// The renderers' acceptance: PCM, float, or the extensible form with either sub-format,
// whose tag is then kept as 1 or 3.
[[nodiscard]] inline bool AcceptRendererType(const AM_MEDIA_TYPE& mt, AudioFormat& f)
{
    if (mt.majortype != MEDIATYPE_Audio || !ReadFormat(mt, f))
        return false;
    if (f.tag == WAVE_FORMAT_PCM || f.tag == WAVE_FORMAT_IEEE_FLOAT)
        return true;
    if (f.tag != WAVE_FORMAT_EXTENSIBLE || mt.cbFormat < sizeof(WAVEFORMATEXTENSIBLE))
        return false;
    WAVEFORMATEXTENSIBLE x{};
    std::memcpy(&x, mt.pbFormat, sizeof(x));
    if (x.SubFormat == KSDATAFORMAT_SUBTYPE_PCM)
        f.tag = WAVE_FORMAT_PCM;
    else if (x.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)
        f.tag = WAVE_FORMAT_IEEE_FLOAT;
    else
        return false;
    return true;
}

inline bool IsPcmOrFloatAudio(const AM_MEDIA_TYPE& mt)
{
    AudioFormat f;
    return mt.majortype == MEDIATYPE_Audio && ReadFormat(mt, f) &&
           (f.tag == WAVE_FORMAT_PCM || f.tag == WAVE_FORMAT_IEEE_FLOAT);
}

// Bytes of one sample as the converters store it for a nominal depth.
inline std::size_t StoredBytes(int bits) { return static_cast<std::size_t>(engine::StorageBitsFor(bits) / 8); }

// Writes `frames` frames of interleaved floats into a sample of the format: float copied,
// PCM converted at its depth. When the block align is wider than the samples, each frame's
// samples go at the frame's start and the padding is zeroed, as the renderers read them.
inline void WriteFrames(const AudioFormat& f, const float* samples, std::size_t frames, BYTE* out)
{
    const std::size_t c = f.channels;
    const bool isFloat = f.tag == WAVE_FORMAT_IEEE_FLOAT;
    const std::size_t packed = (isFloat ? 4 : StoredBytes(f.bitsPerSample)) * c;
    const std::size_t stride = std::max<std::size_t>(f.blockAlign, packed);
    if (frames == 0 || c == 0)
        return;
    if (stride == packed) {
        if (isFloat)
            std::memcpy(out, samples, frames * c * 4);
        else
            engine::ConvertFloatToPcm(f.bitsPerSample, samples, frames * c, out);
        return;
    }
    for (std::size_t j = 0; j < frames; ++j) {
        BYTE* frame = out + j * stride;
        if (isFloat)
            std::memcpy(frame, samples + j * c, c * 4);
        else
            engine::ConvertFloatToPcm(f.bitsPerSample, samples + j * c, c, frame);
        std::memset(frame + packed, 0, stride - packed);
    }
}

// Bytes a source pin asks per buffer: 50 ms of the format, but never less than one frame as
// FillBuffer writes it, so that a type with a low average rate cannot give samples that hold
// no frame (the stream would then never advance to its end).
[[nodiscard]] inline LONG SourceBufferBytes(const AudioFormat& f)
{
    const std::size_t stored = f.tag == WAVE_FORMAT_IEEE_FLOAT ? 4 : StoredBytes(f.bitsPerSample);
    const std::size_t frame = std::max<std::size_t>(f.blockAlign, stored * f.channels);
    return static_cast<LONG>(std::max<std::size_t>(f.avgBytesPerSec / 20, f.channels > 0 ? frame : 0));
}

// A float block for one call: a one-dimensional VT_R4 array, zero-filled, destroyed with
// the holder.
class FloatBlock {
public:
    explicit FloatBlock(ULONG count) : m_array(SafeArrayCreateVector(VT_R4, 0, count)), m_count(count)
    {
        if (m_array != nullptr && SafeArrayAccessData(m_array, reinterpret_cast<void**>(&m_data)) != S_OK) {
            SafeArrayDestroy(m_array);
            m_array = nullptr;
        }
        if (m_data != nullptr && count > 0)
            std::memset(m_data, 0, static_cast<std::size_t>(count) * sizeof(float));
    }
    ~FloatBlock()
    {
        if (m_array != nullptr) {
            SafeArrayUnaccessData(m_array);
            SafeArrayDestroy(m_array);
        }
    }
    FloatBlock(const FloatBlock&) = delete;
    FloatBlock& operator=(const FloatBlock&) = delete;
    [[nodiscard]] bool Ok() const { return m_array != nullptr; }
    [[nodiscard]] SAFEARRAY* Array() const { return m_array; }
    // Hands the array to the caller, who destroys it.
    [[nodiscard]] SAFEARRAY* Detach()
    {
        SAFEARRAY* sa = m_array;
        if (sa != nullptr)
            SafeArrayUnaccessData(sa);
        m_array = nullptr;
        m_data = nullptr;
        return sa;
    }
    float* Data() const { return m_data; }
    ULONG Count() const { return m_count; }

private:
    SAFEARRAY* m_array;
    float* m_data = nullptr;
    ULONG m_count;
};

// The elements of a caller's one-dimensional float array, locked while the view lives.
class ArrayView {
public:
    explicit ArrayView(SAFEARRAY* sa)
    {
        LONG lo = 0, hi = -1;
        VARTYPE vt = VT_EMPTY;
        if (sa == nullptr || SafeArrayGetDim(sa) != 1 || FAILED(SafeArrayGetVartype(sa, &vt)) || vt != VT_R4 ||
            FAILED(SafeArrayGetLBound(sa, 1, &lo)) || FAILED(SafeArrayGetUBound(sa, 1, &hi)) ||
            FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&m_data)))) {
            m_data = nullptr;
            return;
        }
        m_array = sa;
        m_count = hi >= lo ? static_cast<std::size_t>(static_cast<LONGLONG>(hi) - lo + 1) : 0;
    }
    ~ArrayView()
    {
        if (m_array != nullptr)
            SafeArrayUnaccessData(m_array);
    }
    ArrayView(const ArrayView&) = delete;
    ArrayView& operator=(const ArrayView&) = delete;
    const float* Data() const { return m_data; }
    std::size_t Count() const { return m_count; }

private:
    SAFEARRAY* m_array = nullptr;
    float* m_data = nullptr;
    std::size_t m_count = 0;
};

} // namespace fernlace
