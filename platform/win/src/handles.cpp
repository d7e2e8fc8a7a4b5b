#include <new>

#include "kernel.h"
#include "win/idtable.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/strings.h"
#include "win/threads.h"

namespace win::detail {
namespace {

// Handle values step by 4 from 0x1000, as kernel handles do; never reused, so a stale
// handle cannot reach a newer object.
using Table = IdTable<std::shared_ptr<KernelObject>, std::uintptr_t>;

Table& TheTable()
{
    static Table* table = new Table(0x1000, 4); // outlives static destructors of other objects
    return *table;
}

std::uintptr_t ValueOf(HANDLE handle) noexcept { return reinterpret_cast<std::uintptr_t>(handle); }

} // namespace

std::mutex& SyncMutex() noexcept
{
    static std::mutex* m = new std::mutex;
    return *m;
}

namespace {
// Made while the library loads, on the loading thread, before any thread of ours exists: a
// ThreadSanitizer build of a program over this (uninstrumented) library then sees them made
// before every use. Callers during other libraries' start-up still get them on first use.
[[maybe_unused]] const bool g_madeAtLoad = (TheTable(), SyncMutex(), true);
} // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    const std::uintptr_t value = TheTable().Add(std::move(object));
    if (value == 0)
        throw std::bad_alloc(); // every handle value is spent: callers answer ERROR_NOT_ENOUGH_MEMORY
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) { return TheTable().Find(ValueOf(handle)); }

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle)
{
    std::optional<std::shared_ptr<KernelObject>> object = TheTable().Take(ValueOf(handle));
    return object ? std::move(*object) : nullptr;
}

bool ObjectName(LPCWSTR name, std::string& out)
{
    out.clear();
    if (!name)
        return true;
    std::u16string_view n(name);
    for (std::u16string_view prefix : {std::u16string_view(u"Local\\"), std::u16string_view(u"Global\\")})
        if (n.substr(0, prefix.size()) == prefix) {
            n.remove_prefix(prefix.size());
            break;
        }
    if (n.find(u'\\') != std::u16string_view::npos || n.size() > MAX_PATH)
        return false;
    out = Utf16ToUtf8(n);
    return true;
}

} // namespace win::detail

BOOL CloseHandle(HANDLE handle) noexcept
{
    std::shared_ptr<win::detail::KernelObject> object = win::detail::RemoveHandle(handle);
    if (!object)
        return win::Fail(ERROR_INVALID_HANDLE);
    object.reset(); // the object's own clean-up runs here, outside the table lock
    return TRUE;
}

BOOL DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD, BOOL,
                     DWORD options) noexcept
{
    if (sourceProcess != GetCurrentProcess() || targetProcess != GetCurrentProcess())
        return win::Fail(ERROR_INVALID_HANDLE);
    if (!target)
        return win::Fail(ERROR_INVALID_PARAMETER);
    auto object =
        (options & DUPLICATE_CLOSE_SOURCE) ? win::detail::RemoveHandle(source) : win::detail::LookupHandle(source);
    if (!object)
        return win::Fail(ERROR_INVALID_HANDLE);
    try {
        *target = win::detail::InsertHandle(std::move(object));
    } catch (...) {
        return win::Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    return TRUE;
}
