#include <unordered_map>

#include "kernel.h"
#include "win/errors.h"
#include "win/lasterror.h"
#include "win/strings.h"
#include "win/threads.h"

namespace win::detail {
namespace {

struct Table {
    std::mutex mutex;
    std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
    // Values are never reused, so a stale handle can not reach a newer object.
    std::uintptr_t next = 0x1000;
};

Table& TheTable()
{
    static Table* table = new Table; // outlives static destructors of other objects
    return *table;
}

} // namespace

std::mutex& SyncMutex() noexcept
{
    static std::mutex* m = new std::mutex;
    return *m;
}

HANDLE InsertHandle(std::shared_ptr<KernelObject> object)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const std::uintptr_t value = t.next;
    t.next += 4;
    t.objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle)
{
    Table& t = TheTable();
    std::lock_guard lock(t.mutex);
    const auto it = t.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.objects.end())
        return nullptr;
    auto object = std::move(it->second);
    t.objects.erase(it);
    return object;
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
