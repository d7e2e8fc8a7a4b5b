// Base of every effect transform: the six companion interfaces implemented once, the
// parts of IAudioTransform that are the same everywhere, the connected property pages
// and a lock with which an effect guards its parameters against a running Transform.
#pragma once

#include "Zezevezovi5.h"
#include "com/atl/object.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The parameter-change callback: called with (0, instance, 0).
using TransformCallbackFn = void (*)(void*, void*, void*);

// Thread: Transform runs on one streaming thread; parameters, presets and pages are set from
// the UI thread under the parameter lock.
class CBaseTransform : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public IAudioTransform,
                       public ITransformBypass,
                       public IStaticFilterPreset,
                       public ITransformCallback,
                       public ITransformParams,
                       public IVSTSupport,
                       public ITransformGUIConnect {
public:
    CBaseTransform();

    // The companion interfaces and IAudioTransform; a derived class with interfaces of its
    // own lists them in its map and chains to this one (COM_INTERFACE_ENTRY_CHAIN).
    BEGIN_COM_MAP(CBaseTransform)
    COM_INTERFACE_ENTRY(IAudioTransform)
    COM_INTERFACE_ENTRY(ITransformBypass)
    COM_INTERFACE_ENTRY(IStaticFilterPreset)
    COM_INTERFACE_ENTRY(ITransformCallback)
    COM_INTERFACE_ENTRY(ITransformParams)
    COM_INTERFACE_ENTRY(IVSTSupport)
    COM_INTERFACE_ENTRY(ITransformGUIConnect)
    END_COM_MAP()
    CBaseTransform(const CBaseTransform&) = delete;
    CBaseTransform& operator=(const CBaseTransform&) = delete;

    // IAudioTransform: the parts the base defines.
    STDMETHOD(GetEndOfStream)(SAFEARRAY** ppsaOutput) override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(SetSection)(LONGLONG nSecBegin, LONGLONG nSecEnd) override;
    STDMETHOD(GetSection)(LONGLONG* pnSecBegin, LONGLONG* pnSecEnd) override;

    virtual ~CBaseTransform();

    // ITransformBypass
    STDMETHOD(SetBypassFlag)(BOOL bBypass) override;
    STDMETHOD(GetBypassFlag)(BOOL* pbBypass) override;
    // IStaticFilterPreset
    STDMETHOD(GetPresetCount)(LONG* piCount) override;
    STDMETHOD(GetPresetName)(LONG index, LPWSTR pszName, ULONG cchName) override;
    STDMETHOD(UsePreset)(LONG index) override;
    // ITransformCallback
    STDMETHOD(SetCallback)(IUnknown* punkCallback, IUnknown* punkInstance) override;
    STDMETHOD(ClearCallback)() override;
    // ITransformParams
    STDMETHOD(GetParamCount)(SHORT* pnParamCount) override;
    STDMETHOD(SetParam)(SHORT niParam, FLOAT fValue) override;
    STDMETHOD(GetParam)(SHORT niParam, FLOAT* pfValue) override;
    STDMETHOD(GetParamName)(SHORT niParam, BSTR* pbstrName) override;
    // IVSTSupport
    STDMETHOD(SetLatencyMode)(BOOL vbAddZeros) override;
    // ITransformGUIConnect
    STDMETHOD(ConnectPage)(IPropertyPage* pPropertyPage, IAudioTransform** ppAudioTransform) override;
    STDMETHOD(DisconnectPage)(IPropertyPage* pPropertyPage) override;
    STDMETHOD(GetSampleFormat)(LONG* pnSamplesPerSec, SHORT* pnChannels) override;

    std::size_t GetConnectedPageCount() const;
    bool IsBypassed() const { return m_bypass; }

protected:
    // Tells every connected page to refresh (IPropertyPage::Show with SW_SHOW).
    void NotifyPages();
    // Calls f(I*) on every connected page that answers I (meters, gauges), with the
    // list unlocked; the caller holds no lock a page's own calls would need.
    template <class I, class F> void ForEachPage(REFIID iid, F&& f)
    {
        for (CComPtr<IPropertyPage>& page : PageSnapshot()) {
            CComPtr<I> itf;
            if (SUCCEEDED(page->QueryInterface(iid, reinterpret_cast<void**>(&itf))) && itf) {
                f(itf.p);
                itf.Release();
            }
            page.Release();
        }
    }
    // The first step of a Transform that honours bypass: true means return S_OK now,
    // with *output = NULL and the input untouched.
    [[nodiscard]] bool HandleBypass(SAFEARRAY* input, SAFEARRAY** output);
    void Lock() { m_lock.lock(); }
    void Unlock() { m_lock.unlock(); }
    // Calls the registered callback, if any, with (0, instance, 0).
    void FireCallback();

    SHORT m_channels = 2;
    LONG m_sampleRate = 44100;
    // Both flags are switched from the user-interface thread without the lock while a
    // worker runs Transform.
    std::atomic<bool> m_addZeros{false};
    std::vector<std::u16string> m_presetNames;
    std::vector<std::u16string> m_paramNames;

private:
    // The connected pages, each held by the copy.
    std::vector<CComPtr<IPropertyPage>> PageSnapshot() const;
    TransformCallbackFn m_callback = nullptr;
    void* m_callbackInstance = nullptr;
    // Pages connect on the user-interface thread while the processing task may notify
    // them; the list has its own lock, never held while a page is called.
    mutable std::mutex m_pagesLock;
    std::vector<CComPtr<IPropertyPage>> m_pages;
    LONGLONG m_sectionBegin = 0;
    LONGLONG m_sectionEnd = 0;
    std::atomic<bool> m_bypass{false};
    std::recursive_mutex m_lock;
};
