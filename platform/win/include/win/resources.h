// String resources: each deliverable registers its own table of ids and texts under
// its module handle, and LoadString finds them by module and id.
//
//     static const win::StringTable kStrings{
//         {101, u"Harmolith"},
//         {102, u"The file %s could not be opened."},
//     };
//
// A table defined in a shared library registers under that library, one defined in
// the program under the program. Texts are copied, so any string may be given.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "win/module.h"
#include "win/types.h"

namespace win {

struct StringEntry {
    UINT id;
    const char16_t* text;
};

class StringTable {
public:
    // Registers under the module whose image holds this object.
    StringTable(std::initializer_list<StringEntry> entries);
    StringTable(HMODULE module, std::initializer_list<StringEntry> entries);
    ~StringTable();
    StringTable(const StringTable&) = delete;
    StringTable& operator=(const StringTable&) = delete;

    HMODULE Module() const noexcept { return module_; }
    const std::u16string* Find(UINT id) const noexcept;

private:
    void Register();
    HMODULE module_;
    std::vector<std::pair<UINT, std::u16string>> entries_; // sorted by id
};

// Where CString::LoadString(id) looks first; the program unless set. Other
// registered modules are searched after it, in the order they registered.
HMODULE ResourceModule() noexcept;
void SetResourceModule(HMODULE module) noexcept;

// The text of `id`: in `module` when given, else ResourceModule() then every table.
// Null when absent.
const std::u16string* FindString(HMODULE module, UINT id) noexcept;

} // namespace win

// Copies at most bufferMax-1 units and a terminator and answers the count copied.
// With bufferMax 0, *(const WCHAR**)buffer receives a pointer to the stored text
// (valid while its table is registered; not terminated by contract) and the answer is
// its length. 0 with ERROR_RESOURCE_NAME_NOT_FOUND when the module has no such string.
// A null module means the program.
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) noexcept;
inline int LoadString(HINSTANCE module, UINT id, LPWSTR buffer, int bufferMax) noexcept
{
    return LoadStringW(module, id, buffer, bufferMax);
}
