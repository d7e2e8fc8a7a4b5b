// In-process marshalling: objects wait in a table under a token that the stream
// carries, so no pointer is ever written into a stream.
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>

#include "com/runtime.h"
#include "com/stream.h"

namespace {

constexpr BYTE kMagic[4] = {'H', 'M', 'R', 'S'};
constexpr ULONG kTokenBytes = 16; // magic, process id (LE32), entry id (LE64)

struct Entry {
    IUnknown* object; // holds a reference
    DWORD flags;
};

struct Table {
    std::mutex lock;
    std::map<ULONGLONG, Entry> entries;
    ULONGLONG next = 1;
};

Table& State()
{
    static auto* table = new Table;
    return *table;
}

void PutLe(BYTE* p, ULONGLONG v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = static_cast<BYTE>(v >> (8 * i));
}

ULONGLONG GetLe(const BYTE* p, int bytes)
{
    ULONGLONG v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// Reads a token and returns its entry id; CO_E_OBJNOTCONNECTED for a token of another
// process or of nothing.
HRESULT ReadToken(IStream* pStm, ULONGLONG& id)
{
    if (pStm == nullptr)
        return E_INVALIDARG;
    BYTE token[kTokenBytes];
    ULONG got = 0;
    HRESULT hr = pStm->Read(token, kTokenBytes, &got);
    if (FAILED(hr))
        return hr;
    if (got != kTokenBytes || std::memcmp(token, kMagic, 4) != 0)
        return STG_E_READFAULT;
    if (GetLe(token + 4, 4) != static_cast<ULONGLONG>(static_cast<std::uint32_t>(getpid())))
        return CO_E_OBJNOTCONNECTED;
    id = GetLe(token + 8, 8);
    return S_OK;
}

} // namespace

HRESULT CoMarshalInterface(IStream* pStm, REFIID riid, IUnknown* pUnk, DWORD, LPVOID, DWORD mshlflags)
{
    if (pStm == nullptr || pUnk == nullptr)
        return E_INVALIDARG;
    IUnknown* object = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&object));
    if (FAILED(hr))
        return hr;
    Table& t = State();
    ULONGLONG id;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        id = t.next++;
        t.entries[id] = {object, mshlflags};
    }
    BYTE token[kTokenBytes];
    std::memcpy(token, kMagic, 4);
    PutLe(token + 4, static_cast<std::uint32_t>(getpid()), 4);
    PutLe(token + 8, id, 8);
    ULONG written = 0;
    hr = pStm->Write(token, kTokenBytes, &written);
    if (FAILED(hr) || written != kTokenBytes) {
        std::lock_guard<std::mutex> lock(t.lock);
        t.entries.erase(id);
        object->Release();
        return FAILED(hr) ? hr : STG_E_MEDIUMFULL;
    }
    return S_OK;
}

HRESULT CoUnmarshalInterface(IStream* pStm, REFIID riid, LPVOID* ppv)
{
    if (ppv == nullptr)
        return E_INVALIDARG;
    *ppv = nullptr;
    ULONGLONG id = 0;
    HRESULT hr = ReadToken(pStm, id);
    if (FAILED(hr))
        return hr;
    Table& t = State();
    IUnknown* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        auto it = t.entries.find(id);
        if (it == t.entries.end())
            return CO_E_OBJNOTCONNECTED;
        object = it->second.object;
        if (it->second.flags == MSHLFLAGS_NORMAL) {
            t.entries.erase(it); // its reference now serves this unmarshal
        } else {
            object->AddRef();
        }
    }
    hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

HRESULT CoReleaseMarshalData(IStream* pStm)
{
    ULONGLONG id = 0;
    HRESULT hr = ReadToken(pStm, id);
    if (FAILED(hr))
        return hr;
    Table& t = State();
    IUnknown* object = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.lock);
        auto it = t.entries.find(id);
        if (it == t.entries.end())
            return CO_E_OBJNOTCONNECTED;
        object = it->second.object;
        t.entries.erase(it);
    }
    object->Release();
    return S_OK;
}
