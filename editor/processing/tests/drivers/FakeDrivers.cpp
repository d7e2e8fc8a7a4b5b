/*
 * Serves two fake COM device drivers from a shared library, so that a dialog can list, select and
 * configure devices without audio hardware. DllGetClassObject picks one of two static factories by
 * class id, and the factory makes a driver object and tells it its letter and whether it offers a
 * settings dialog. The driver builds its device names from the letter and remembers the device it
 * is set to. Asked for its settings dialog, it shows nothing but notes that device and the
 * arguments in one shared record, which FakeDriverLastSettings copies out under the same lock.
 */
#include "FakeDrivers.h"

#include <atomic>
#include <mutex>

#include "Quillon.h"
#include "com/atl/object.h"
#include "com/runtime.h"

namespace {

// Counts the live driver objects for DllCanUnloadNow; the static factories are not counted.
std::atomic<long> g_objects{0};
std::mutex g_lock;
// Shared by both drivers and guarded by g_lock for writing as well as for reading.
FakeDriverSettingsCall g_last;

// One driver object answering as a grabber and as a playback device, as the dialog asks.
class Driver : public CComObjectRootEx<CComMultiThreadModel>,
               public IDeviceListInfo,
               public IAudioGrabber,
               public IAudioPlayback,
               public IDeviceSettingsDlg {
public:
    // The map is one per class, while the settings dialog depends on the object, so that entry
    // asks a function instead of naming the interface.
    BEGIN_COM_MAP(Driver)
    COM_INTERFACE_ENTRY_IID(IID_IDeviceListInfo, IDeviceListInfo)
    COM_INTERFACE_ENTRY_IID(IID_IAudioGrabber, IAudioGrabber)
    COM_INTERFACE_ENTRY_IID(IID_IAudioPlayback, IAudioPlayback)
    COM_INTERFACE_ENTRY_FUNC(IID_IDeviceSettingsDlg, 0, Settings)
    END_COM_MAP()

    Driver() { ++g_objects; }
    ~Driver() { --g_objects; }
    void Init(char16_t letter, bool settings)
    {
        letter_ = letter;
        settings_ = settings;
    }
    static HRESULT WINAPI Settings(void* self, REFIID, void** ppv, DWORD_PTR)
    {
        auto* d = static_cast<Driver*>(self);
        // Driver B answers here as if it did not implement the interface at all, although the C++
        // class does.
        if (!d->settings_) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        // The cast picks the right base subobject before the pointer becomes void*; the reference
        // added next belongs to the caller.
        auto* settings = static_cast<IDeviceSettingsDlg*>(d);
        settings->AddRef();
        *ppv = settings;
        return S_OK;
    }

    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // IDeviceListInfo
    STDMETHODIMP GetDeviceCount(LONG* n) override
    {
        *n = 2;
        return S_OK;
    }
    STDMETHODIMP GetDeviceName(LONG i, BSTR* name) override
    {
        // Accepts just the two indexes that GetDeviceCount announces.
        if (i < 0 || i > 1)
            return E_INVALIDARG;
        // For letter B and index 1 the last character is '1' + 1 = '2', which gives "Fake B 2".
        const char16_t text[] = {u'F', u'a', u'k', u'e', u' ', letter_, u' ', static_cast<char16_t>(u'1' + i), 0};
        *name = SysAllocString(text);
        return S_OK;
    }
    // IAudioGrabber
    STDMETHODIMP SetFormat(LONG, SHORT, SHORT) override { return S_OK; }
    STDMETHODIMP SetDevice(LONG i) override
    {
        device_ = i;
        return S_OK;
    }
    STDMETHODIMP SetRegistryKey(BSTR) override { return S_OK; }
    // IAudioPlayback
    STDMETHODIMP SetBufferLength(LONG) override { return S_OK; }
    STDMETHODIMP GetPlaybackPos(LONGLONG* p) override
    {
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP SetPosOffset(LONGLONG) override { return S_OK; }
    STDMETHODIMP GetPosOffset(LONGLONG* p) override
    {
        *p = 0;
        return S_OK;
    }
    STDMETHODIMP Break() override { return S_OK; }
    // The playback interface passes the index unsigned, the grabber signed; both overloads set the
    // same field.
    STDMETHODIMP SetDevice(ULONG i) override
    {
        device_ = static_cast<LONG>(i);
        return S_OK;
    }
    STDMETHODIMP AddAnalyzer(IAnalyzer*) override { return S_OK; }
    STDMETHODIMP IsLocked(VARIANT_BOOL* l) override
    {
        *l = VARIANT_FALSE;
        return S_OK;
    }
    // IDeviceSettingsDlg
    STDMETHODIMP ShowSettingsDlg(BSTR key, ULONG parent) override
    {
        std::lock_guard<std::mutex> lock(g_lock);
        ++g_last.calls;
        g_last.device = device_;
        // A null BSTR is a valid empty string, so it is not handed to the string constructor.
        g_last.key = key ? std::u16string(key) : std::u16string();
        g_last.parent = parent;
        return S_OK;
    }

private:
    char16_t letter_ = u'?';
    bool settings_ = false;
    LONG device_ = -1;
};

class Factory : public CComObjectRootEx<CComMultiThreadModelNoCS>, public IClassFactory {
public:
    BEGIN_COM_MAP(Factory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    void Init(char16_t letter, bool settings)
    {
        letter_ = letter;
        settings_ = settings;
    }
    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        CComObject<Driver>* d = nullptr;
        HRESULT hr = CComObject<Driver>::CreateInstance(&d);
        if (FAILED(hr))
            return hr;
        // Init precedes the query because riid may be the settings interface, whose answer depends
        // on settings_.
        d->Init(letter_, settings_);
        // A new CComObject has no references. This one keeps it alive through the query; the
        // Release then deletes the object if the query failed, or leaves the caller's reference.
        d->AddRef();
        hr = d->QueryInterface(riid, ppv);
        d->Release();
        return hr;
    }
    STDMETHODIMP LockServer(BOOL) override { return S_OK; }

private:
    char16_t letter_ = u'?';
    bool settings_ = false;
};

CComObjectStackEx<Factory>& FactoryA()
{
    static CComObjectStackEx<Factory> f;
    // Runs on each call, with the same values each time.
    f.Init(u'A', true);
    return f;
}

CComObjectStackEx<Factory>& FactoryB()
{
    static CComObjectStackEx<Factory> f;
    f.Init(u'B', false);
    return f;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void FakeDriverLastSettings(FakeDriverSettingsCall* out)
{
    std::lock_guard<std::mutex> lock(g_lock);
    *out = g_last;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid == kFakeDriverA)
        return FactoryA().QueryInterface(riid, ppv);
    if (clsid == kFakeDriverB)
        return FactoryB().QueryInterface(riid, ppv);
    // The broken class ends here, like an unknown one.
    return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow()
{
    return g_objects.load() == 0 ? S_OK : S_FALSE;
}
