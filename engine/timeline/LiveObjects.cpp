#include "LiveObjects.h"

#include <random>

#include "ClientData.h"
#include "win/idtable.h"

namespace engine {

namespace {

// A random start keeps tokens read from an older session from naming a new object. The start
// lies in the lower half of the range, so at least 2^63 tokens follow it before the table
// would refuse to issue more.
std::uint64_t FirstToken()
{
    std::random_device random;
    const std::uint64_t start = (std::uint64_t(random()) << 32 | random()) & 0x7FFFFFFFFFFFFFFFull;
    return start | 1;
}

win::IdTable<CComPtr<IUnknown>>& TheTable()
{
    static win::IdTable<CComPtr<IUnknown>> table(FirstToken());
    return table;
}

} // namespace

std::uint64_t RegisterLiveObject(IUnknown* object)
{
    if (!object)
        return 0;
    CComPtr<IUnknown> identity;
    object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity));
    if (!identity)
        return 0;
    const std::uint64_t token = TheTable().Add(std::move(identity));
    NoteModelChange(); // a solo token may name this object
    return token;
}

bool RevokeLiveObject(std::uint64_t token)
{
    // The reference is released after the table's lock, so a destructor may use the table.
    const bool removed = TheTable().Remove(token);
    NoteModelChange(); // a solo of this object ends
    return removed;
}

CComPtr<IUnknown> ResolveLiveObject(std::uint64_t token) { return TheTable().Find(token); }

} // namespace engine
