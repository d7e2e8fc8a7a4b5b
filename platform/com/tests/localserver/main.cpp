// The local server program the object-model tests register and start by CLSID: two
// classes over one probe interface that adds, echoes, waits, fails and exits on demand.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "LocalProbe.h"
#include "com/atl/dispatch.h"
#include "com/atl/exe_module.h"

namespace {

// Runs a COM local server that offers two coclasses with the same behaviour under different
// CLSIDs. main hands control to the module's WinMain, and the object entries give the module the
// classes it can create. Both classes take their methods from one template, which also keeps a
// shared count of living objects. Some methods misbehave on request: they stall, return a chosen
// HRESULT, end the process in mid-call or leave a child process behind.
class CLocalProbeModule : public CAtlExeModuleT<CLocalProbeModule> {
public:
    DECLARE_TYPELIB(LocalProbe_typeinfo::library)
    DECLARE_REGISTRY_APPID(u"{4B1F7C2E-93D5-4A61-8E0B-6C2D9F31A7E4}", u"LocalProbe", u"local_probe_server")
};

CLocalProbeModule g_module;
// Kept outside the template because a static member of CProbeBase would be separate for CProbe and
// CTwin; Objects counts both together.
std::atomic<LONG> g_objects{0};

template <class T, const CLSID* clsid>
class CProbeBase : public CComObjectRootEx<CComSingleThreadModel>,
                   public CComCoClass<T, clsid>,
                   public IDispatchImpl<ILocalProbe>,
                   public IProvideClassInfoImpl<clsid> {
public:
    // Paired with FinalRelease, so Objects also counts the object that answers it and gives at
    // least 1.
    HRESULT FinalConstruct()
    {
        ++g_objects;
        return S_OK;
    }
    void FinalRelease() { --g_objects; }

    STDMETHOD(Add)(LONG nA, LONG nB, LONG* pnSum) override
    {
        if (pnSum == nullptr)
            return E_POINTER;
        *pnSum = nA + nB;
        return S_OK;
    }
    STDMETHOD(Echo)(BSTR bstrText, BSTR* pbstrCopy) override
    {
        if (pbstrCopy == nullptr)
            return E_POINTER;
        *pbstrCopy = bstrText != nullptr ? SysAllocStringLen(bstrText, SysStringLen(bstrText)) : nullptr;
        return S_OK;
    }
    STDMETHOD(Split)(BSTR bstrText, LONG* pnLength, BSTR* pbstrFirst) override
    {
        if (pnLength == nullptr || pbstrFirst == nullptr)
            return E_POINTER;
        // SysStringLen gives 0 for a null BSTR, and the copy below then asks for no characters;
        // "abc" gives 3 and "a".
        const UINT n = SysStringLen(bstrText);
        *pnLength = static_cast<LONG>(n);
        *pbstrFirst = SysAllocStringLen(bstrText, n > 0 ? 1 : 0);
        return S_OK;
    }
    STDMETHOD(Wait)(LONG nMilliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(nMilliseconds));
        return S_OK;
    }
    // _exit ends the process without destructors or exit handlers, so the caller gets no result
    // from this call.
    STDMETHOD(Exit)(LONG nCode) override { _exit(static_cast<int>(nCode)); }
    STDMETHOD(Fail)(LONG hr) override { return static_cast<HRESULT>(hr); }
    STDMETHOD(Objects)(LONG* pnCount) override
    {
        if (pnCount == nullptr)
            return E_POINTER;
        *pnCount = g_objects.load();
        return S_OK;
    }
    STDMETHOD(Append)(BSTR* pbstrText, BSTR bstrTail) override
    {
        if (pbstrText == nullptr)
            return E_POINTER;
        std::u16string text(*pbstrText != nullptr ? *pbstrText : u"");
        text.append(bstrTail != nullptr ? bstrTail : u"");
        // Freed only now that text holds its own copy; the in-out slot then receives the
        // replacement.
        SysFreeString(*pbstrText);
        *pbstrText = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        return S_OK;
    }
    STDMETHOD(Scale)(DOUBLE) override { return S_OK; }
    // A child that keeps the server's descriptors open, as a plug-in's helper might;
    // the server then exits or hangs.
    STDMETHOD(Fork)(BSTR bstrPidFile, LONG nParentExits) override
    {
        const std::string file = win::Utf16ToUtf8(bstrPidFile != nullptr ? bstrPidFile : u"");
        const pid_t child = fork();
        // The child must not return from this method, or a second copy of the server would run on.
        if (child == 0) {
            const std::string pid = std::to_string(getpid());
            const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            (void)!write(fd, pid.data(), pid.size());
            close(fd);
            sleep(600);
            _exit(0);
        }
        // Nonzero ends the server while its child still lives; zero holds the caller for 600
        // seconds before S_OK.
        if (nParentExits != 0)
            _exit(0);
        sleep(600);
        return S_OK;
    }
};

class CProbe : public CProbeBase<CProbe, &CLSID_CProbe> {
public:
    BEGIN_COM_MAP(CProbe)
    COM_INTERFACE_ENTRY(ILocalProbe)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};
OBJECT_ENTRY_AUTO(CLSID_CProbe, CProbe)

class CTwin : public CProbeBase<CTwin, &CLSID_CTwin> {
public:
    BEGIN_COM_MAP(CTwin)
    COM_INTERFACE_ENTRY(ILocalProbe)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IProvideClassInfo)
    END_COM_MAP()
};
OBJECT_ENTRY_AUTO(CLSID_CTwin, CTwin)

} // namespace

int main(int argc, char** argv) { return g_module.WinMain(argc, argv); }
