// The media-graph layer: media types, sample and allocator interfaces, pins, filters, the
// filter graph, the filter mapper and the device enumerator, with the identifiers and
// status values that the graph's users compare against.
#pragma once

#include "com/com.h"
#include "win/mmreg.h"

using REFERENCE_TIME = LONGLONG;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using OAFilterState = LONG;
using HSEMAPHORE = LONG_PTR;
using HEVENT = DWORD_PTR;

// ---- status values ----
#define VFW_S_NO_MORE_ITEMS _HRESULT_TYPEDEF_(0x00040103L)
// The top bit of an HRESULT marks failure. In 0x0004022D it is clear, so SUCCEEDED holds and only
// an exact comparison shows that the filter joined the graph under a changed name.
#define VFW_S_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x0004022DL)
// GetState gives this when its timeout ends while the change of state is still under way. It is a
// success code, so a caller that tests only SUCCEEDED would take the transition as finished.
#define VFW_S_STATE_INTERMEDIATE _HRESULT_TYPEDEF_(0x00040237L)
// Failures have the top bit set: 0x80040200 has facility (hr >> 16) & 0x1FFF = 4, the
// interface-specific range. Such codes have a meaning only together with the interface that
// returned them.
#define VFW_E_INVALIDMEDIATYPE _HRESULT_TYPEDEF_(0x80040200L)
#define VFW_E_ALREADY_CONNECTED _HRESULT_TYPEDEF_(0x80040204L)
#define VFW_E_NO_ACCEPTABLE_TYPES _HRESULT_TYPEDEF_(0x80040207L)
#define VFW_E_INVALID_DIRECTION _HRESULT_TYPEDEF_(0x80040208L)
#define VFW_E_NOT_CONNECTED _HRESULT_TYPEDEF_(0x80040209L)
#define VFW_E_NO_ALLOCATOR _HRESULT_TYPEDEF_(0x8004020AL)
#define VFW_E_RUNTIME_ERROR _HRESULT_TYPEDEF_(0x8004020BL)
// A success code among failures: the start time of the sample is valid, but no stop time was set.
// Callers of IMediaSample::GetTime must not treat the returned end as a real duration.
#define VFW_S_NO_STOP_TIME _HRESULT_TYPEDEF_(0x00040270L)
#define VFW_E_BUFFER_OVERFLOW _HRESULT_TYPEDEF_(0x8004020DL)
#define VFW_E_SAMPLE_TIME_NOT_SET _HRESULT_TYPEDEF_(0x80040249L)
#define VFW_E_MEDIA_TIME_NOT_SET _HRESULT_TYPEDEF_(0x80040251L)
#define VFW_E_BADALIGN _HRESULT_TYPEDEF_(0x8004020EL)
// This and the next three codes reflect the allocator's order of calls: SetProperties while
// decommitted and with no buffer outstanding, then Commit, then GetBuffer. Committing before the
// sizes are set gives VFW_E_SIZENOTSET.
#define VFW_E_ALREADY_COMMITTED _HRESULT_TYPEDEF_(0x8004020FL)
#define VFW_E_BUFFERS_OUTSTANDING _HRESULT_TYPEDEF_(0x80040210L)
#define VFW_E_NOT_COMMITTED _HRESULT_TYPEDEF_(0x80040211L)
#define VFW_E_SIZENOTSET _HRESULT_TYPEDEF_(0x80040212L)
#define VFW_E_NOT_FOUND _HRESULT_TYPEDEF_(0x80040216L)
#define VFW_E_CANNOT_CONNECT _HRESULT_TYPEDEF_(0x80040217L)
#define VFW_E_CANNOT_RENDER _HRESULT_TYPEDEF_(0x80040218L)
#define VFW_E_NOT_STOPPED _HRESULT_TYPEDEF_(0x80040224L)
#define VFW_E_WRONG_STATE _HRESULT_TYPEDEF_(0x80040227L)
#define VFW_E_TYPE_NOT_ACCEPTED _HRESULT_TYPEDEF_(0x8004022AL)
#define VFW_E_TIMEOUT _HRESULT_TYPEDEF_(0x8004022EL)
#define VFW_E_UNKNOWN_FILE_TYPE _HRESULT_TYPEDEF_(0x80040240L)
#define VFW_E_CANNOT_LOAD_SOURCE_FILTER _HRESULT_TYPEDEF_(0x80040241L)
#define VFW_E_DUPLICATE_NAME _HRESULT_TYPEDEF_(0x8004024DL)
#define VFW_E_NOT_IN_GRAPH _HRESULT_TYPEDEF_(0x8004025FL)
#define VFW_E_UNSUPPORTED_STREAM _HRESULT_TYPEDEF_(0x80040265L)

// ---- events ----
#define EC_COMPLETE 0x01
// WaitForCompletion can end with this code or EC_ERRORABORT as well as EC_COMPLETE, so a finished
// wait does not by itself mean that the stream played to its end.
#define EC_USERABORT 0x02
#define EC_ERRORABORT 0x03
// A stream met damage it skipped and goes on; param 1 is the first failure.
#define EC_STREAM_ERROR_STILLPLAYING 0x07

// ---- merits ----
#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
// Merits compare as plain numbers, higher first. Automatic connection considers filters above this
// value, so one registered at exactly 0x200000 takes part only when it is added explicitly.
#define MERIT_DO_NOT_USE 0x200000
// Both compressor merits lie below MERIT_DO_NOT_USE, which keeps encoders out of automatic
// connection. Hardware ranks 0x50 above software, so it sorts first when a category is listed.
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

// Bits for the dwFlags argument of IMemAllocator::GetBuffer. They can be combined: both together
// give 3.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Values for dwStreamId in AM_SAMPLE2_PROPERTIES: ordinary media data is stream 0, and the high
// bit marks control data.
#define AM_STREAM_MEDIA 0
#define AM_STREAM_CONTROL 0x80000000

// Counts WCHARs including the terminating zero, so a name in FILTER_INFO holds at most 127 units.
// Longer names must be cut before they are copied in.
#define MAX_FILTER_NAME 128
#define MAX_PIN_NAME 128
// 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the terminating zero makes 39. A
// buffer of 38 is too short for StringFromGUID2.
#define CHARS_IN_GUID 39

// ---- identifiers ----
inline constexpr GUID MEDIATYPE_Audio = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Video = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIATYPE_Stream = {0xE436EB83, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
// An alias of GUID_NULL and not a distinct identifier, so comparing a subtype with either name
// gives the same answer.
inline constexpr GUID MEDIASUBTYPE_NULL = GUID_NULL;
// The wave format tag sits in the first field, here 1 for PCM; tag 3 gives the float subtype
// below. Code can therefore build a subtype from a tag by replacing that field alone.
inline constexpr GUID MEDIASUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID MEDIASUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
// Tells that pbFormat points to a WAVEFORMATEX, possibly followed by cbSize extra bytes. Check
// this identifier and that cbFormat covers the structure before casting the pointer.
inline constexpr GUID FORMAT_WaveFormatEx = {
    0x05589F81, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr GUID FORMAT_None = {0x0F6417D6, 0xC318, 0x11D0, {0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// Positions in this format count units of 100 ns, as REFERENCE_TIME does: one second is
// 10,000,000.
inline constexpr GUID TIME_FORMAT_MEDIA_TIME = {
    0x7B785574, 0x8C82, 0x11CF, {0xBC, 0x0C, 0x00, 0xAA, 0x00, 0xAC, 0x74, 0xF6}};

// One graph object answers for several interfaces: after creating it, callers query it for
// IGraphBuilder, IMediaControl, IMediaEventEx and IMediaSeeking, which all act on the same set of
// filters.
inline constexpr CLSID CLSID_FilterGraph = {
    0xE436EBB3, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr CLSID CLSID_FilterMapper2 = {
    0xCDA42200, 0xBD88, 0x11D0, {0xBD, 0x4E, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_SystemDeviceEnum = {
    0x62BE5D10, 0x60EB, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_MemoryAllocator = {
    0x1E651CC0, 0xB199, 0x11D0, {0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3, 0x2C, 0x45}};
inline constexpr CLSID CLSID_AudioRender = {
    0xE30629D1, 0x27E5, 0x11CE, {0x87, 0x5D, 0x00, 0x60, 0x8C, 0xB7, 0x80, 0x66}};
// The general filter category. RegisterFilter falls back to it when its category pointer is null.
inline constexpr CLSID CLSID_LegacyAmFilterCategory = {
    0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr CLSID CLSID_AudioCompressorCategory = {
    0x33D9A761, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
// A category whose entries are themselves categories, so enumerating it lists the groups and not
// the filters in them.
inline constexpr CLSID CLSID_ActiveMovieCategories = {
    0xDA4E3DA0, 0xD07D, 0x11D0, {0xBD, 0x50, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};

// ---- plain types ----
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    // lSampleSize has a meaning only when this is TRUE; with variable-sized samples the length
    // comes from each sample.
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    // Plain assignment of the structure copies this pointer and pUnk without duplicating the block
    // or adding a reference. Freeing both copies would then release the same memory twice, so
    // duplicates are made with CopyMediaType or CreateMediaType.
    BYTE* pbFormat;
};

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A graph passes through State_Paused on its way between stopped and running. Pausing lets data
// reach the renderers before the clock starts to matter.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// PIN_INFO and FILTER_INFO hold pointers to these types before their definitions appear. IBindCtx
// and IErrorLog stay incomplete in this header, which is enough because the signatures only use
// pointers to them.
struct IBaseFilter;
struct IPin;
struct IFilterGraph;
struct IReferenceClock;
struct IMemAllocator;
struct IBindCtx;
struct IErrorLog;
struct IEnumMoniker;

struct PIN_INFO {
    // QueryPinInfo returns this with a reference added. The caller releases it when it is not
    // null, even if only the name or the direction was wanted; otherwise the filter leaks.
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    // Null while the filter is in no graph. Otherwise QueryFilterInfo has added a reference that
    // the caller must release.
    IFilterGraph* pGraph;
};
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    // Payload bytes of one buffer, without the prefix. Four buffers of 8192 give 32768 payload
    // bytes; cbPrefix comes on top for each buffer.
    LONG cbBuffer;
    // Alignment of the buffer start in bytes; 1 asks for no particular alignment.
    LONG cbAlign;
    LONG cbPrefix;
};
struct AM_SAMPLE2_PROPERTIES {
    // Size of the structure in bytes. IMediaSample2 passes a byte count with its pointer, so a
    // caller may transfer only the leading fields; the order of the fields is therefore part of
    // the contract.
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    // Valid bytes in the buffer, as opposed to cbBuffer, its capacity; it must not exceed
    // cbBuffer.
    LONG lActual;
    // tStart and tStop count only when dwSampleFlags marks them as valid; otherwise their contents
    // must not be used for timing.
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    // Set when the sample announces a change of format, otherwise null. It points at the sample's
    // own type, so the reader copies what it wants to keep.
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};

// Registration data of a filter for the mapper.
struct REGPINTYPES {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};
struct REGFILTERPINS {
    LPWSTR strName;
    BOOL bRendered;
    BOOL bOutput;
    // bZero says that the filter may have no instance of this pin, bMany that it may have more
    // than one. REG_PINFLAG_B_ZERO and REG_PINFLAG_B_MANY carry the same facts in the newer
    // record.
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};
struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};
// One bit each, combined in REGFILTERPINS2::dwFlags in place of the four BOOL fields of
// REGFILTERPINS. An output pin that may have many instances is 0x4 | 0x8 = 0xC.
#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8
struct REGFILTERPINS2 {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
};
struct REGFILTER2 {
    DWORD dwVersion;
    DWORD dwMerit;
    // dwVersion selects the active member: 1 means cPins with rgPins, 2 means cPins2 with rgPins2.
    // The two arrays have elements of different size and layout, so a wrong version makes the
    // reader walk the array with the wrong stride.
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
};

// ---- interface identifiers ----
inline constexpr IID IID_IPin = {0x56A86891, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumPins = {0x56A86892, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumFilters = {0x56A86893, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IBaseFilter = {0x56A86895, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IReferenceClock = {
    0x56A86897, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaFilter = {0x56A86899, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaSample = {0x56A8689A, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemAllocator = {0x56A8689C, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMemInputPin = {0x56A8689D, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFilterGraph = {0x56A8689F, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventSink = {
    0x56A868A2, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IFileSourceFilter = {
    0x56A868A6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IGraphBuilder = {0x56A868A9, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaControl = {0x56A868B1, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEvent = {0x56A868B6, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IMediaEventEx = {0x56A868C0, 0x0AD4, 0x11CE, {0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
inline constexpr IID IID_IEnumMediaTypes = {
    0x89C31040, 0x846B, 0x11CE, {0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
inline constexpr IID IID_IMediaSeeking = {0x36B73880, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IMediaSample2 = {0x36B73884, 0xC2C8, 0x11CF, {0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60}};
inline constexpr IID IID_IFilterMapper2 = {
    0xB79BB0B0, 0x33C1, 0x11D1, {0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75}};
inline constexpr IID IID_ICreateDevEnum = {
    0x29840822, 0x5B84, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
inline constexpr IID IID_IPropertyBag = {0x55272A00, 0x42CB, 0x11CE, {0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8, 0x51}};
inline constexpr IID IID_IMoniker = {0x0000000F, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IEnumMoniker = {0x00000102, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// ---- interfaces ----
struct IEnumMediaTypes : public IUnknown {
    // The declaration order of the methods fixes their vtable slots, so methods must not be
    // reordered or inserted. Next returns S_FALSE when it delivers fewer items than asked;
    // pcFetched may be null only for a request of one. Each returned type belongs to the caller,
    // who frees it with DeleteMediaType.
    STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cMediaTypes) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) PURE;

protected:
    // Protected and not virtual: code that holds an interface pointer cannot delete it and must
    // use Release, while an implementing class can still be destroyed. A virtual destructor would
    // add entries to the vtable and break the COM layout. The other interfaces follow the same
    // rule.
    ~IEnumMediaTypes() = default;
};
HARMOLITH_DECLARE_IID(IEnumMediaTypes, IID_IEnumMediaTypes)

struct IPin : public IUnknown {
    // Called on the output pin, which settles a type and then calls ReceiveConnection on the input
    // pin. A null pmt leaves the choice of type to the pins.
    STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) PURE;
    // Breaks only this pin's side. Both pins of a connection need the call, or the peer goes on
    // believing that it is connected.
    STDMETHOD(Disconnect)() PURE;
    STDMETHOD(ConnectedTo)(IPin** pPin) PURE;
    // Fills a structure the caller owns, so its contents are released with FreeMediaType;
    // DeleteMediaType would also free the structure itself.
    STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) PURE;
    STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) PURE;
    // The string is task memory that the caller frees. The same identifier can be handed to
    // IBaseFilter::FindPin to get the pin back.
    STDMETHOD(QueryId)(LPWSTR* Id) PURE;
    // Refusal is S_FALSE, which passes SUCCEEDED; compare with S_OK.
    STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) PURE;
    // E_NOTIMPL is a meaningful answer here: each input pin is then taken to feed each output pin.
    STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) PURE;
    // Travels in order with the samples, so it must not overtake data that was delivered before
    // it.
    STDMETHOD(EndOfStream)() PURE;
    // Unlike EndOfStream, this does not wait its turn behind the data: it has to free a Receive
    // that is blocked. Samples are refused until EndFlush, so the two calls must come in pairs.
    STDMETHOD(BeginFlush)() PURE;
    STDMETHOD(EndFlush)() PURE;
    STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) PURE;

protected:
    ~IPin() = default;
};
HARMOLITH_DECLARE_IID(IPin, IID_IPin)

struct IEnumPins : public IUnknown {
    STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cPins) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumPins** ppEnum) PURE;

protected:
    ~IEnumPins() = default;
};
HARMOLITH_DECLARE_IID(IEnumPins, IID_IEnumPins)

struct IReferenceClock : public IUnknown {
    STDMETHOD(GetTime)(REFERENCE_TIME* pTime) PURE;
    // Signals the event once, when the clock reaches baseTime + streamTime. With 50,000,000 and
    // 10,000,000 that is clock time 60,000,000, the 6 second mark.
    STDMETHOD(AdviseTime)
    (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) PURE;
    // Releases the semaphore again for each period until Unadvise is called with the cookie, so
    // the cookie must be kept.
    STDMETHOD(AdvisePeriodic)
    (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) PURE;
    STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) PURE;

protected:
    ~IReferenceClock() = default;
};
HARMOLITH_DECLARE_IID(IReferenceClock, IID_IReferenceClock)

struct IMediaFilter : public IPersist {
    STDMETHOD(Stop)() PURE;
    // May return S_FALSE, meaning the change is not complete yet; GetState then waits for it.
    STDMETHOD(Pause)() PURE;
    // tStart is the clock time at which stream time is zero. With tStart 50,000,000, a sample
    // stamped 20,000,000 is due at clock time 70,000,000.
    STDMETHOD(Run)(REFERENCE_TIME tStart) PURE;
    STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) PURE;
    // A null clock is allowed and makes renderers process samples without waiting for their times,
    // which suits writing to a file.
    STDMETHOD(SetSyncSource)(IReferenceClock* pClock) PURE;
    STDMETHOD(GetSyncSource)(IReferenceClock** pClock) PURE;

protected:
    ~IMediaFilter() = default;
};
HARMOLITH_DECLARE_IID(IMediaFilter, IID_IMediaFilter)

struct IBaseFilter : public IMediaFilter {
    STDMETHOD(EnumPins)(IEnumPins** ppEnum) PURE;
    STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) PURE;
    STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) PURE;
    // A null pGraph tells the filter that it leaves the graph. The filter keeps the graph pointer
    // without adding a reference: the graph already holds the filter, and a cycle would keep both
    // alive.
    STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) PURE;
    STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) PURE;

protected:
    ~IBaseFilter() = default;
};
HARMOLITH_DECLARE_IID(IBaseFilter, IID_IBaseFilter)

struct IEnumFilters : public IUnknown {
    STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) PURE;
    STDMETHOD(Skip)(ULONG cFilters) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumFilters** ppEnum) PURE;

protected:
    ~IEnumFilters() = default;
};
HARMOLITH_DECLARE_IID(IEnumFilters, IID_IEnumFilters)

struct IMediaSample : public IUnknown {
    // The address is borrowed from the sample and stays usable only while the caller holds a
    // reference to it.
    STDMETHOD(GetPointer)(BYTE** ppBuffer) PURE;
    // Capacity of the buffer. The valid part is GetActualDataLength, so a reader that loops up to
    // GetSize would run into stale bytes.
    STDMETHOD_(LONG, GetSize)() PURE;
    STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) PURE;
    // Answers S_OK for yes and S_FALSE for no. S_OK is 0, so using the result directly as a
    // condition inverts it. IsPreroll and IsDiscontinuity work the same way.
    STDMETHOD(IsSyncPoint)() PURE;
    STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) PURE;
    STDMETHOD(IsPreroll)() PURE;
    STDMETHOD(SetPreroll)(BOOL bIsPreroll) PURE;
    STDMETHOD_(LONG, GetActualDataLength)() PURE;
    STDMETHOD(SetActualDataLength)(LONG length) PURE;
    // Gives S_FALSE and a null pointer when the type has not changed since the previous sample.
    // Otherwise the caller gets a copy to free with DeleteMediaType.
    STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) PURE;
    STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) PURE;
    STDMETHOD(IsDiscontinuity)() PURE;
    STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) PURE;
    // Media times are positions in the stream, such as sample counts, and are independent of the
    // presentation times from GetTime.
    STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;
    STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) PURE;

protected:
    ~IMediaSample() = default;
};
HARMOLITH_DECLARE_IID(IMediaSample, IID_IMediaSample)

struct IMediaSample2 : public IMediaSample {
    STDMETHOD(GetProperties)(DWORD cbProperties, BYTE* pbProperties) PURE;
    STDMETHOD(SetProperties)(DWORD cbProperties, const BYTE* pbProperties) PURE;

protected:
    ~IMediaSample2() = default;
};
HARMOLITH_DECLARE_IID(IMediaSample2, IID_IMediaSample2)

struct IMemAllocator : public IUnknown {
    // The allocator may grant something other than what was asked, so the caller goes by pActual
    // and not by pRequest.
    STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) PURE;
    STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) PURE;
    STDMETHOD(Commit)() PURE;
    // Makes a waiting GetBuffer fail, which lets a streaming thread leave when the graph stops.
    // Memory of buffers still in use can go only after they have come back.
    STDMETHOD(Decommit)() PURE;
    // Blocks while no buffer is free, unless the flags forbid waiting. A consumer that holds on to
    // samples can therefore stall the producer.
    STDMETHOD(GetBuffer)
    (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) PURE;
    // Called by the sample when its last reference is released; users of the sample call Release
    // instead.
    STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) PURE;

protected:
    ~IMemAllocator() = default;
};
HARMOLITH_DECLARE_IID(IMemAllocator, IID_IMemAllocator)

struct IMemInputPin : public IUnknown {
    STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) PURE;
    // The output pin makes the final choice of allocator and reports it here. With bReadOnly set,
    // the receiver must not change the buffers in place.
    STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) PURE;
    STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) PURE;
    // A receiver that needs the sample after returning adds its own reference. S_FALSE asks the
    // sender to stop, for instance during a flush, so the sender must check for S_OK and not just
    // for success.
    STDMETHOD(Receive)(IMediaSample* pSample) PURE;
    STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) PURE;
    STDMETHOD(ReceiveCanBlock)() PURE;

protected:
    ~IMemInputPin() = default;
};
HARMOLITH_DECLARE_IID(IMemInputPin, IID_IMemInputPin)

struct IFilterGraph : public IUnknown {
    STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) PURE;
    STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) PURE;
    STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) PURE;
    STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) PURE;
    STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) PURE;
    // Breaks the connection of the pin and connects the same two pins again, which allows a change
    // of media type.
    STDMETHOD(Reconnect)(IPin* ppin) PURE;
    STDMETHOD(Disconnect)(IPin* ppin) PURE;
    STDMETHOD(SetDefaultSyncSource)() PURE;

protected:
    ~IFilterGraph() = default;
};
HARMOLITH_DECLARE_IID(IFilterGraph, IID_IFilterGraph)

struct IGraphBuilder : public IFilterGraph {
    // May insert further filters between the two pins, unlike ConnectDirect, which joins them as
    // they are or fails.
    STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) PURE;
    STDMETHOD(Render)(IPin* ppinOut) PURE;
    STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) PURE;
    STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) PURE;
    // Takes an operating system file handle, not a file name. The handle must stay open until
    // logging is switched off with null.
    STDMETHOD(SetLogFile)(DWORD_PTR hFile) PURE;
    // Asks a running Connect or Render to give up. Filters doing long work poll
    // ShouldOperationContinue to notice it.
    STDMETHOD(Abort)() PURE;
    STDMETHOD(ShouldOperationContinue)() PURE;

protected:
    ~IGraphBuilder() = default;
};
HARMOLITH_DECLARE_IID(IGraphBuilder, IID_IGraphBuilder)

struct IMediaEventSink : public IUnknown {
    // The entry for filters: events posted here are queued by the graph and come out through
    // IMediaEvent::GetEvent, apart from those the graph handles itself.
    STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) PURE;

protected:
    ~IMediaEventSink() = default;
};
HARMOLITH_DECLARE_IID(IMediaEventSink, IID_IMediaEventSink)

struct IMediaControl : public IDispatch {
    STDMETHOD(Run)() PURE;
    STDMETHOD(Pause)() PURE;
    STDMETHOD(Stop)() PURE;
    STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) PURE;
    STDMETHOD(RenderFile)(BSTR strFilename) PURE;
    STDMETHOD(AddSourceFilter)(BSTR strFilename, IDispatch** ppUnk) PURE;
    STDMETHOD(get_FilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(get_RegFilterCollection)(IDispatch** ppUnk) PURE;
    STDMETHOD(StopWhenReady)() PURE;

protected:
    ~IMediaControl() = default;
};
HARMOLITH_DECLARE_IID(IMediaControl, IID_IMediaControl)

struct IMediaEvent : public IDispatch {
    // The handle still belongs to the graph: wait on it, but do not close it.
    STDMETHOD(GetEventHandle)(OAEVENT* hEvent) PURE;
    // Takes one event off the queue and fails when the timeout ends without one. After each
    // success the same three values go to FreeEventParams, because some codes carry strings or
    // references.
    STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) PURE;
    STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) PURE;
    STDMETHOD(CancelDefaultHandling)(LONG lEvCode) PURE;
    STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) PURE;
    STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) PURE;

protected:
    ~IMediaEvent() = default;
};
HARMOLITH_DECLARE_IID(IMediaEvent, IID_IMediaEvent)

struct IMediaEventEx : public IMediaEvent {
    // The message says only that events are waiting, so the handler loops on GetEvent with timeout
    // 0 until it fails. A null window cancels the notification, which must happen before the
    // window is destroyed.
    STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) PURE;
    STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) PURE;
    STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) PURE;

protected:
    ~IMediaEventEx() = default;
};
HARMOLITH_DECLARE_IID(IMediaEventEx, IID_IMediaEventEx)

struct IMediaSeeking : public IUnknown {
    STDMETHOD(GetCapabilities)(DWORD* pCapabilities) PURE;
    STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) PURE;
    // Yes and no are S_OK and S_FALSE, so SUCCEEDED cannot tell them apart; IsUsingTimeFormat does
    // the same.
    STDMETHOD(IsFormatSupported)(const GUID* pFormat) PURE;
    STDMETHOD(QueryPreferredFormat)(GUID* pFormat) PURE;
    STDMETHOD(GetTimeFormat)(GUID* pFormat) PURE;
    STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) PURE;
    STDMETHOD(SetTimeFormat)(const GUID* pFormat) PURE;
    STDMETHOD(GetDuration)(LONGLONG* pDuration) PURE;
    STDMETHOD(GetStopPosition)(LONGLONG* pStop) PURE;
    STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) PURE;
    STDMETHOD(ConvertTimeFormat)
    (LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) PURE;
    // Each position has its own flags that say whether it is absolute, relative or left alone.
    // Values are in the current time format, so a change by SetTimeFormat changes their unit.
    STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) PURE;
    STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) PURE;
    STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) PURE;
    STDMETHOD(SetRate)(double dRate) PURE;
    STDMETHOD(GetRate)(double* pdRate) PURE;
    STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) PURE;

protected:
    ~IMediaSeeking() = default;
};
HARMOLITH_DECLARE_IID(IMediaSeeking, IID_IMediaSeeking)

struct IFileSourceFilter : public IUnknown {
    STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

protected:
    ~IFileSourceFilter() = default;
};
HARMOLITH_DECLARE_IID(IFileSourceFilter, IID_IFileSourceFilter)

struct IPropertyBag : public IUnknown {
    // The type in pVar guides the conversion on input, so the variant is initialised first and
    // cleared by the caller afterwards.
    STDMETHOD(Read)(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog* pErrorLog) PURE;
    STDMETHOD(Write)(LPCOLESTR pszPropName, VARIANT* pVar) PURE;

protected:
    ~IPropertyBag() = default;
};
HARMOLITH_DECLARE_IID(IPropertyBag, IID_IPropertyBag)

struct IMoniker : public IPersistStream {
    // Creates the object behind the moniker, for a device moniker the filter itself. BindToStorage
    // reaches its IPropertyBag, which allows reading a name without creating the filter.
    STDMETHOD(BindToObject)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult, void** ppvResult) PURE;
    STDMETHOD(BindToStorage)(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid, void** ppvObj) PURE;
    STDMETHOD(Reduce)(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) PURE;
    STDMETHOD(ComposeWith)(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric, IMoniker** ppmkComposite) PURE;
    STDMETHOD(Enum)(BOOL fForward, IEnumMoniker** ppenumMoniker) PURE;
    STDMETHOD(IsEqual)(IMoniker* pmkOtherMoniker) PURE;
    STDMETHOD(Hash)(DWORD* pdwHash) PURE;
    STDMETHOD(IsRunning)(IBindCtx* pbc, IMoniker* pmkToLeft, IMoniker* pmkNewlyRunning) PURE;
    STDMETHOD(GetTimeOfLastChange)(IBindCtx* pbc, IMoniker* pmkToLeft, FILETIME* pFileTime) PURE;
    STDMETHOD(Inverse)(IMoniker** ppmk) PURE;
    STDMETHOD(CommonPrefixWith)(IMoniker* pmkOther, IMoniker** ppmkPrefix) PURE;
    STDMETHOD(RelativePathTo)(IMoniker* pmkOther, IMoniker** ppmkRelPath) PURE;
    STDMETHOD(GetDisplayName)(IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR* ppszDisplayName) PURE;
    STDMETHOD(ParseDisplayName)
    (IBindCtx* pbc, IMoniker* pmkToLeft, LPOLESTR pszDisplayName, ULONG* pchEaten, IMoniker** ppmkOut) PURE;
    STDMETHOD(IsSystemMoniker)(DWORD* pdwMksys) PURE;

protected:
    ~IMoniker() = default;
};
HARMOLITH_DECLARE_IID(IMoniker, IID_IMoniker)

struct IEnumMoniker : public IUnknown {
    STDMETHOD(Next)(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumMoniker** ppenum) PURE;

protected:
    ~IEnumMoniker() = default;
};
HARMOLITH_DECLARE_IID(IEnumMoniker, IID_IEnumMoniker)

struct IFilterMapper2 : public IUnknown {
    STDMETHOD(CreateCategory)(REFCLSID clsidCategory, DWORD dwCategoryMerit, LPCWSTR Description) PURE;
    STDMETHOD(UnregisterFilter)(const CLSID* pclsidCategory, LPCOLESTR szInstance, REFCLSID Filter) PURE;
    // ppMoniker works in both directions: it can supply the moniker to write to or receive the new
    // one, so the pointer it refers to must be initialised, with null when unused.
    STDMETHOD(RegisterFilter)
    (REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker, const CLSID* pclsidCategory, LPCOLESTR szInstance,
     const REGFILTER2* prf2) PURE;
    // dwMerit is the lowest merit accepted. The type arrays hold pairs of major type and subtype,
    // and the counts are numbers of pairs: cInputTypes = 2 needs 4 GUIDs in pInputTypes.
    STDMETHOD(EnumMatchingFilters)
    (IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
     const GUID* pInputTypes, const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded,
     DWORD cOutputTypes, const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) PURE;

protected:
    ~IFilterMapper2() = default;
};
HARMOLITH_DECLARE_IID(IFilterMapper2, IID_IFilterMapper2)

struct ICreateDevEnum : public IUnknown {
    // An empty category gives S_FALSE and a null enumerator. Testing only SUCCEEDED would lead to
    // a call through null, so compare with S_OK.
    STDMETHOD(CreateClassEnumerator)(REFCLSID clsidDeviceClass, IEnumMoniker** ppEnumMoniker, DWORD dwFlags) PURE;

protected:
    ~ICreateDevEnum() = default;
};
HARMOLITH_DECLARE_IID(ICreateDevEnum, IID_ICreateDevEnum)

// Media type helpers: the format block is task memory, released with the type.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Frees the contents and then the structure itself, so it fits only types allocated by
// CreateMediaType or returned through a double pointer. For a structure on the stack or inside an
// object, use FreeMediaType.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// The target is overwritten and its old contents are not freed, so a type already in use goes
// through FreeMediaType first.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// ---- encoders and file writers ----
#ifndef WAVE_FORMAT_MPEGLAYER3
#define WAVE_FORMAT_MPEGLAYER3 0x0055
#endif
// The value for wfx.cbSize: the five fields after the WAVEFORMATEX take 2 + 4 + 2 + 2 + 2 = 12
// bytes, which with its 18 make 30.
#define MPEGLAYER3_WFX_EXTRA_BYTES 12
#define MPEGLAYER3_ID_MPEG 1
#define MPEGLAYER3_FLAG_PADDING_ISO 0

#pragma pack(push, 1)
// An MPEG audio layer 3 stream's wave format: 30 bytes.
struct MPEGLAYER3WAVEFORMAT {
    WAVEFORMATEX wfx;
    WORD wID;
    DWORD fdwFlags;
    WORD nBlockSize;
    WORD nFramesPerBlock;
    WORD nCodecDelay;
};
#pragma pack(pop)
static_assert(sizeof(MPEGLAYER3WAVEFORMAT) == 30, "the format record is 30 bytes");

// Audio subtype of a wave format tag: {tag-0000-0010-8000-00AA00389B71}.
inline constexpr GUID MEDIASUBTYPE_MP3 = {0x00000055, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The writer of Windows Media files and its three audio profiles (64, 96 and 128 kbit/s).
inline constexpr CLSID CLSID_WMAsfWriter = {0x7C23220E, 0x55BB, 0x11D3, {0x8B, 0x16, 0x00, 0xC0, 0x4F, 0xB6, 0xBD, 0x3D}};
inline constexpr GUID WMProfile_Audio64 = {0xB29CFFC6, 0xF131, 0x41DB, {0xB5, 0xE8, 0x99, 0xD8, 0xB0, 0xB9, 0x45, 0xF4}};
inline constexpr GUID WMProfile_Audio96 = {0xA9D4B819, 0x16CC, 0x4A59, {0x9F, 0x37, 0x69, 0x3D, 0xBB, 0x03, 0x02, 0xD6}};
inline constexpr GUID WMProfile_Audio128 = {0xC64CF5DA, 0xDF45, 0x40D3, {0x80, 0x27, 0xDE, 0x69, 0x8D, 0x68, 0xDC, 0x66}};

inline constexpr IID IID_IAMStreamConfig = {
    0xC6E13340, 0x30AC, 0x11D0, {0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11, 0x89, 0x56}};
inline constexpr IID IID_IFileSinkFilter = {
    0xA2104830, 0x7C70, 0x11CF, {0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};
inline constexpr IID IID_IConfigAsfWriter = {
    0x45086030, 0xF7E4, 0x486A, {0xB5, 0x04, 0x82, 0x6B, 0xB5, 0x79, 0x2A, 0x3B}};

// What an audio output pin can produce: one entry per format it offers.
struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    // Step between allowed values, starting at the minimum; the fields for bits and frequency work
    // alike. Bits from 8 to 16 with a step of 8 allow 8 and 16 only.
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
};

struct IAMStreamConfig : public IUnknown {
    STDMETHOD(SetFormat)(AM_MEDIA_TYPE* pmt) PURE;
    // A new type the caller frees with DeleteMediaType.
    STDMETHOD(GetFormat)(AM_MEDIA_TYPE** ppmt) PURE;
    // piSize is the size of one capability record; compare it with
    // sizeof(AUDIO_STREAM_CONFIG_CAPS), 16 + 9 * 4 = 52 bytes, before passing such a buffer to
    // GetStreamCaps.
    STDMETHOD(GetNumberOfCapabilities)(int* piCount, int* piSize) PURE;
    // Each call returns a media type to free with DeleteMediaType, and fills pSCC, an untyped
    // pointer whose buffer must hold a whole record.
    STDMETHOD(GetStreamCaps)(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) PURE;

protected:
    ~IAMStreamConfig() = default;
};
HARMOLITH_DECLARE_IID(IAMStreamConfig, IID_IAMStreamConfig)

struct IFileSinkFilter : public IUnknown {
    STDMETHOD(SetFileName)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) PURE;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) PURE;

protected:
    ~IFileSinkFilter() = default;
};
HARMOLITH_DECLARE_IID(IFileSinkFilter, IID_IFileSinkFilter)

// The Windows Media writer's configuration by system profile.
struct IConfigAsfWriter : public IUnknown {
    STDMETHOD(ConfigureFilterUsingProfileId)(DWORD dwProfileId) PURE;
    STDMETHOD(GetCurrentProfileId)(DWORD* pdwProfileId) PURE;
    STDMETHOD(ConfigureFilterUsingProfileGuid)(REFGUID guidProfile) PURE;
    STDMETHOD(GetCurrentProfileGuid)(GUID* pProfileGuid) PURE;
    STDMETHOD(ConfigureFilterUsingProfile)(IUnknown* pProfile) PURE;
    STDMETHOD(GetCurrentProfile)(IUnknown** ppProfile) PURE;
    STDMETHOD(SetIndexMode)(BOOL bIndexFile) PURE;
    STDMETHOD(GetIndexMode)(BOOL* pbIndexFile) PURE;

protected:
    ~IConfigAsfWriter() = default;
};
HARMOLITH_DECLARE_IID(IConfigAsfWriter, IID_IConfigAsfWriter)

// The Windows Media writer's file attributes (its header), which it answers to QueryInterface.
// Only strings of the whole file (stream 0) are kept; they go into the file when it is
// written, so they are set before the graph runs.
enum WMT_ATTR_DATATYPE {
    WMT_TYPE_DWORD = 0,
    // Lengths are in bytes and include the zero: "Title" as a value is 6 units, so 12 bytes. As
    // cbLength is a WORD, a string can have at most 32767 units with its zero.
    WMT_TYPE_STRING = 1,
    WMT_TYPE_BINARY = 2,
    WMT_TYPE_BOOL = 3,
    WMT_TYPE_QWORD = 4,
    WMT_TYPE_WORD = 5,
    WMT_TYPE_GUID = 6,
};
inline constexpr const char16_t* g_wszWMTitle = u"Title";
inline constexpr const char16_t* g_wszWMAuthor = u"Author";
inline constexpr const char16_t* g_wszWMAlbumTitle = u"WM/AlbumTitle";
inline constexpr const char16_t* g_wszWMGenre = u"WM/Genre";
inline constexpr const char16_t* g_wszWMYear = u"WM/Year";

inline constexpr IID IID_IWMHeaderInfo = {0x96406BDA, 0x2B2B, 0x11D3, {0xB3, 0x6B, 0x00, 0xC0, 0x4F, 0x61, 0x08, 0xFF}};

struct IWMHeaderInfo : public IUnknown {
    STDMETHOD(GetAttributeCount)(WORD wStreamNum, WORD* pcAttributes) PURE;
    // Lengths go in as capacity and come out as the size needed, so a first call with null buffers
    // sizes them. pcchNameLen counts characters, pcbLength bytes.
    STDMETHOD(GetAttributeByIndex)
    (WORD wIndex, WORD* pwStreamNum, WCHAR* pwszName, WORD* pcchNameLen, WMT_ATTR_DATATYPE* pType, BYTE* pValue,
     WORD* pcbLength) PURE;
    STDMETHOD(GetAttributeByName)
    (WORD* pwStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE* pType, BYTE* pValue, WORD* pcbLength) PURE;
    // A string value is UTF-16 with its terminating zero; cbLength counts its bytes.
    STDMETHOD(SetAttribute)
    (WORD wStreamNum, LPCWSTR pszName, WMT_ATTR_DATATYPE Type, const BYTE* pValue, WORD cbLength) PURE;
    STDMETHOD(GetMarkerCount)(WORD* pcMarkers) PURE;
    STDMETHOD(GetMarker)(WORD wIndex, WCHAR* pwszMarkerName, WORD* pcchMarkerNameLen, ULONGLONG* pcnsMarkerTime) PURE;
    // Marker times are in units of 100 ns, so a marker at 1.5 seconds is 15,000,000.
    STDMETHOD(AddMarker)(LPCWSTR pwszMarkerName, ULONGLONG cnsMarkerTime) PURE;
    STDMETHOD(RemoveMarker)(WORD wIndex) PURE;
    STDMETHOD(GetScriptCount)(WORD* pcScripts) PURE;
    STDMETHOD(GetScript)
    (WORD wIndex, WCHAR* pwszType, WORD* pcchTypeLen, WCHAR* pwszCommand, WORD* pcchCommandLen,
     ULONGLONG* pcnsScriptTime) PURE;
    STDMETHOD(AddScript)(LPCWSTR pwszType, LPCWSTR pwszCommand, ULONGLONG cnsScriptTime) PURE;
    STDMETHOD(RemoveScript)(WORD wIndex) PURE;

protected:
    ~IWMHeaderInfo() = default;
};
HARMOLITH_DECLARE_IID(IWMHeaderInfo, IID_IWMHeaderInfo)
