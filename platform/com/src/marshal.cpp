// In-process marshalling: objects wait in a table under a token that the stream
// carries, so no pointer is ever written into a stream.
#include <unistd.h>

#include <cstring>

#include "com/atl/base.h"
#include "com/runtime.h"
#include "com/stream.h"
#include "win/idtable.h"

namespace {

constexpr BYTE kMagic[4] = {'H', 'M', 'R', 'S'};
constexpr ULONG kTokenBytes = 16; // magic, process id (LE32), entry id (LE64)

struct Entry {
    CComPtr<IUnknown> object; // the marshalled interface
    DWORD flags;
};

// Entry ids are issued once, so a token that was unmarshalled or released names nothing.
using Table = win::IdTable<Entry, ULONGLONG>;

Table& State()
{
    static auto* table = new Table; // outlives static destructors of other objects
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
[[nodiscard]] HRESULT ReadToken(IStream* pStm, ULONGLONG& id)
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
    CComPtr<IUnknown> object;
    HRESULT hr = pUnk->QueryInterface(riid, reinterpret_cast<void**>(&object));
    if (FAILED(hr))
        return hr;
    const ULONGLONG id = State().Add(Entry{std::move(object), mshlflags});
    if (id == 0)
        return E_OUTOFMEMORY; // every token is spent
    BYTE token[kTokenBytes];
    std::memcpy(token, kMagic, 4);
    PutLe(token + 4, static_cast<std::uint32_t>(getpid()), 4);
    PutLe(token + 8, id, 8);
    ULONG written = 0;
    hr = pStm->Write(token, kTokenBytes, &written);
    if (FAILED(hr) || written != kTokenBytes) {
        State().Remove(id);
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
    // A normal marshal serves one unmarshal: finding and removing it is one step, so two
    // threads reading the same token cannot both succeed.
    CComPtr<IUnknown> object;
    const bool found = State().Visit(id, [&](Entry& e) {
        object = e.object;
        return e.flags == MSHLFLAGS_NORMAL ? Table::After::Remove : Table::After::Keep;
    });
    if (!found)
        return CO_E_OBJNOTCONNECTED;
    return object->QueryInterface(riid, ppv);
}

HRESULT CoReleaseMarshalData(IStream* pStm)
{
    ULONGLONG id = 0;
    HRESULT hr = ReadToken(pStm, id);
    if (FAILED(hr))
        return hr;
    // The reference goes when the taken entry does, outside the table's lock.
    return State().Remove(id) ? S_OK : CO_E_OBJNOTCONNECTED;
}
