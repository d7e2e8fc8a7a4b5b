// The module of a local server program: its classes' objects registered for local
// activation, the command-line switches that register and unregister it, and its
// lifetime (a monitor thread sees the last object or lock go, suspends the class
// objects and ends the main thread's loop; the program revokes its class objects,
// lingers and ends).
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "com/atl/module.h"
#include "com/local_server.h"
#include "com/runtime.h"
#include "win/strings.h"

namespace com::atl {

// The running program's file.
inline std::u16string ProgramPath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? win::Utf8ToUtf16(std::string(buf, static_cast<std::size_t>(n))) : std::u16string();
}

// Registration of a local server: its classes name programPath under LocalServer32, and
// perUser writes under HKCU\Software\Classes instead of HKEY_CLASSES_ROOT.
HRESULT RegisterLocalServer(const ModuleInfo& module, const ObjectEntry* map, const std::u16string& programPath,
                            bool registerTypeLib, bool perUser);
HRESULT UnregisterLocalServer(const ModuleInfo& module, const ObjectEntry* map, bool unregisterTypeLib, bool perUser);

// Set when a client made an object or took a lock, so the monitor sees activity that
// came and went between two of its looks.
inline __attribute__((visibility("hidden"))) std::atomic<bool> g_localServerActivity{false};

// The class object of a local server's class. References to it do not keep the server
// running (only LockServer does), so registering it leaves the lock count alone.
class CComLocalClassFactory : public IClassFactory {
public:
    explicit CComLocalClassFactory(_ATL_CREATORFUNC* creator) : m_creator(creator) {}

    STDMETHOD(QueryInterface)(REFIID iid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++m_refs; }
    STDMETHOD_(ULONG, Release)() override
    {
        const ULONG n = --m_refs;
        if (n == 0)
            delete this;
        return n;
    }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr && riid != IID_IUnknown)
            return CLASS_E_NOAGGREGATION;
        const HRESULT hr = m_creator(outer, riid, ppv);
        if (SUCCEEDED(hr))
            g_localServerActivity = true;
        return hr;
    }
    STDMETHOD(LockServer)(BOOL fLock) override
    {
        if (fLock)
            g_localServerActivity = true;
        if (fLock)
            ModuleLock();
        else
            ModuleUnlock();
        return S_OK;
    }

private:
    virtual ~CComLocalClassFactory() = default;
    std::atomic<ULONG> m_refs{1};
    _ATL_CREATORFUNC* m_creator;
};

} // namespace com::atl

template <class T> class CAtlExeModuleT : public CAtlModuleT<T> {
public:
    // How long the program lingers after its class objects are revoked.
    DWORD m_dwTimeOut = 1000;

    HRESULT RegisterClassObjects(DWORD context, DWORD flags)
    {
        for (auto* e = ::com::atl::g_objectMap; e != nullptr; e = e->next) {
            auto* factory = new (std::nothrow)::com::atl::CComLocalClassFactory(e->createInstance);
            if (factory == nullptr)
                return E_OUTOFMEMORY;
            DWORD cookie = 0;
            const HRESULT hr = CoRegisterClassObject(*e->clsid, factory, context, flags, &cookie);
            factory->Release();
            if (FAILED(hr))
                return hr;
            m_cookies.push_back(cookie);
        }
        return S_OK;
    }
    HRESULT RevokeClassObjects()
    {
        HRESULT result = S_OK;
        for (DWORD cookie : m_cookies) {
            const HRESULT hr = CoRevokeClassObject(cookie);
            if (FAILED(hr))
                result = hr;
        }
        m_cookies.clear();
        return result;
    }

    HRESULT RegisterServer(BOOL bRegTypeLib = TRUE, bool perUser = false)
    {
        return ::com::atl::RegisterLocalServer(T::GetModuleInfo(), ::com::atl::g_objectMap, ::com::atl::ProgramPath(),
                                               bRegTypeLib != FALSE, perUser);
    }
    HRESULT UnregisterServer(BOOL bUnRegTypeLib = TRUE, bool perUser = false)
    {
        return ::com::atl::UnregisterLocalServer(T::GetModuleInfo(), ::com::atl::g_objectMap, bUnRegTypeLib != FALSE,
                                                 perUser);
    }

    // Handles a registration switch ("-" or "/" before the name, any letter case):
    // false with the program's exit code when one was given, true to run the server.
    bool ParseCommandLine(int argc, char** argv, int& exitCode)
    {
        for (int i = 1; i < argc; ++i) {
            const char* a = argv[i];
            if (a[0] != '-' && a[0] != '/')
                continue;
            const std::u16string name = win::Utf8ToUtf16(a + 1);
            HRESULT hr = S_OK;
            if (Is(name, u"RegServer"))
                hr = RegisterServer(TRUE, false);
            else if (Is(name, u"UnregServer"))
                hr = UnregisterServer(TRUE, false);
            else if (Is(name, u"RegServerPerUser"))
                hr = RegisterServer(TRUE, true);
            else if (Is(name, u"UnregServerPerUser"))
                hr = UnregisterServer(TRUE, true);
            else
                continue; // "Embedding" and anything else: serve
            exitCode = SUCCEEDED(hr) ? 0 : 1;
            return false;
        }
        return true;
    }

    // Serves until the last object and lock are gone; the exit code.
    int Run()
    {
        CoInitialize(nullptr);
        HRESULT hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
        bool served = false;
        if (SUCCEEDED(hr)) {
            CoResumeClassObjects();
            std::thread monitor([this] { MonitorShutdown(); });
            served = ::com::ServeLocalServer(
                AppId().c_str(), [](void* self) { return static_cast<CAtlExeModuleT*>(self)->GetLockCount() == 0; },
                this);
            {
                std::lock_guard<std::mutex> lock(m_monitorLock);
                m_exit = true;
                m_monitor.notify_all();
            }
            monitor.join();
        }
        RevokeClassObjects();
        if (served)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_dwTimeOut));
        CoUninitialize();
        return served ? 0 : 1;
    }

    int WinMain(int argc, char** argv)
    {
        int exitCode = 0;
        if (!ParseCommandLine(argc, argv, exitCode))
            return exitCode;
        return Run();
    }

private:
    static bool Is(const std::u16string& a, const char16_t* b) { return ::com::typelib::NamesEqual(a.c_str(), b); }

    // The rendezvous name clients use: the AppID, else the first class's CLSID.
    static std::u16string AppId()
    {
        const ::com::atl::ModuleInfo m = T::GetModuleInfo();
        if (m.appId != nullptr)
            return m.appId;
        return ::com::atl::g_objectMap != nullptr ? ::com::GuidToString(*::com::atl::g_objectMap->clsid)
                                                  : std::u16string();
    }
    // Watches the module's count of objects and locks: once it has been up and falls to
    // zero, the class objects are suspended and the main thread's loop is asked to end.
    // The loop declines when a client made an object in the meantime (its class object
    // was handed out before the suspension); the watch then goes on.
    void MonitorShutdown()
    {
        bool active = false;
        std::unique_lock<std::mutex> lock(m_monitorLock);
        while (!m_exit) {
            m_monitor.wait_for(lock, std::chrono::milliseconds(20));
            const bool recent = ::com::atl::g_localServerActivity.exchange(false);
            const LONG count = this->GetLockCount();
            if (count > 0 || recent) {
                active = true;
            } else if (active) {
                active = false;
                CoSuspendClassObjects();
                ::com::StopLocalServer();
            }
        }
    }

    std::vector<DWORD> m_cookies;
    std::mutex m_monitorLock;
    std::condition_variable m_monitor;
    bool m_exit = false;
};
