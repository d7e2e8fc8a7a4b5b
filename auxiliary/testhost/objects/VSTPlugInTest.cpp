// CVSTPlugInTest: a plug-in file is usable when the VST host component loads it; its effects
// are then the host's list.
#include "testhost/TestObjects.h"

STDMETHODIMP CVSTPlugInTest::CheckPlugIn(BSTR bstrFilePath)
{
    // A fresh host for every file: nothing of an earlier plug-in stays loaded in it.
    m_host.Release();
    HRESULT hr = CoCreateInstance(CLSID_VSTPlugInHost, nullptr, CLSCTX_ALL, IID_IVSTPlugInHost,
                                  reinterpret_cast<void**>(&m_host));
    if (FAILED(hr))
        return hr;
    hr = m_host->LoadPlugIn(bstrFilePath);
    return FAILED(hr) ? hr : S_OK;
}

STDMETHODIMP CVSTPlugInTest::GetEffectCount(LONG* pnEffectCount)
{
    if (m_host == nullptr)
        return E_FAIL;
    return m_host->GetEffectCount(pnEffectCount);
}

STDMETHODIMP CVSTPlugInTest::GetEffectInfo(LONG niEffect, LONG* pnUniqueID, BSTR* bstrEffectName)
{
    if (m_host == nullptr)
        return E_FAIL;
    return m_host->GetEffectInfo(niEffect, pnUniqueID, bstrEffectName);
}
