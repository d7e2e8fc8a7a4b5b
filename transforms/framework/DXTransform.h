// The wrapper that runs a system audio effect (a DirectShow filter with one audio input
// and one audio output) as an effect: a private graph without a clock, the bridge's
// queued source feeding the effect and its queued render filter collecting the output;
// each Transform pushes one block through. Settings travel as the effect's CLSID and
// its own IPersistStream data; its pages are the effect's own.
// Thread: one caller at a time (a task's thread or the UI thread); the effect runs on
// the source's streaming thread.
#pragma once

#include "Zezevezovi5.h"

#include "com/atl/dispatch.h"
#include "com/atl/object.h"
#include "dshow/dshow.h"
#include "fernlace/Fernlace.h"

#include <string>
#include <utility>
#include <vector>

class CDXTransform : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                     public CComCoClass<CDXTransform, &CLSID_CDXTransform>,
                     public IDispatchImpl<IDXTransform>,
                     public IAudioTransform,
                     public ITransformWrapInfo {
public:
    BEGIN_COM_MAP(CDXTransform)
    COM_INTERFACE_ENTRY(IDXTransform)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IDXTransform)
    COM_INTERFACE_ENTRY(IAudioTransform)
    COM_INTERFACE_ENTRY(ITransformWrapInfo)
    END_COM_MAP()

    ~CDXTransform();

    // The registered audio effects (CLSID and friendly name): the filters with an
    // audio input and an audio output of merit MERIT_DO_NOT_USE or more.
    static std::vector<std::pair<CLSID, std::u16string>> AudioEffects();

    // IDXTransform
    STDMETHOD(CreateDXFilterFromCLSID)(GUID clsidDXFilter) override;
    STDMETHOD(SetDXFilter)(IUnknown* pBaseFilter, GUID clsidDXFilter) override;

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(GetEndOfStream)(SAFEARRAY** ppsaOutput) override;
    STDMETHOD(GetPages)(CAUUID* pPages) override;
    STDMETHOD(Reset)() override { return E_NOTIMPL; }
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(WriteToStream)(IStream* pStream) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(GetMaxSettingsLength)(LONG* pnMaxSettingsLength) override;
    STDMETHOD(GetParameters)(BYTE**) override { return E_NOTIMPL; }
    STDMETHOD(SetParameters)(BYTE*) override { return E_NOTIMPL; }
    STDMETHOD(GetName)(BSTR* pbstrName) override;
    STDMETHOD(SetSection)(LONGLONG, LONGLONG) override { return E_NOTIMPL; }
    STDMETHOD(GetSection)(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    // ITransformWrapInfo
    STDMETHOD(GetObjectForPropertyPage)(IUnknown** ppObject) override;

private:
    [[nodiscard]] HRESULT BuildGraph();
    void ReleaseGraph();
    [[nodiscard]] HRESULT ConnectFilters(IBaseFilter* upstream, IBaseFilter* downstream);
    // The first error the graph reported (EC_ERRORABORT), S_OK while there is none;
    // with waitComplete, also waits up to `ms` for the end of the stream to arrive.
    [[nodiscard]] HRESULT GraphError(bool waitComplete, DWORD ms);
    void Stop();

    CComPtr<IGraphBuilder> m_graph;
    CComPtr<IMediaControl> m_control;
    CComPtr<IMediaEventEx> m_events;
    CComPtr<IBaseFilter> m_source;
    CComPtr<IBaseFilter> m_render;
    CComPtr<IBaseFilter> m_effect;
    CComPtr<IQueuedSource> m_push;
    CComPtr<IQueuedRenderer> m_read;
    CLSID m_clsid{};
    bool m_running = false;
};
