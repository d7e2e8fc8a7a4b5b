// The VST host component: one plug-in (a file, or one effect of a shell) loaded into the
// process and served as an effect transform and through IVSTPlugInHost.
//
// Thread: processing (Transform, GetEndOfStream, Initialize, Reset) may run on a worker or
// streaming thread while the UI thread uses the rest; processing, state, program and chunk
// calls are serialised by the object's lock. Processing waits for the lock; every other call
// waits at most `busyWait` and then answers HRESULT_FROM_WIN32(ERROR_BUSY), so a plug-in that
// hangs in processing never hangs the UI thread too. The page's editor and parameter calls run
// on the UI thread without the lock, as plug-ins expect.
#pragma once

#include "VSTHost.h"
#include "com/atl/dispatch.h"
#include "com/atl/object.h"
#include "vst2/Host.h"
#include "vst2/Processor.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The page's way to the host object behind the interfaces it was given.
inline constexpr IID IID_IVSTHostPeer = {0xF9C9386D, 0x4AA1, 0x4CE9, {0xA3, 0x10, 0x73, 0x40, 0x14, 0xA0, 0xAC, 0x0B}};
class CVSTPlugInHost;
struct IVSTHostPeer : public IUnknown {
    virtual CVSTPlugInHost* HostObject() = 0;
};
HARMOLITH_DECLARE_IID(IVSTHostPeer, IID_IVSTHostPeer)

class CVSTPlugInHost : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                       public CComCoClass<CVSTPlugInHost, &CLSID_VSTPlugInHost>,
                       public IAudioTransform,
                       public IDispatchImpl<IVSTPlugInHost>,
                       public IVSTHostPeer {
public:
    DECLARE_NOT_AGGREGATABLE(CVSTPlugInHost)

    BEGIN_COM_MAP(CVSTPlugInHost)
    COM_INTERFACE_ENTRY(IAudioTransform)
    COM_INTERFACE_ENTRY(IVSTPlugInHost)
    COM_INTERFACE_ENTRY2(IDispatch, IVSTPlugInHost)
    COM_INTERFACE_ENTRY(IVSTHostPeer)
    END_COM_MAP()

    ~CVSTPlugInHost();

    // IAudioTransform
    STDMETHOD(Transform)(SAFEARRAY* psaInput, SAFEARRAY** ppsaOutput) override;
    STDMETHOD(GetEndOfStream)(SAFEARRAY** ppsaOutput) override;
    STDMETHOD(GetPages)(CAUUID* pPages) override;
    STDMETHOD(Reset)() override;
    STDMETHOD(Initialize)(LONG nSamplesPerSec, SHORT nChannels) override;
    STDMETHOD(WriteToStream)(IStream* pStream) override;
    STDMETHOD(ReadFromStream)(IStream* pStream) override;
    STDMETHOD(GetMaxSettingsLength)(LONG* pnMaxSettingsLength) override;
    STDMETHOD(GetParameters)(BYTE** ppParameters) override;
    STDMETHOD(SetParameters)(BYTE* pParameters) override;
    STDMETHOD(GetName)(BSTR* pbstrName) override;
    STDMETHOD(SetSection)(LONGLONG nSecBegin, LONGLONG nSecEnd) override;
    STDMETHOD(GetSection)(LONGLONG* pnSecBegin, LONGLONG* pnSecEnd) override;

    // IVSTPlugInHost
    STDMETHOD(LoadPlugIn)(BSTR bstrPath) override;
    STDMETHOD(GetPlugInPath)(BSTR* pbstrPath) override;
    STDMETHOD(GetProgramCount)(LONG* pnCount) override;
    STDMETHOD(GetProgramName)(LONG niProgram, BSTR* pbstrName) override;
    STDMETHOD(GetProgram)(LONG* pniProgram) override;
    STDMETHOD(SaveProgramFile)(BSTR bstrPath) override;
    STDMETHOD(LoadProgramFile)(BSTR bstrPath) override;
    STDMETHOD(SaveBankFile)(BSTR bstrPath) override;
    STDMETHOD(LoadBankFile)(BSTR bstrPath) override;
    STDMETHOD(SetProgram)(LONG niProgram) override;
    STDMETHOD(GetPlugInID)(LONG* pnUniqueID) override;
    STDMETHOD(GetLatency)(LONG* pnFrames) override;
    STDMETHOD(GetEffectCount)(LONG* pnEffectCount) override;
    STDMETHOD(GetEffectInfo)(LONG niEffect, LONG* pnUniqueID, BSTR* pbstrEffectName) override;

    // IVSTHostPeer
    CVSTPlugInHost* HostObject() override { return this; }

    // For the page (UI thread): the plug-in loaded now (kept alive while held), its name,
    // and a listener for the plug-in's calls to the host (size window, automate, update
    // display), called on whichever thread the plug-in calls from.
    std::shared_ptr<vst2::Plugin> Plugin() const;
    std::u16string DisplayName();
    void SetListener(std::function<void(const vst2::HostCall&)> listener);
    // The plug-in's state changed behind the page (program, preset, state stream).
    void SetChangeListener(std::function<void()> listener);

    // Splits "file[id]" into its parts; false when there is no well-formed id suffix.
    static bool SplitShellLocation(const std::string& location, std::string& file, int32_t& id);
    // The file a location names: as given when it exists, else a "...\Name.dll" as
    // ".../Name.so".
    static std::string ResolveFile(const std::string& file);

private:
    HRESULT LoadLocked(const std::u16string& location);
    HRESULT Fail(HRESULT hr, const std::string& why);
    // A program or bank file: saved from the bytes fileBytes makes of the plug-in; loaded by
    // reading the file, parsing it with read and giving it to the plug-in with load.
    HRESULT SaveFile(BSTR path, bool (*fileBytes)(vst2::Plugin&, std::vector<uint8_t>&, std::string&));
    template <class Data>
    HRESULT LoadFile(BSTR path, bool (*read)(const uint8_t*, size_t, Data&, std::string&),
                     bool (*load)(vst2::Plugin&, const Data&, std::string&));
    HRESULT EnsureReadyLocked();
    HRESULT MakeArray(const std::vector<float>& samples, SAFEARRAY** out, bool noneWhenEmpty);
    std::u16string EffectNameOf(vst2::Plugin& plugin);
    void NotifyChanged();

    static constexpr std::chrono::seconds busyWait{3};
    // Holds the object's lock: at once for processing, at most busyWait for the rest.
    class Lock {
    public:
        Lock(std::timed_mutex& m, bool processing)
            : m_(m),
              owned_(processing ? (m.lock(), true) : m.try_lock_for(busyWait))
        {}
        ~Lock()
        {
            if (owned_)
                m_.unlock();
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        explicit operator bool() const { return owned_; }

    private:
        std::timed_mutex& m_;
        bool owned_;
    };
    static HRESULT Busy();

    mutable std::timed_mutex m_lock;
    mutable std::mutex m_pluginPointerLock; // for the page's copy of m_plugin
    std::shared_ptr<vst2::Plugin> m_plugin;
    std::u16string m_location; // as LoadPlugIn was given it
    std::string m_file; // the file loaded
    int32_t m_shellId = 0;
    std::vector<vst2::Plugin::ShellEffect> m_shellEffects; // a shell's list, else empty
    vst2::Processor m_processor;
    LONG m_rate = 44100;
    SHORT m_channels = 2;
    bool m_initFailed = false;
    LONGLONG m_sectionBegin = 0, m_sectionEnd = 0;
    std::vector<float> m_scratch;

    std::mutex m_listenerLock;
    std::function<void(const vst2::HostCall&)> m_listener;
    std::function<void()> m_changeListener;
};
