// CProcessWriter: an IAudioWriter that runs every block through an ordered list of effect
// transforms and hands the result to a target writer. No thread, no audio of its own.
//
// Thread: the one thread that writes (its caller's); set the chain before writing.
#pragma once

#include <vector>

#include "ComSupport.h"

namespace engine {

class CProcessWriter : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IDispatchImpl<IProcessWriter>,
                       public IProvideClassInfo2Impl<&CLSID_CProcessWriter, nullptr> {
public:
    CProcessWriter();
    DECLARE_AGGREGATABLE(CProcessWriter)
    BEGIN_COM_MAP(CProcessWriter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IProcessWriter)
    COM_INTERFACE_ENTRY(IProcessWriter)
    COM_INTERFACE_ENTRY_IID(IID_IAudioWriter, IProcessWriter)
    COM_INTERFACE_ENTRY_IID(IID_IProvideClassInfo, IProvideClassInfo2)
    COM_INTERFACE_ENTRY(IProvideClassInfo2)
    END_COM_MAP()

    STDMETHODIMP SetTargetWriter(IUnknown* punkTransform) override;
    STDMETHODIMP AddTransform(IUnknown* punkTransform) override;
    STDMETHODIMP WriteAudio(SAFEARRAY* psaAudioData) override;
    STDMETHODIMP OpenDevice() override;
    STDMETHODIMP CloseDevice() override;
    STDMETHODIMP SetFormat(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHODIMP QueryIsReady(LONG* pbReady) override;

private:
    std::vector<CComPtr<IUnknown>> m_transforms;
    CComPtr<IUnknown> m_targetObject;
    CComPtr<IAudioWriter> m_target;
};

} // namespace engine
