// Input: a whole container file. It is opened and walked the way a session loader walks one:
// lists entered by type, objects found, read and left, blocks loaded into a client data store,
// with every navigation call checked for balance.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ClientData.h"
#include "ContainerFile.h"
#include "TimelineObjects.h"
#include "win/strings.h"

using namespace engine;

namespace {

char g_folder[] = "/tmp/container-fuzz.XXXXXX";

const std::string& Path()
{
    static const std::string path = [] {
        const char* made = ::mkdtemp(g_folder);
        if (!made)
            std::abort();
        std::atexit([] {
            ::unlink((std::string(g_folder) + "/input").c_str());
            ::rmdir(g_folder);
        });
        return std::string(made) + "/input";
    }();
    return path;
}

// The types the seed files use, so the walk follows their structure.
const GUID kTypes[] = {
    {0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}},
    {0xA0A1A2A3, 0xB0B1, 0xC0C1, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0xDEADBEEF, 0x0102, 0x0304, {9, 8, 7, 6, 5, 4, 3, 2}},
    {0x0BADF00D, 0x0506, 0x0708, {1, 1, 2, 3, 5, 8, 13, 21}},
    {0x01020304, 0x0506, 0x0708, {1, 2, 3, 4, 5, 6, 7, 8}},
    {0x0A0B0C0D, 0x0E0F, 0x1011, {8, 7, 6, 5, 4, 3, 2, 1}},
};

void Walk(IUBRFReader* r, IAbstractData* store, int depth)
{
    for (const GUID& g : kTypes) {
        ULONGLONG size = 0;
        VARIANT_BOOL found = VARIANT_FALSE;
        if (r->EnterSingleObject(g, VARIANT_TRUE, &size, &found) == S_OK && found) {
            std::vector<BYTE> buf(static_cast<std::size_t>(std::min<ULONGLONG>(size, 4096)));
            r->Read(buf.data(), static_cast<LONG>(buf.size()));
            r->ExitSingleObject();
        }
        BYTE small[8];
        r->ReadObject(g, VARIANT_FALSE, small, 4);
        store->LoadData(g, r);
    }
    if (depth >= 8)
        return;
    for (const GUID& g : kTypes) {
        ULONG count = 0;
        // Only a list that was found (and says it holds items) is worth walking again.
        if (r->EnterObjectList(g, VARIANT_TRUE, &count) == S_OK && count > 0)
            Walk(r, store, depth + 1);
        if (FAILED(r->ExitObjectList()))
            std::abort(); // every EnterObjectList has a scope to leave
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FILE* f = std::fopen(Path().c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);

    CComPtr<IUBRFReader> reader;
    CComPtr<IAbstractData> store;
    if (FAILED(CreateTimelineObject(CLSID_CUBRFReader, &reader)) ||
        FAILED(CreateTimelineObject(CLSID_CAudioBus, &store)))
        std::abort();
    CComBSTR path(win::Utf8ToUtf16(Path()).c_str());
    if (reader->Open(path) == S_OK) {
        Walk(reader.p, store.p, 0);
        if (reader->ExitObjectList() != E_FAIL)
            std::abort(); // the walk left no scope behind
    }
    return 0;
}
