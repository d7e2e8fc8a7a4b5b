/*
 * Serves string resources from tables built in code. Each StringTable sorts its entries and
 * registers itself in a process-wide list when constructed, and leaves the list when destroyed.
 * FindString walks that list under a mutex, choosing tables by module, and LoadStringW copies the
 * result out in the Win32 manner.
 */
#include "win/resources.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "win/errors.h"
#include "win/lasterror.h"

namespace {

// Created on first use, so tables constructed during static initialization in other files can
// register, and never destroyed, so their destructors can still unregister at exit.
std::mutex& TablesMutex()
{
    static std::mutex* m = new std::mutex;
    return *m;
}
std::vector<const win::StringTable*>& Tables()
{
    static auto* tables = new std::vector<const win::StringTable*>;
    return *tables;
}
std::atomic<HMODULE> g_resourceModule{nullptr};

} // namespace

namespace win {

// The owning module is found from the address of the table itself, so this form suits tables with
// static storage. One on the heap lies in no image and gets a null module.
StringTable::StringTable(std::initializer_list<StringEntry> entries) : StringTable(ModuleFromAddress(this), entries) {}

StringTable::StringTable(HMODULE module, std::initializer_list<StringEntry> entries) : module_(module)
{
    entries_.reserve(entries.size());
    for (const auto& e : entries)
        entries_.emplace_back(e.id, e.text ? e.text : u"");
    // The first text given for an id wins, as a resource compiler would refuse doubles.
    std::stable_sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // unique keeps the first of each run of equal ids, which is the first one given only because
    // the sort is stable. {5,"a"}, {3,"b"}, {5,"c"} ends as {3,"b"}, {5,"a"}. Find's binary search
    // relies on this order.
    entries_.erase(
        std::unique(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
        entries_.end());
    // Comes last, because other threads can search the table as soon as it is in the list.
    Register();
}

void StringTable::Register()
{
    std::lock_guard lock(TablesMutex());
    Tables().push_back(this);
}

StringTable::~StringTable()
{
    std::lock_guard lock(TablesMutex());
    auto& t = Tables();
    t.erase(std::remove(t.begin(), t.end(), this), t.end());
}

const std::u16string* StringTable::Find(UINT id) const noexcept
{
    const auto it =
        std::lower_bound(entries_.begin(), entries_.end(), id, [](const auto& e, UINT key) { return e.first < key; });
    return it != entries_.end() && it->first == id ? &it->second : nullptr;
}

HMODULE ResourceModule() noexcept
{
    const HMODULE m = g_resourceModule.load();
    return m ? m : ProgramModule();
}

void SetResourceModule(HMODULE module) noexcept { g_resourceModule.store(module); }

// Searches the given module's tables in order of registration. With a null module it starts with
// the resource module and then takes the first match in any table. The result points into the
// table, so it is valid only while that table lives.
const std::u16string* FindString(HMODULE module, UINT id) noexcept
{
    std::lock_guard lock(TablesMutex());
    const HMODULE first = module ? module : ResourceModule();
    for (const StringTable* t : Tables())
        if (t->Module() == first)
            if (const auto* s = t->Find(id))
                return s;
    if (module)
        return nullptr;
    for (const StringTable* t : Tables())
        if (const auto* s = t->Find(id))
            return s;
    return nullptr;
}

} // namespace win

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) noexcept
{
    if (!buffer || bufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Null is replaced by the program's module here, so the choice made through SetResourceModule
    // does not apply.
    const std::u16string* text = win::FindString(module ? module : win::ProgramModule(), id);
    if (!text) {
        if (bufferMax > 0)
            buffer[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // With a size of zero, buffer is really the address of a pointer, which receives the table's
    // own text. The caller must not change or free it.
    if (bufferMax == 0) {
        *reinterpret_cast<const WCHAR**>(buffer) = text->c_str();
        return static_cast<int>(text->size());
    }
    // One unit is kept for the terminator: "Hello!" with bufferMax 5 stores "Hell" and returns 4.
    const std::size_t n = std::min(text->size(), static_cast<std::size_t>(bufferMax - 1));
    std::copy_n(text->data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}
