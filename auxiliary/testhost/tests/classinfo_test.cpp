// A client that has the Ostrand type information asks the server's objects for their class:
// the proxies answer IProvideClassInfo from that information, across the process, with the
// coclass and its default interface.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Ostrand.h"
#include "com/atl/base.h"
#include "com/local_server.h"
#include "com/runtime.h"
#include "com/typeinfo.h"
#include "win/strings.h"

// Registers the server and the libraries it needs by running their programs, then creates each
// class out of process and asks the returned proxy for its class description. From there it
// follows the type information down: the coclass must carry the class id that was created, and its
// single implemented interface must carry the interface id and the default flag. Last it checks
// that asking for the description did not lead to a second object identity. Registration has to
// come before the first activation.
extern char** environ;

// Announces the Ostrand tables to this process, as a client built with them would.
[[maybe_unused]] __attribute__((used)) static const com::typelib::LibraryInfo* const kOstrandTables =
    &Ostrand_typeinfo::library;

namespace {

int RunProgram(std::vector<std::string> args)
{
    // The pointers reach into the strings of args, a copy owned by this call, so the strings must
    // stay put until the spawn has read them.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    // A signal may interrupt the wait; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

GUID GuidOf(ITypeInfo* info)
{
    // A null or failing description gives the all-zero GUID, which matches no id the test expects,
    // so the comparison fails without a crash.
    TYPEATTR* attr = nullptr;
    if (info == nullptr || FAILED(info->GetTypeAttr(&attr)))
        return GUID{};
    // Copied first, because the structure belongs to the type information and ends with
    // ReleaseTypeAttr.
    const GUID g = attr->guid;
    info->ReleaseTypeAttr(attr);
    return g;
}

TEST(OstrandClassInfo, ProxiesDescribeTheirClassAcrossTheProcess)
{
    CoInitialize(nullptr);
    com::SetLocalServerCallTimeout(120000); // a loaded machine may start the server slowly
    ASSERT_EQ(RunProgram({OSTRAND, "-RegServer"}), 0);
    for (const char* lib : {DSHOW_SYSTEM, FERNLACE_LIBRARY, VSTHOST_SERVER})
        ASSERT_EQ(RunProgram({COM_REGSVR, "-s", lib}), 0) << lib;

    const struct {
        const CLSID* clsid;
        const IID* iid;
    } classes[] = {{&CLSID_CDXFilterTest, &IID_IDXFilterTest}, {&CLSID_CVSTPlugInTest, &IID_IVSTPlugInTest}};
    for (const auto& c : classes) {
        SCOPED_TRACE(win::Utf16ToUtf8(com::GuidToString(*c.clsid)));
        CComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_LOCAL_SERVER, *c.iid, reinterpret_cast<void**>(&object)),
                  S_OK);
        DWORD pid = 0;
        ASSERT_EQ(com::LocalServerProcessId(object, &pid), S_OK);
        EXPECT_NE(pid, static_cast<DWORD>(getpid()));

        CComQIPtr<IProvideClassInfo> info(object);
        ASSERT_TRUE(info);
        CComPtr<ITypeInfo> coclass;
        ASSERT_EQ(info->GetClassInfo(&coclass), S_OK);
        EXPECT_EQ(GuidOf(coclass), *c.clsid);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->typekind, TKIND_COCLASS);
        EXPECT_EQ(attr->cImplTypes, 1);
        coclass->ReleaseTypeAttr(attr);
        // An interface is reached in two steps: index 0 gives a reference, and the same ITypeInfo
        // resolves it.
        HREFTYPE ref = 0;
        ASSERT_EQ(coclass->GetRefTypeOfImplType(0, &ref), S_OK);
        CComPtr<ITypeInfo> itf;
        ASSERT_EQ(coclass->GetRefTypeInfo(ref, &itf), S_OK);
        EXPECT_EQ(GuidOf(itf), *c.iid);
        INT flags = 0;
        ASSERT_EQ(coclass->GetImplTypeFlags(0, &flags), S_OK);
        EXPECT_EQ(flags, IMPLTYPEFLAG_FDEFAULT);

        // The object's own identity is the same proxy, and calls still cross.
        CComPtr<IUnknown> identity, objectIdentity;
        ASSERT_EQ(info->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
        ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&objectIdentity)), S_OK);
        // COM compares identity by the IUnknown pointer, so both routes must give the same
        // address.
        EXPECT_EQ(identity.p, objectIdentity.p);
        CComQIPtr<IDispatch> disp(info);
        ASSERT_TRUE(disp);
        UINT count = 0;
        EXPECT_EQ(disp->GetTypeInfoCount(&count), S_OK);
        EXPECT_EQ(count, 1u);
    }
    CoUninitialize();
}

} // namespace
