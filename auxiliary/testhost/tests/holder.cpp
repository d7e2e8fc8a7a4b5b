// A client of the test host for the tests to start as a process of its own: it creates
// CDXFilterTest and CVSTPlugInTest (CLSCTX_ALL), has the plug-in test load the file given
// as its argument, if any, prints the server process of each object on one line, then
// holds them until its standard input closes (or it is killed).
#include <unistd.h>

#include <cstdio>

#include "Ostrand.h"
#include "com/atl/base.h"
#include "com/local_server.h"
#include "win/strings.h"

int main(int argc, char** argv)
{
    CoInitialize(nullptr);
    com::SetLocalServerCallTimeout(120000); // a loaded machine starts servers slowly
    DWORD filterServer = 0, plugInServer = 0;
    {
        CComPtr<IDXFilterTest> filter;
        CComPtr<IVSTPlugInTest> plugIn;
        HRESULT hr = CoCreateInstance(CLSID_CDXFilterTest, nullptr, CLSCTX_ALL, IID_IDXFilterTest,
                                      reinterpret_cast<void**>(&filter));
        if (SUCCEEDED(hr))
            hr = CoCreateInstance(CLSID_CVSTPlugInTest, nullptr, CLSCTX_ALL, IID_IVSTPlugInTest,
                                  reinterpret_cast<void**>(&plugIn));
        if (SUCCEEDED(hr) && argc > 1)
            hr = plugIn->CheckPlugIn(CComBSTR(win::Utf8ToUtf16(argv[1]).c_str()));
        if (SUCCEEDED(hr)) {
            com::LocalServerProcessId(filter, &filterServer);
            com::LocalServerProcessId(plugIn, &plugInServer);
        } else {
            std::fprintf(stderr, "holder: 0x%08x\n", static_cast<unsigned>(hr));
        }
        std::printf("%u %u\n", static_cast<unsigned>(filterServer), static_cast<unsigned>(plugInServer));
        std::fflush(stdout);
        char byte;
        while (read(0, &byte, 1) > 0) {}
    }
    CoUninitialize();
    return filterServer != 0 ? 0 : 1;
}
