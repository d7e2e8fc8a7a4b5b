/*
 * Implements the in-memory objects and the exported creation functions built on them. Attribute
 * stores keep typed values by key and double as media types; samples hold references to buffers
 * along with an optional time and duration. The start count is shared by the whole process and is
 * raised and lowered by MFStartup and MFShutdown. Attribute stores and samples guard their state
 * with their own mutex, while a buffer only counts its locks atomically. Objects are handed out
 * with one reference that the caller must release.
 */
#include "objects.h"

#include <cstring>
#include <limits>
#include <new>

#include "com/runtime.h"

namespace mf {
namespace {

std::atomic<long> g_starts{0};

} // namespace

bool Started() { return g_starts.load() > 0; }

// ---- attributes ----
template <class T> HRESULT CAttributes::Get(REFGUID key, T* out)
{
    if (out == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    for (const auto& [k, v] : m_items)
        if (k == key) {
            if (const T* p = std::get_if<T>(&v)) {
                *out = *p;
                return S_OK;
            }
            return MF_E_INVALIDTYPE;
        }
    return MF_E_ATTRIBUTENOTFOUND;
}

STDMETHODIMP CAttributes::GetUINT32(REFGUID key, UINT32* value) { return Get(key, value); }
STDMETHODIMP CAttributes::GetUINT64(REFGUID key, UINT64* value) { return Get(key, value); }
STDMETHODIMP CAttributes::GetGUID(REFGUID key, GUID* value) { return Get(key, value); }

// Replaces the value of a key already present, even by one of another type, so each key occurs at
// most once.
HRESULT CAttributes::Set(REFGUID key, Value v)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto& [k, old] : m_items)
        if (k == key) {
            old = v;
            return S_OK;
        }
    try {
        m_items.emplace_back(key, v);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

// Stopping at the first match is enough because Set keeps keys unique. Deleting a missing key also
// succeeds.
STDMETHODIMP CAttributes::DeleteItem(REFGUID key)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_items.begin(); it != m_items.end(); ++it)
        if (it->first == key) {
            m_items.erase(it);
            break;
        }
    return S_OK;
}

STDMETHODIMP CAttributes::GetCount(UINT32* count)
{
    if (count == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *count = static_cast<UINT32>(m_items.size());
    return S_OK;
}

// A field stored under an unexpected type counts as missing, just like an absent one, because only
// success sets its flag.
AudioFields ReadAudioFields(IMFAttributes* t)
{
    AudioFields f;
    f.hasMajor = SUCCEEDED(t->GetGUID(MF_MT_MAJOR_TYPE, &f.major));
    f.hasSubtype = SUCCEEDED(t->GetGUID(MF_MT_SUBTYPE, &f.subtype));
    f.hasRate = SUCCEEDED(t->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &f.rate));
    f.hasChannels = SUCCEEDED(t->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &f.channels));
    f.hasBits = SUCCEEDED(t->GetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, &f.bits));
    f.hasAvgBytes = SUCCEEDED(t->GetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, &f.avgBytes));
    f.hasBlockAlign = SUCCEEDED(t->GetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, &f.blockAlign));
    return f;
}

// ---- memory buffer ----
HRESULT CMemoryBuffer::FinalConstruct()
{
    try {
        m_data.resize(m_max);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CMemoryBuffer::Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength)
{
    if (buffer == nullptr)
        return E_POINTER;
    // The count does not exclude other callers: several locks may be held at once, all on the same
    // bytes.
    ++m_locks;
    *buffer = m_data.data();
    if (maxLength != nullptr)
        *maxLength = m_max;
    if (currentLength != nullptr)
        *currentLength = m_length;
    return S_OK;
}

STDMETHODIMP CMemoryBuffer::Unlock()
{
    int n = m_locks.load();
    // A failed exchange reloads `n`, so the loop ends either with one lock released or with none
    // left. On success `n` keeps the old count: releasing the last lock stores 0 but leaves `n` at
    // 1, which gives S_OK.
    while (n > 0 && !m_locks.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0 ? S_OK : MF_E_INVALIDREQUEST;
}

STDMETHODIMP CMemoryBuffer::GetCurrentLength(DWORD* length)
{
    if (length == nullptr)
        return E_POINTER;
    *length = m_length;
    return S_OK;
}

STDMETHODIMP CMemoryBuffer::SetCurrentLength(DWORD length)
{
    // The length may be anything up to the capacity; the bytes themselves are not touched.
    if (length > m_max)
        return E_INVALIDARG;
    m_length = length;
    return S_OK;
}

STDMETHODIMP CMemoryBuffer::GetMaxLength(DWORD* length)
{
    if (length == nullptr)
        return E_POINTER;
    *length = m_max;
    return S_OK;
}

// ---- sample ----
STDMETHODIMP CSample::GetSampleTime(LONGLONG* time)
{
    if (time == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    // The flag tells a sample that was never timed from one whose time is 0.
    if (!m_hasTime)
        return MF_E_ATTRIBUTENOTFOUND;
    *time = m_time;
    return S_OK;
}

STDMETHODIMP CSample::SetSampleTime(LONGLONG time)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_time = time;
    m_hasTime = true;
    return S_OK;
}

STDMETHODIMP CSample::GetSampleDuration(LONGLONG* duration)
{
    if (duration == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_hasDuration)
        return MF_E_ATTRIBUTENOTFOUND;
    *duration = m_duration;
    return S_OK;
}

STDMETHODIMP CSample::SetSampleDuration(LONGLONG duration)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_duration = duration;
    m_hasDuration = true;
    return S_OK;
}

STDMETHODIMP CSample::GetBufferCount(DWORD* count)
{
    if (count == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    *count = static_cast<DWORD>(m_buffers.size());
    return S_OK;
}

// The caller receives its own reference to the buffer, or null when the index is out of range.
STDMETHODIMP CSample::GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer)
{
    if (buffer == nullptr)
        return E_POINTER;
    *buffer = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (index >= m_buffers.size())
        return E_INVALIDARG;
    *buffer = m_buffers[index];
    (*buffer)->AddRef();
    return S_OK;
}

// Returns one buffer with all the sample's bytes. A lone buffer is returned as it is, without
// copying, so the caller shares it with the sample. Otherwise the contents are joined in order:
// buffers of 300 and 200 bytes become one of 500.
STDMETHODIMP CSample::ConvertToContiguousBuffer(IMFMediaBuffer** buffer)
{
    if (buffer == nullptr)
        return E_POINTER;
    *buffer = nullptr;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_buffers.empty())
        return E_UNEXPECTED;
    if (m_buffers.size() == 1) {
        *buffer = m_buffers[0];
        (*buffer)->AddRef();
        return S_OK;
    }
    // Several buffers become one that replaces them.
    std::uint64_t total = 0;
    for (const auto& b : m_buffers) {
        DWORD n = 0;
        b->GetCurrentLength(&n);
        total += n;
    }
    // Summed in 64 bits so that a total too large for a DWORD is noticed rather than wrapped.
    if (total > std::numeric_limits<DWORD>::max())
        return E_OUTOFMEMORY;
    CComPtr<IMFMediaBuffer> joined(com::atl::NewObject<CMemoryBuffer>(static_cast<DWORD>(total)).p);
    if (!joined)
        return E_OUTOFMEMORY;
    BYTE* to = nullptr;
    joined->Lock(&to, nullptr, nullptr);
    for (const auto& b : m_buffers) {
        BYTE* from = nullptr;
        DWORD n = 0;
        if (SUCCEEDED(b->Lock(&from, nullptr, &n))) {
            std::memcpy(to, from, n);
            to += n;
            b->Unlock();
        }
    }
    joined->Unlock();
    joined->SetCurrentLength(static_cast<DWORD>(total));
    // The old buffers are dropped only after the copy, so the earlier failures leave the sample
    // unchanged. Clearing keeps the vector's capacity, so the push needs no allocation.
    m_buffers.clear();
    m_buffers.push_back(joined);
    *buffer = joined.Detach();
    return S_OK;
}

STDMETHODIMP CSample::AddBuffer(IMFMediaBuffer* buffer)
{
    if (buffer == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    try {
        // Takes a reference, not a copy, so later changes to the buffer show through the sample.
        m_buffers.emplace_back(buffer);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

STDMETHODIMP CSample::GetTotalLength(DWORD* length)
{
    if (length == nullptr)
        return E_POINTER;
    std::lock_guard<std::mutex> lock(m_lock);
    DWORD total = 0;
    for (const auto& b : m_buffers) {
        DWORD n = 0;
        b->GetCurrentLength(&n);
        total += n;
    }
    *length = total;
    return S_OK;
}

// Copies `bytes`, so the caller may reuse them after the call. `sample` must not be null, and it
// is written only on success.
HRESULT MakeSample(const BYTE* bytes, DWORD size, LONGLONG time, LONGLONG duration, IMFSample** sample)
{
    CComPtr<IMFMediaBuffer> buffer(com::atl::NewObject<CMemoryBuffer>(size).p);
    CComPtr<IMFSample> s(com::atl::NewObject<CSample>().p);
    if (!buffer || !s)
        return E_OUTOFMEMORY;
    BYTE* to = nullptr;
    buffer->Lock(&to, nullptr, nullptr);
    // An empty sample may come with a null `bytes`, which memcpy must not be given.
    if (size > 0)
        std::memcpy(to, bytes, size);
    buffer->Unlock();
    buffer->SetCurrentLength(size);
    s->AddBuffer(buffer);
    s->SetSampleTime(time);
    s->SetSampleDuration(duration);
    *sample = s.Detach();
    return S_OK;
}

} // namespace mf

using namespace mf;

STDAPI MFStartup(ULONG version, DWORD)
{
    if (version != MF_VERSION)
        return MF_E_BAD_STARTUP_VERSION;
    ++g_starts;
    return S_OK;
}

STDAPI MFShutdown()
{
    // Stops at zero, so a surplus shutdown succeeds without cancelling a later start-up.
    long n = g_starts.load();
    while (n > 0 && !g_starts.compare_exchange_weak(n, n - 1)) {
    }
    return S_OK;
}

STDAPI MFCreateAttributes(IMFAttributes** attributes, UINT32)
{
    if (attributes == nullptr)
        return E_POINTER;
    // The same class serves plain attribute stores and media types; the size hint is ignored
    // because the store grows as needed.
    CComPtr<IMFMediaType> t(com::atl::NewObject<CAttributes>().p);
    if (!t)
        return E_OUTOFMEMORY;
    *attributes = t.Detach();
    return S_OK;
}

STDAPI MFCreateMediaType(IMFMediaType** mediaType)
{
    if (mediaType == nullptr)
        return E_POINTER;
    CComPtr<IMFMediaType> t(com::atl::NewObject<CAttributes>().p);
    if (!t)
        return E_OUTOFMEMORY;
    *mediaType = t.Detach();
    return S_OK;
}

// Builds the wave format for PCM or float audio from a media type. Rate, channels and bits are
// required; block alignment and byte rate are worked out when the type lacks them. The result
// comes from CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
STDAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* mediaType, WAVEFORMATEX** format, UINT32* size, UINT32)
{
    if (mediaType == nullptr || format == nullptr)
        return E_POINTER;
    *format = nullptr;
    const AudioFields f = ReadAudioFields(mediaType);
    if (!f.hasMajor || f.major != MFMediaType_Audio)
        return MF_E_INVALIDMEDIATYPE;
    if (!f.hasSubtype || (f.subtype != MFAudioFormat_PCM && f.subtype != MFAudioFormat_Float))
        return MF_E_INVALIDMEDIATYPE;
    if (!f.hasRate || !f.hasChannels || !f.hasBits)
        return MF_E_ATTRIBUTENOTFOUND;
    // Both values go into 16-bit fields, and zero would describe no audio at all.
    if (f.channels == 0 || f.channels > 0xFFFF || f.bits == 0 || f.bits > 0xFFFF)
        return MF_E_INVALIDMEDIATYPE;
    auto* w = static_cast<WAVEFORMATEX*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (w == nullptr)
        return E_OUTOFMEMORY;
    w->wFormatTag = f.subtype == MFAudioFormat_PCM ? WAVE_FORMAT_PCM : WAVE_FORMAT_IEEE_FLOAT;
    w->nChannels = static_cast<WORD>(f.channels);
    w->nSamplesPerSec = f.rate;
    w->wBitsPerSample = static_cast<WORD>(f.bits);
    // Bits are rounded up to whole bytes: 24 bits give 31 / 8 = 3, and 12 bits give 19 / 8 = 2.
    // Stereo at 16 bits thus aligns to 4 bytes, and at 44100 Hz the next step yields 176400 bytes
    // a second.
    const std::uint64_t align = f.hasBlockAlign ? f.blockAlign : std::uint64_t{f.channels} * ((f.bits + 7) / 8);
    w->nBlockAlign = static_cast<WORD>(align);
    w->nAvgBytesPerSec = f.hasAvgBytes ? f.avgBytes : static_cast<DWORD>(align * f.rate);
    // No extra format bytes follow the structure.
    w->cbSize = 0;
    *format = w;
    if (size != nullptr)
        *size = sizeof(WAVEFORMATEX);
    return S_OK;
}

STDAPI MFCreateSample(IMFSample** sample)
{
    if (sample == nullptr)
        return E_POINTER;
    CComPtr<IMFSample> s(com::atl::NewObject<CSample>().p);
    if (!s)
        return E_OUTOFMEMORY;
    *sample = s.Detach();
    return S_OK;
}

STDAPI MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer)
{
    if (buffer == nullptr)
        return E_POINTER;
    CComPtr<IMFMediaBuffer> b(com::atl::NewObject<CMemoryBuffer>(maxLength).p);
    if (!b)
        return E_OUTOFMEMORY;
    *buffer = b.Detach();
    return S_OK;
}

STDAPI PropVariantToInt64(REFPROPVARIANT value, LONGLONG* result)
{
    if (result == nullptr)
        return E_POINTER;
    *result = 0;
    switch (value.vt) {
    case VT_I8: *result = value.hVal; return S_OK;
    case VT_UI8:
        // Values above the signed maximum are refused, as the cast would turn them negative.
        if (value.uhVal > static_cast<ULONGLONG>(std::numeric_limits<LONGLONG>::max()))
            return E_INVALIDARG;
        *result = static_cast<LONGLONG>(value.uhVal);
        return S_OK;
    case VT_I4: *result = value.lVal; return S_OK;
    // Widened as unsigned, so 0xFFFFFFFF becomes 4294967295 and not -1.
    case VT_UI4: *result = value.ulVal; return S_OK;
    default: return E_INVALIDARG;
    }
}
