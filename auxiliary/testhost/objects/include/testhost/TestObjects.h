// The test host's two objects, in library `testhost_objects` (link it and `ostrand_typelib`).
// A server lists them in its object map:
//     OBJECT_ENTRY_AUTO(CLSID_CDXFilterTest, CDXFilterTest)
//     OBJECT_ENTRY_AUTO(CLSID_CVSTPlugInTest, CVSTPlugInTest)
// Both are aggregatable and answer IProvideClassInfo; each check runs on the calling thread,
// so whatever the tested filter or plug-in does (crash, hang) happens in the holding process.
//
// Thread: apartment; one caller at a time per object.
#pragma once

#include "Ostrand.h"
#include "VSTHost.h"
#include "com/atl/dispatch.h"
#include "com/atl/object.h"
#include "dshow/dshow.h"

// A filter that answers this interface asks not to be offered as an effect: CheckFilter
// reports it with S_FALSE and tries it no further.
inline constexpr IID IID_IDXFilterTestExclusion = {
    0x5BBDF239, 0x3046, 0x4DAA, {0x8A, 0xDD, 0x3B, 0x93, 0x73, 0x54, 0x5B, 0x74}};

namespace testhost {

// The two types a pin must take (either one): 16-bit PCM and 32-bit float stereo at
// 44100 Hz. Both carry the PCM subtype; the float one differs only in its format block.
struct TestMediaType {
    explicit TestMediaType(bool isFloat);
    TestMediaType(const TestMediaType&) = delete; // the type points at its own format block
    TestMediaType& operator=(const TestMediaType&) = delete;
    AM_MEDIA_TYPE type{};
    WAVEFORMATEX format{};
};
[[nodiscard]] bool PinTakesTestAudio(IPin* pin);

} // namespace testhost

class CDXFilterTest : public CComObjectRootEx<CComSingleThreadModel>,
                      public CComCoClass<CDXFilterTest, &CLSID_CDXFilterTest>,
                      public IDispatchImpl<IDXFilterTest>,
                      public IProvideClassInfoImpl<&CLSID_CDXFilterTest> {
public:
    DECLARE_AGGREGATABLE(CDXFilterTest)

    BEGIN_COM_MAP(CDXFilterTest)
    COM_INTERFACE_ENTRY(IDXFilterTest)
    COM_INTERFACE_ENTRY2(IDispatch, IDXFilterTest)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    // Creates the graph the checks run in; its creation error fails the object's creation.
    HRESULT FinalConstruct();

    STDMETHOD(CheckFilter)(BSTR bstrCLSID) override;

private:
    CComPtr<IGraphBuilder> m_graph;
};

class CVSTPlugInTest : public CComObjectRootEx<CComSingleThreadModel>,
                       public CComCoClass<CVSTPlugInTest, &CLSID_CVSTPlugInTest>,
                       public IDispatchImpl<IVSTPlugInTest>,
                       public IProvideClassInfoImpl<&CLSID_CVSTPlugInTest> {
public:
    DECLARE_AGGREGATABLE(CVSTPlugInTest)

    BEGIN_COM_MAP(CVSTPlugInTest)
    COM_INTERFACE_ENTRY(IVSTPlugInTest)
    COM_INTERFACE_ENTRY2(IDispatch, IVSTPlugInTest)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()

    STDMETHOD(CheckPlugIn)(BSTR bstrFilePath) override;
    STDMETHOD(GetEffectCount)(LONG* pnEffectCount) override;
    STDMETHOD(GetEffectInfo)(LONG niEffect, LONG* pnUniqueID, BSTR* bstrEffectName) override;

private:
    CComPtr<IVSTPlugInHost> m_host; // the host of the last CheckPlugIn, null before
};
