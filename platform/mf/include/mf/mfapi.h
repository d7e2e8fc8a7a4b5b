// The Media Foundation shapes the engine's MPEG-4 import and AAC export call: start-up, media
// types as attribute stores, samples over memory buffers, a synchronous source reader and a
// sink writer. The library behind them (mf.so, loaded as "mf.dll") decodes and encodes with
// FFmpeg's libavformat, libavcodec and libswresample.
//
// Source reader: the first audio stream of a file, decoded to interleaved integer PCM at the
// source's rate and channel count (16 bits for lossy and float codecs, the source's depth for
// integer PCM and ALAC), one sample per decoded frame. Sink writer: AAC-LC into the container
// the file's extension names (.m4a, .mp4, .aac as ADTS), from 16-bit PCM resampled to the
// output type's rate; timing comes from the samples written, not from their stated times.
//
// Thread: each object serves one thread at a time (the reader and writer are made on one
// thread and used on another, never on two at once); MFStartup and MFShutdown on any thread.
#pragma once

#include "com/automation.h"
#include "com/unknown.h"
#include "win/mmreg.h"
#include "win/types.h"

#include <cstdint>

using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;

// ---- results ----
inline constexpr HRESULT MF_E_PLATFORM_NOT_INITIALIZED = static_cast<HRESULT>(0xC00D36B0);
inline constexpr HRESULT MF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D36B1);
inline constexpr HRESULT MF_E_INVALIDREQUEST = static_cast<HRESULT>(0xC00D36B2);
inline constexpr HRESULT MF_E_INVALIDSTREAMNUMBER = static_cast<HRESULT>(0xC00D36B3);
inline constexpr HRESULT MF_E_INVALIDMEDIATYPE = static_cast<HRESULT>(0xC00D36B4);
inline constexpr HRESULT MF_E_NOTACCEPTING = static_cast<HRESULT>(0xC00D36B5);
inline constexpr HRESULT MF_E_INVALIDTYPE = static_cast<HRESULT>(0xC00D36BD);
inline constexpr HRESULT MF_E_UNSUPPORTED_BYTESTREAM_TYPE = static_cast<HRESULT>(0xC00D36C4);
inline constexpr HRESULT MF_E_BAD_STARTUP_VERSION = static_cast<HRESULT>(0xC00D36E3);
inline constexpr HRESULT MF_E_ATTRIBUTENOTFOUND = static_cast<HRESULT>(0xC00D36E6);
inline constexpr HRESULT MF_E_INVALID_FILE_FORMAT = static_cast<HRESULT>(0xC00D3E8C);

// ---- start-up ----
inline constexpr ULONG MF_SDK_VERSION = 0x0002;
inline constexpr ULONG MF_API_VERSION = 0x0070;
inline constexpr ULONG MF_VERSION = (MF_SDK_VERSION << 16) | MF_API_VERSION;
inline constexpr DWORD MFSTARTUP_NOSOCKET = 0x1;
inline constexpr DWORD MFSTARTUP_LITE = MFSTARTUP_NOSOCKET;
inline constexpr DWORD MFSTARTUP_FULL = 0;

// ---- attribute keys and values ----
inline constexpr GUID MF_MT_MAJOR_TYPE = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
inline constexpr GUID MF_MT_SUBTYPE = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
inline constexpr GUID MF_MT_AUDIO_NUM_CHANNELS = {
    0x37e48bf5, 0x645e, 0x4c5b, {0x89, 0xde, 0xad, 0xa9, 0xe2, 0x9b, 0x69, 0x6a}};
inline constexpr GUID MF_MT_AUDIO_SAMPLES_PER_SECOND = {
    0x5faeeae7, 0x0290, 0x4c31, {0x9e, 0x8a, 0xc5, 0x34, 0xf6, 0x8d, 0x9d, 0xba}};
inline constexpr GUID MF_MT_AUDIO_AVG_BYTES_PER_SECOND = {
    0x1aab75c8, 0xcfef, 0x451c, {0xab, 0x95, 0xac, 0x03, 0x4b, 0x8e, 0x17, 0x31}};
inline constexpr GUID MF_MT_AUDIO_BLOCK_ALIGNMENT = {
    0x322de230, 0x9eeb, 0x43bd, {0xab, 0x7a, 0xff, 0x41, 0x22, 0x51, 0x54, 0x1d}};
inline constexpr GUID MF_MT_AUDIO_BITS_PER_SAMPLE = {
    0xf2deb57f, 0x40fa, 0x4764, {0xaa, 0x33, 0xed, 0x4f, 0x2d, 0x1f, 0xf6, 0x69}};
// The presentation's duration in 100 ns units (VT_UI8).
inline constexpr GUID MF_PD_DURATION = {0x6c990d33, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};

inline constexpr GUID MFMediaType_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFAudioFormat_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFAudioFormat_Float = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MFAudioFormat_AAC = {0x00001610, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// ---- property values (the one form these calls exchange: 64-bit integers) ----
struct PROPVARIANT {
    VARTYPE vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LONGLONG hVal;
        ULONGLONG uhVal;
        LONG lVal;
        ULONG ulVal;
    };
};
using REFPROPVARIANT = const PROPVARIANT&;
inline void PropVariantInit(PROPVARIANT* p)
{
    if (p != nullptr)
        *p = PROPVARIANT{};
}
// Values of these calls hold no references, so clearing only empties the value.
inline HRESULT PropVariantClear(PROPVARIANT* p)
{
    if (p == nullptr)
        return E_POINTER;
    *p = PROPVARIANT{};
    return S_OK;
}

// ---- interfaces ----
inline constexpr IID IID_IMFAttributes = {0x2cd2d921, 0xc447, 0x44a7, {0xa1, 0x3c, 0x4a, 0xda, 0xbf, 0xc2, 0x47, 0xe3}};
inline constexpr IID IID_IMFMediaType = {0x44ae0fa8, 0xea31, 0x4109, {0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5, 0x55}};
inline constexpr IID IID_IMFMediaBuffer = {0x045fa593, 0x8799, 0x42b8, {0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45, 0x35, 0x07}};
inline constexpr IID IID_IMFSample = {0xc40a00f2, 0xb93a, 0x4d80, {0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58, 0xe4}};
inline constexpr IID IID_IMFSourceReader = {0x70ae66f2, 0xc809, 0x4e4f, {0x89, 0x15, 0xbd, 0xcb, 0x40, 0x6b, 0x79, 0x93}};
inline constexpr IID IID_IMFSinkWriter = {0x3137f1cd, 0xfe5e, 0x4805, {0xa5, 0xd8, 0xfb, 0x47, 0x74, 0x48, 0xcb, 0x3d}};

// A store of typed values by GUID: the 32-bit, 64-bit and GUID kinds. A value asked for
// under another kind than it was stored as is MF_E_INVALIDTYPE; a missing one
// MF_E_ATTRIBUTENOTFOUND.
struct IMFAttributes : public IUnknown {
    STDMETHOD(GetUINT32)(REFGUID key, UINT32* value) PURE;
    STDMETHOD(GetUINT64)(REFGUID key, UINT64* value) PURE;
    STDMETHOD(GetGUID)(REFGUID key, GUID* value) PURE;
    STDMETHOD(SetUINT32)(REFGUID key, UINT32 value) PURE;
    STDMETHOD(SetUINT64)(REFGUID key, UINT64 value) PURE;
    STDMETHOD(SetGUID)(REFGUID key, REFGUID value) PURE;
    STDMETHOD(DeleteItem)(REFGUID key) PURE;
    STDMETHOD(GetCount)(UINT32* count) PURE;

protected:
    ~IMFAttributes() = default;
};
HARMOLITH_DECLARE_IID(IMFAttributes, IID_IMFAttributes)

struct IMFMediaType : public IMFAttributes {
    STDMETHOD(GetMajorType)(GUID* majorType) PURE;

protected:
    ~IMFMediaType() = default;
};
HARMOLITH_DECLARE_IID(IMFMediaType, IID_IMFMediaType)

struct IMFMediaBuffer : public IUnknown {
    STDMETHOD(Lock)(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) PURE;
    STDMETHOD(Unlock)() PURE;
    STDMETHOD(GetCurrentLength)(DWORD* length) PURE;
    STDMETHOD(SetCurrentLength)(DWORD length) PURE;
    STDMETHOD(GetMaxLength)(DWORD* length) PURE;

protected:
    ~IMFMediaBuffer() = default;
};
HARMOLITH_DECLARE_IID(IMFMediaBuffer, IID_IMFMediaBuffer)

struct IMFSample : public IUnknown {
    STDMETHOD(GetSampleTime)(LONGLONG* time) PURE;
    STDMETHOD(SetSampleTime)(LONGLONG time) PURE;
    STDMETHOD(GetSampleDuration)(LONGLONG* duration) PURE;
    STDMETHOD(SetSampleDuration)(LONGLONG duration) PURE;
    STDMETHOD(GetBufferCount)(DWORD* count) PURE;
    STDMETHOD(GetBufferByIndex)(DWORD index, IMFMediaBuffer** buffer) PURE;
    STDMETHOD(ConvertToContiguousBuffer)(IMFMediaBuffer** buffer) PURE;
    STDMETHOD(AddBuffer)(IMFMediaBuffer* buffer) PURE;
    STDMETHOD(GetTotalLength)(DWORD* length) PURE;

protected:
    ~IMFSample() = default;
};
HARMOLITH_DECLARE_IID(IMFSample, IID_IMFSample)

inline constexpr DWORD MF_SOURCE_READER_INVALID_STREAM_INDEX = 0xFFFFFFFF;
inline constexpr DWORD MF_SOURCE_READER_ALL_STREAMS = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_ANY_STREAM = 0xFFFFFFFE;
inline constexpr DWORD MF_SOURCE_READER_FIRST_AUDIO_STREAM = 0xFFFFFFFD;
inline constexpr DWORD MF_SOURCE_READER_FIRST_VIDEO_STREAM = 0xFFFFFFFC;
inline constexpr DWORD MF_SOURCE_READER_MEDIASOURCE = 0xFFFFFFFF;

inline constexpr DWORD MF_SOURCE_READERF_ERROR = 0x00000001;
inline constexpr DWORD MF_SOURCE_READERF_ENDOFSTREAM = 0x00000002;
inline constexpr DWORD MF_SOURCE_READERF_NEWSTREAM = 0x00000004;
inline constexpr DWORD MF_SOURCE_READERF_NATIVEMEDIATYPECHANGED = 0x00000010;
inline constexpr DWORD MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED = 0x00000020;
inline constexpr DWORD MF_SOURCE_READERF_STREAMTICK = 0x00000100;

// The first audio stream of a file, decoded. Only that stream (by its index or as
// MF_SOURCE_READER_FIRST_AUDIO_STREAM) can be read; other streams answer
// MF_E_INVALIDSTREAMNUMBER. Once decoding has failed, every ReadSample answers the failure
// with MF_SOURCE_READERF_ERROR; a change of rate or channel count in the stream ends it with
// MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED (no sample) and the new type as current.
struct IMFSourceReader : public IUnknown {
    STDMETHOD(GetStreamSelection)(DWORD streamIndex, BOOL* selected) PURE;
    STDMETHOD(SetStreamSelection)(DWORD streamIndex, BOOL selected) PURE;
    STDMETHOD(GetCurrentMediaType)(DWORD streamIndex, IMFMediaType** mediaType) PURE;
    // Only PCM output: each of rate, channels and bits the type gives must be the source's.
    STDMETHOD(SetCurrentMediaType)(DWORD streamIndex, DWORD* reserved, IMFMediaType* mediaType) PURE;
    STDMETHOD(ReadSample)(DWORD streamIndex, DWORD controlFlags, DWORD* actualStreamIndex, DWORD* streamFlags,
                          LONGLONG* timestamp, IMFSample** sample) PURE;
    STDMETHOD(GetPresentationAttribute)(DWORD streamIndex, REFGUID key, PROPVARIANT* value) PURE;

protected:
    ~IMFSourceReader() = default;
};
HARMOLITH_DECLARE_IID(IMFSourceReader, IID_IMFSourceReader)

// One AAC stream: AddStream with the output type (AAC, 44100 or 48000 Hz, 1, 2 or 6
// channels, the bit rate as average bytes per second), SetInputMediaType with 16-bit PCM of
// the same channel count at any rate, BeginWriting, WriteSample, Finalize. The file is
// opened when the writer is made (a path that is no regular file is refused) and is
// complete only after a Finalize that succeeded.
struct IMFSinkWriter : public IUnknown {
    STDMETHOD(AddStream)(IMFMediaType* targetType, DWORD* streamIndex) PURE;
    STDMETHOD(SetInputMediaType)(DWORD streamIndex, IMFMediaType* inputType, IMFAttributes* encodingParameters) PURE;
    STDMETHOD(BeginWriting)() PURE;
    STDMETHOD(WriteSample)(DWORD streamIndex, IMFSample* sample) PURE;
    STDMETHOD(Finalize)() PURE;

protected:
    ~IMFSinkWriter() = default;
};
HARMOLITH_DECLARE_IID(IMFSinkWriter, IID_IMFSinkWriter)

struct IMFByteStream;

// ---- functions of the library ----
STDAPI MFStartup(ULONG version, DWORD flags);
STDAPI MFShutdown();
STDAPI MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
STDAPI MFCreateMediaType(IMFMediaType** mediaType);
// The PCM or float type as a wave format record allocated with CoTaskMemAlloc.
STDAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* mediaType, WAVEFORMATEX** format, UINT32* size,
                                           UINT32 flags);
STDAPI MFCreateSample(IMFSample** sample);
STDAPI MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
STDAPI MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader);
STDAPI MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                 IMFSinkWriter** writer);
STDAPI PropVariantToInt64(REFPROPVARIANT value, LONGLONG* result);
