// The library's own objects behind the public shapes: attribute stores and media types,
// memory buffers and samples, and the start-up count the reader and writer check.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "com/atl/object.h"
#include "mf/mfapi.h"
#include "win/strings.h"

namespace mf {

// Whether MFStartup has been called more often than MFShutdown.
bool Started();

// A reader or writer of type T opened on the file `url` names, handed out as *out; the checks
// and answers both creation calls share.
template <class T, class Itf> HRESULT OpenByUrl(LPCWSTR url, Itf** out)
{
    if (!Started())
        return MF_E_PLATFORM_NOT_INITIALIZED;
    // FFmpeg's remarks on what it skips or pads are not failures of ours.
    av_log_set_level(AV_LOG_FATAL);
    CComPtr<T> object = com::atl::NewObject<T>();
    if (!object)
        return E_OUTOFMEMORY;
    std::string path;
    try {
        path = win::Utf16ToUtf8(url);
    } catch (...) {
        return E_INVALIDARG;
    }
    const HRESULT hr = object->Open(path);
    if (FAILED(hr))
        return hr;
    *out = object.Detach();
    return S_OK;
}

class CAttributes : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IMFMediaType {
public:
    BEGIN_COM_MAP(CAttributes)
    COM_INTERFACE_ENTRY(IMFMediaType)
    COM_INTERFACE_ENTRY(IMFAttributes)
    END_COM_MAP()

    STDMETHODIMP GetUINT32(REFGUID key, UINT32* value) override;
    STDMETHODIMP GetUINT64(REFGUID key, UINT64* value) override;
    STDMETHODIMP GetGUID(REFGUID key, GUID* value) override;
    STDMETHODIMP SetUINT32(REFGUID key, UINT32 value) override { return Set(key, Value(value)); }
    STDMETHODIMP SetUINT64(REFGUID key, UINT64 value) override { return Set(key, Value(value)); }
    STDMETHODIMP SetGUID(REFGUID key, REFGUID value) override { return Set(key, Value(value)); }
    STDMETHODIMP DeleteItem(REFGUID key) override;
    STDMETHODIMP GetCount(UINT32* count) override;
    STDMETHODIMP GetMajorType(GUID* majorType) override { return GetGUID(MF_MT_MAJOR_TYPE, majorType); }

private:
    using Value = std::variant<UINT32, UINT64, GUID>;
    HRESULT Set(REFGUID key, Value v);
    template <class T> HRESULT Get(REFGUID key, T* out);

    std::mutex m_lock;
    std::vector<std::pair<GUID, Value>> m_items;
};

class CMemoryBuffer : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IMFMediaBuffer {
public:
    explicit CMemoryBuffer(DWORD maxLength) : m_max(maxLength) {}
    BEGIN_COM_MAP(CMemoryBuffer)
    COM_INTERFACE_ENTRY(IMFMediaBuffer)
    END_COM_MAP()
    HRESULT FinalConstruct();

    STDMETHODIMP Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) override;
    STDMETHODIMP Unlock() override;
    STDMETHODIMP GetCurrentLength(DWORD* length) override;
    STDMETHODIMP SetCurrentLength(DWORD length) override;
    STDMETHODIMP GetMaxLength(DWORD* length) override;

private:
    DWORD m_max;
    DWORD m_length = 0;
    std::atomic<int> m_locks{0};
    std::vector<BYTE> m_data;
};

class CSample : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IMFSample {
public:
    BEGIN_COM_MAP(CSample)
    COM_INTERFACE_ENTRY(IMFSample)
    END_COM_MAP()

    STDMETHODIMP GetSampleTime(LONGLONG* time) override;
    STDMETHODIMP SetSampleTime(LONGLONG time) override;
    STDMETHODIMP GetSampleDuration(LONGLONG* duration) override;
    STDMETHODIMP SetSampleDuration(LONGLONG duration) override;
    STDMETHODIMP GetBufferCount(DWORD* count) override;
    STDMETHODIMP GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) override;
    STDMETHODIMP ConvertToContiguousBuffer(IMFMediaBuffer** buffer) override;
    STDMETHODIMP AddBuffer(IMFMediaBuffer* buffer) override;
    STDMETHODIMP GetTotalLength(DWORD* length) override;

private:
    std::mutex m_lock;
    std::vector<CComPtr<IMFMediaBuffer>> m_buffers;
    LONGLONG m_time = 0, m_duration = 0;
    bool m_hasTime = false, m_hasDuration = false;
};

// A sample of one new buffer holding `bytes`.
HRESULT MakeSample(const BYTE* bytes, DWORD size, LONGLONG time, LONGLONG duration, IMFSample** sample);

// The audio fields of a type; false for a field the type lacks.
struct AudioFields {
    GUID major{}, subtype{};
    UINT32 rate = 0, channels = 0, bits = 0, avgBytes = 0, blockAlign = 0;
    bool hasMajor = false, hasSubtype = false, hasRate = false, hasChannels = false, hasBits = false,
         hasAvgBytes = false, hasBlockAlign = false;
};
AudioFields ReadAudioFields(IMFAttributes* type);

} // namespace mf
