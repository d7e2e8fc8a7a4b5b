// The Win32 registry calls over the hive store.
//
// An open key is an entry in a handle table: the hive and the path of the key from the
// hive root. Every call looks the path up again in the hive as it is on disk now, so a
// key that another process deleted answers ERROR_KEY_DELETED, and a key deleted through
// this process is marked so even if it is created again.
#include "registry/registry.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "hive_store.h"
#include "win/strings.h"

using registry::Hive;
using registry::RegKey;
using registry::RegValue;

namespace {

// Implements the registry calls on top of the hive store, with most W and A entry points as thin
// wrappers over shared workers. A worker takes the process lock, resolves the handle to a hive,
// path and granted rights, and then either reads the tree or passes a lambda to ChangeHive, which
// sets `changed` when there is something to write. The handle table is shared by all threads and
// is touched only under that lock. Text is kept as UTF-16 bytes, so the A calls convert names and
// text values on the way in and out.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

struct OpenKey {
    Hive hive = Hive::CurrentUser;
    std::vector<std::u16string> path; // from the hive root
    // Fixed when the key is opened; later calls test this mask and not the rights of the hive.
    REGSAM access = 0;
    // Never goes back to false: the handle stays dead until it is closed, even if the same path is
    // created again.
    bool deleted = false;
    bool root = false; // a second handle to a predefined root
};

// A resolved handle: what a call acts on.
struct Target {
    Hive hive = Hive::CurrentUser;
    std::vector<std::u16string> path;
    REGSAM access = 0;
    bool predefined = false; // a root: exists even when its path is not in the file yet
};

std::unordered_map<std::uintptr_t, OpenKey> g_handles;
// Ids go up by 4 and are not handed out again after a close, so a stale handle misses the table
// instead of reaching some newer key.
std::uintptr_t g_nextHandle = 0x1000;

// The mutex is not recursive. Entry points and workers take it once and keep the returned lock in
// a local until they return; helpers such as Lookup, ReadKey and MarkDeleted expect it to be held
// already and must not call this.
std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(registry::detail::RegistryMutex()); }

// Fills `t` by copying, so the target stays usable even if the table changes afterwards. On
// failure `t` is left as it was.
LONG Lookup(HKEY h, Target& t)
{
    if (h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_CLASSES_ROOT) {
        t.hive = h == HKEY_CURRENT_USER ? Hive::CurrentUser : Hive::LocalMachine;
        t.path.clear();
        // The classes root is a view into the local machine hive: opening "x" under it gives the
        // path Software\Classes\x. Handles reached either way therefore carry comparable paths,
        // which MarkDeleted relies on.
        if (h == HKEY_CLASSES_ROOT)
            t.path = {u"Software", u"Classes"};
        // Predefined roots pass every rights test here, even for a read-only hive; a change to
        // such a hive is still refused later by ChangeHive.
        t.access = KEY_ALL_ACCESS;
        t.predefined = true;
        return ERROR_SUCCESS;
    }
    auto it = g_handles.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == g_handles.end())
        return ERROR_INVALID_HANDLE;
    if (it->second.deleted)
        return ERROR_KEY_DELETED;
    t.hive = it->second.hive;
    t.path = it->second.path;
    t.access = it->second.access;
    t.predefined = it->second.root;
    return ERROR_SUCCESS;
}

HKEY NewHandle(Hive hive, std::vector<std::u16string> path, REGSAM access, bool root)
{
    const std::uintptr_t id = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(id, OpenKey{hive, std::move(path), access, false, root});
    return reinterpret_cast<HKEY>(id);
}

// Splits "a\b\c"; a leading separator is refused as Win32 does, a trailing one ignored.
LONG SplitPath(const char16_t* subKey, std::vector<std::u16string>& parts)
{
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    if (subKey[0] == u'\\')
        return ERROR_BAD_PATHNAME;
    std::u16string part;
    for (const char16_t* p = subKey;; ++p) {
        if (*p == u'\\' || *p == 0) {
            if (!part.empty()) {
                if (part.size() > registry::kMaxKeyNameChars)
                    return ERROR_INVALID_PARAMETER;
                parts.push_back(std::move(part));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // part is collected.
                part.clear();
            }
            if (*p == 0)
                break;
            continue;
        }
        part.push_back(*p);
    }
    if (parts.size() > registry::kMaxKeyDepth)
        return ERROR_INVALID_PARAMETER;
    return ERROR_SUCCESS;
}

// An empty path answers `root` itself. The result points into the tree, so it is good only while
// that tree is neither reloaded nor changed at that place.
const RegKey* Find(const RegKey& root, const std::vector<std::u16string>& path)
{
    const RegKey* k = &root;
    for (const auto& part : path) {
        k = k->FindSubkey(part);
        if (!k)
            return nullptr;
    }
    return k;
}

RegKey* Find(RegKey& root, const std::vector<std::u16string>& path)
{
    // Casting const away is sound here because the caller passed in a mutable tree.
    return const_cast<RegKey*>(Find(static_cast<const RegKey&>(root), path));
}

// Walks the path and makes each missing key. `created` is set only for keys made at index `from`
// or deeper, and it is never cleared, so the caller must initialise it.
RegKey* Ensure(RegKey& root, const std::vector<std::u16string>& path, std::size_t from, bool& created)
{
    RegKey* k = &root;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // The map is keyed by the folded name while the key keeps the spelling it was first
        // created with: creating "ABC" and later asking for "abc" finds the same key, still named
        // "ABC".
        auto& slot = k->subkeys[registry::FoldName(path[i])];
        if (!slot) {
            slot = std::make_unique<RegKey>();
            slot->name = path[i];
            if (i >= from)
                created = true;
        }
        k = slot.get();
    }
    return k;
}

const RegKey& EmptyKey()
{
    // Static because ReadKey hands out a pointer to it that must outlive the call.
    static const RegKey empty;
    return empty;
}

// The key a reading call acts on, as the hive is now.
LONG ReadKey(const Target& t, const RegKey*& key)
{
    const RegKey* root = nullptr;
    LONG status = registry::detail::ReadHive(t.hive, root);
    if (status != ERROR_SUCCESS)
        return status;
    key = Find(*root, t.path);
    if (!key) {
        // A normal handle proves that the key existed once, so a missing path means it was
        // deleted. A root may simply not have been written yet and reads as an empty key.
        if (!t.predefined)
            return ERROR_KEY_DELETED;
        key = &EmptyKey();
    }
    return ERROR_SUCCESS;
}

// The key a changing call acts on, inside ChangeHive. A root's path is created on
// demand only when `create` is set (changes that add something).
RegKey* ChangeKey(RegKey& root, const Target& t, bool create, bool& changed, LONG& status)
{
    RegKey* key = Find(root, t.path);
    if (key)
        return key;
    if (!t.predefined) {
        status = ERROR_KEY_DELETED;
        return nullptr;
    }
    if (!create) {
        status = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    return Ensure(root, t.path, 0, changed);
}

// Compares whole parts by NamesEqual, so Software\App is a prefix of Software\App\x but not of
// Software\Apple. Equal paths count as a prefix too.
bool StartsWith(const std::vector<std::u16string>& path, const std::vector<std::u16string>& prefix)
{
    if (path.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (!registry::NamesEqual(path[i], prefix[i]))
            return false;
    return true;
}

// Marks open handles at or below `path`, so that recreating the key does not bring them back to
// life. With `includingSelf` false, handles to `path` itself stay usable, which suits a key that
// was emptied and not removed.
void MarkDeleted(Hive hive, const std::vector<std::u16string>& path, bool includingSelf)
{
    for (auto& [id, k] : g_handles)
        if (k.hive == hive && StartsWith(k.path, path) && (includingSelf || k.path.size() > path.size()))
            k.deleted = true;
}

std::u16string NameOf(const char16_t* name) { return name ? std::u16string(name) : std::u16string(); }

// MAXIMUM_ALLOWED replaces the whole mask, so other bits in `desired` are dropped; without it the
// request is granted as asked.
REGSAM Granted(REGSAM desired, bool readOnly)
{
    if (desired & MAXIMUM_ALLOWED)
        return readOnly ? KEY_READ : KEY_ALL_ACCESS;
    return desired;
}

// Tries a plain read first and enters ChangeHive only if the key is missing and `create` is set,
// so opening an existing key does not take the write path. The result handle is nulled before the
// other checks, so later failures leave it null.
LONG OpenOrCreate(HKEY hKey, const char16_t* subKey, REGSAM samDesired, bool create, PHKEY phkResult,
                  LPDWORD disposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    auto lock = Lock();
    Target t;
    LONG status = Lookup(hKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<std::u16string> parts;
    status = SplitPath(subKey, parts);
    if (status != ERROR_SUCCESS)
        return status;
    const bool readOnly = registry::IsHiveReadOnly(t.hive);
    const REGSAM access = Granted(samDesired, readOnly);
    // Refused at open time, before the key is even looked for. On a read-only hive KEY_ALL_ACCESS
    // fails here, while MAXIMUM_ALLOWED has become KEY_READ and goes on.
    if (readOnly && (access & kWriteRights))
        return ERROR_ACCESS_DENIED;

    std::vector<std::u16string> full = t.path;
    full.insert(full.end(), parts.begin(), parts.end());
    const RegKey* parent = nullptr;
    status = ReadKey(t, parent);
    if (status != ERROR_SUCCESS)
        return status;
    if (Find(*parent, parts)) {
        // An empty subkey on a root gives another root handle, which keeps the rule that a root
        // may be absent from the file and cannot be deleted.
        if (disposition)
            *disposition = REG_OPENED_EXISTING_KEY;
        *phkResult = NewHandle(t.hive, std::move(full), access, t.predefined && parts.empty());
        return ERROR_SUCCESS;
    }
    if (!create)
        return ERROR_FILE_NOT_FOUND;
    // Checked only now because opening an existing key needs no right to create subkeys on the
    // parent handle.
    if (!(t.access & KEY_CREATE_SUB_KEY))
        return ERROR_ACCESS_DENIED;
    bool created = false;
    // The path is resolved again from the hive root because ChangeHive may work on a newer tree
    // than the read above. If another process made the key in between, Ensure finds it, `created`
    // stays false and the caller is told the key existed.
    status = registry::detail::ChangeHive(t.hive, [&](RegKey& root, bool& changed) -> LONG {
        LONG s = ERROR_SUCCESS;
        RegKey* base = ChangeKey(root, t, true, changed, s);
        if (!base)
            return s;
        Ensure(*base, parts, 0, created);
        // Keeps a true already set by ChangeKey when it made the root's path.
        changed = changed || created;
        return ERROR_SUCCESS;
    });
    if (status != ERROR_SUCCESS)
        return status;
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = NewHandle(t.hive, std::move(full), access, false);
    return ERROR_SUCCESS;
}

// Copies bytes the Win32 way: size only when there is no buffer, ERROR_MORE_DATA with
// the needed size when the buffer is too small.
LONG CopyData(const std::vector<std::uint8_t>& data, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpcbData)
        return ERROR_SUCCESS;
    const DWORD needed = static_cast<DWORD>(data.size());
    // Nothing is copied when the buffer is short: 10 bytes of data with *lpcbData at 4 leaves the
    // buffer alone, sets the count to 10 and answers ERROR_MORE_DATA.
    if (lpData && *lpcbData < needed) {
        *lpcbData = needed;
        return ERROR_MORE_DATA;
    }
    // With no buffer the copy is skipped but the size is still stored below and the call succeeds;
    // an empty value skips it too, as its data pointer may be null.
    if (lpData && needed)
        std::memcpy(lpData, data.data(), needed);
    *lpcbData = needed;
    return ERROR_SUCCESS;
}

// Copies the value out under the lock, so callers can convert it and fill buffers after the lock
// is gone.
LONG GetValue(HKEY hKey, const std::u16string& name, RegValue& out)
{
    auto lock = Lock();
    Target t;
    LONG status = Lookup(hKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (!(t.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    const RegKey* key = nullptr;
    status = ReadKey(t, key);
    if (status != ERROR_SUCCESS)
        return status;
    const RegValue* v = key->FindValue(name);
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    out = *v;
    return ERROR_SUCCESS;
}

// Runs a change of the values of an open key (made first when `create`) inside one hive
// write, after the handle and its right to set values are checked.
template <typename Change> LONG ChangeValuesOf(HKEY hKey, bool create, Change change)
{
    auto lock = Lock();
    Target t;
    LONG status = Lookup(hKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (!(t.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    return registry::detail::ChangeHive(t.hive, [&](RegKey& root, bool& changed) -> LONG {
        LONG s = ERROR_SUCCESS;
        RegKey* key = ChangeKey(root, t, create, changed, s);
        if (!key)
            return s;
        return change(key, changed);
    });
}

// The size limit applies to the bytes as stored, so for the A calls it is checked after widening.
// Null data with size 0 is allowed and stores an empty value.
LONG SetValue(HKEY hKey, const std::u16string& name, DWORD type, const BYTE* data, DWORD size)
{
    if (!data && size)
        return ERROR_NOACCESS;
    if (name.size() > registry::kMaxValueNameChars || size > registry::kMaxValueBytes)
        return ERROR_INVALID_PARAMETER;
    return ChangeValuesOf(hKey, true, [&](RegKey* key, bool& changed) -> LONG {
        std::vector<std::uint8_t> bytes(data, data + size);
        if (RegValue* v = key->FindValue(name)) {
            // `changed` stays false here, so setting the same type and bytes again causes no
            // rewrite of the hive.
            if (v->type == type && v->data == bytes)
                return ERROR_SUCCESS; // nothing to write
            v->type = type;
            v->data = std::move(bytes); // keeps its place in the enumeration
        } else {
            key->values.push_back(RegValue{name, type, std::move(bytes)});
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(HKEY hKey, const std::u16string& name)
{
    // Passes false for `create`: deleting from a root whose path is absent answers
    // ERROR_FILE_NOT_FOUND, just like a missing value, and makes no keys.
    return ChangeValuesOf(hKey, false, [&](RegKey* key, bool& changed) -> LONG {
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (registry::NamesEqual(it->name, name)) {
                // Erasing invalidates the iterator, so the loop must be left at once.
                key->values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

// EmptyOnly refuses a key that has subkeys, though values do not stop it; Tree removes the key
// with everything below it; Contents clears values and subkeys but keeps the key.
enum class DeleteMode { EmptyOnly, Tree, Contents };

LONG DeleteKey(HKEY hKey, const char16_t* subKey, DeleteMode mode)
{
    auto lock = Lock();
    Target t;
    LONG status = Lookup(hKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<std::u16string> parts;
    status = SplitPath(subKey, parts);
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<std::u16string> full = t.path;
    full.insert(full.end(), parts.begin(), parts.end());
    // With no parts, `full` equals the handle's own path: a normal handle may delete its own key
    // that way, a root may not. The test for an empty `full` also protects the use of its last
    // element below.
    if (mode != DeleteMode::Contents && ((full.size() <= t.path.size() && t.predefined) || full.empty()))
        return ERROR_ACCESS_DENIED; // a root cannot be deleted
    status = registry::detail::ChangeHive(t.hive, [&](RegKey& root, bool& changed) -> LONG {
        LONG s = ERROR_SUCCESS;
        RegKey* base = ChangeKey(root, t, false, changed, s);
        if (!base)
            return s;
        if (mode == DeleteMode::Contents) {
            // Emptying a key that is already empty succeeds without a write.
            if (!base->values.empty() || !base->subkeys.empty())
                changed = true;
            base->values.clear();
            base->subkeys.clear();
            return ERROR_SUCCESS;
        }
        RegKey* target = Find(*base, parts);
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        if (mode == DeleteMode::EmptyOnly && !target->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        // The parent is looked up from the hive root and not from `base`, because with no parts
        // the key to remove is `base` itself and its parent lies above it.
        std::vector<std::u16string> parentPath(full.begin(), full.end() - 1);
        RegKey* parent = Find(root, parentPath);
        if (!parent)
            return ERROR_FILE_NOT_FOUND;
        // Dropping the map entry frees the whole subtree, so `target` must not be used after this
        // line.
        parent->subkeys.erase(registry::FoldName(full.back()));
        changed = true;
        return ERROR_SUCCESS;
    });
    // Handles are marked only after the change succeeded; a refused or failed delete leaves them
    // working. Contents spares handles to the key itself, since it still exists.
    if (status == ERROR_SUCCESS)
        MarkDeleted(t.hive, full, mode != DeleteMode::Contents);
    return status;
}

// No class names are kept, so callers get an empty string and length 0. The terminator is written
// only if the buffer has room for it.
void ClearClass(LPWSTR lpClass, LPDWORD lpcchClass)
{
    if (lpcchClass) {
        if (lpClass && *lpcchClass > 0)
            lpClass[0] = 0;
        *lpcchClass = 0;
    }
}

// Enumerates entry `index` of a key: a subkey name, or a value.
struct Entry {
    std::u16string name;
    RegValue value;
};

// The index counts into the key as it is at this call, so deleting entry 0 turns the former entry
// 1 into entry 0. A caller that deletes while enumerating should stay at index 0 or go from the
// end downwards.
LONG EnumEntry(HKEY hKey, DWORD index, bool values, Entry& out)
{
    auto lock = Lock();
    Target t;
    LONG status = Lookup(hKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (!(t.access & (values ? KEY_QUERY_VALUE : KEY_ENUMERATE_SUB_KEYS)))
        return ERROR_ACCESS_DENIED;
    const RegKey* key = nullptr;
    status = ReadKey(t, key);
    if (status != ERROR_SUCCESS)
        return status;
    if (values) {
        // Values come in the order they were first set, since SetValue appends new ones and
        // updates old ones in place.
        if (index >= key->values.size())
            return ERROR_NO_MORE_ITEMS;
        out.value = key->values[index];
        out.name = out.value.name;
        return ERROR_SUCCESS;
    }
    if (index >= key->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    auto it = key->subkeys.begin();
    // Steps through the map from its start, so reaching a high index costs more than a low one.
    std::advance(it, index);
    out.name = it->second->name;
    return ERROR_SUCCESS;
}

// Win32 name buffers: the count goes in with room for the terminator and comes back
// without it; a name that does not fit is not stored.
template <typename Char> LONG CopyName(const std::basic_string<Char>& name, Char* buffer, LPDWORD cch)
{
    // "abc" needs a count of at least 4 and comes back as 3. If it does not fit, the count is left
    // unchanged, unlike CopyData, which reports the size needed.
    if (name.size() + 1 > *cch)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.data(), name.size() * sizeof(Char));
    buffer[name.size()] = 0;
    *cch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::vector<std::uint8_t> TextToUtf8(const std::vector<std::uint8_t>& utf16)
{
    // Works on whole 16-bit units, so an odd last byte is dropped: 5 bytes give 2 units. The
    // length comes from the data, and a stored terminator is one more unit.
    std::u16string units(utf16.size() / 2, u'\0');
    // Units are built low byte first whatever the machine's byte order: 0xAC 0x20 becomes 0x20AC.
    // TextToUtf16 writes them in the same order, and the two must stay in step.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<char16_t>(utf16[2 * i] | (utf16[2 * i + 1] << 8));
    std::string s = win::Utf16ToUtf8(units);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

std::vector<std::uint8_t> TextToUtf16(const BYTE* utf8, DWORD size)
{
    // The view is bounded by `size`, so the input needs no terminator; if the caller counted one,
    // it is converted and stored with the text.
    std::u16string units = win::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(utf8), size));
    std::vector<std::uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// Null becomes an empty string, which as a subkey means the handle's own key and as a value name
// the unnamed value, the same as null in the W calls.
std::u16string Wide(const char* s) { return s ? win::Utf8ToUtf16(s) : std::u16string(); }

} // namespace

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const void*,
                        PHKEY phkResult, LPDWORD lpdwDisposition)
{
    return OpenOrCreate(hKey, lpSubKey, samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    return OpenOrCreate(hKey, lpSubKey, samDesired, false, phkResult, nullptr);
}

LSTATUS RegCloseKey(HKEY hKey)
{
    // Roots have no table entry, so closing one is a successful no-op and the root stays usable.
    if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE || hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    auto lock = Lock();
    // The deleted mark is not looked at, so a handle to a deleted key can still be closed and its
    // entry released.
    return g_handles.erase(reinterpret_cast<std::uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    RegValue v;
    LONG status = GetValue(hKey, NameOf(lpValueName), v);
    if (status != ERROR_SUCCESS)
        return status;
    // Stored before the copy, so the caller learns the type even when the data answers
    // ERROR_MORE_DATA.
    if (lpType)
        *lpType = v.type;
    return CopyData(v.data, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    return SetValue(hKey, NameOf(lpValueName), dwType, lpData, cbData);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) { return DeleteValue(hKey, NameOf(lpValueName)); }

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    Entry e;
    LONG status = EnumEntry(hKey, dwIndex, false, e);
    if (status != ERROR_SUCCESS)
        return status;
    status = CopyName(e.name, lpName, lpcchName);
    if (status != ERROR_SUCCESS)
        return status;
    ClearClass(lpClass, lpcchClass);
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0}; // write times are not kept
    return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Entry e;
    LONG status = EnumEntry(hKey, dwIndex, true, e);
    if (status != ERROR_SUCCESS)
        return status;
    // The name goes first. If the data then does not fit, the name count has already been replaced
    // by the length without terminator, so a caller must reset it before trying again: "abc" with
    // 4 comes back as 3, and 3 is too small for the retry.
    status = CopyName(e.name, lpValueName, lpcchValueName);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType)
        *lpType = e.value.type;
    return CopyData(e.value.data, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime)
{
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    // Takes the lock itself and holds it to the end, because it reads the tree through `key`
    // instead of a copy.
    auto lock = Lock();
    Target t;
    LONG status = Lookup(hKey, t);
    if (status != ERROR_SUCCESS)
        return status;
    if (!(t.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    const RegKey* key = nullptr;
    status = ReadKey(t, key);
    if (status != ERROR_SUCCESS)
        return status;
    // Name lengths are in UTF-16 units without the terminator, so names "ab" and "abcd" give 4 and
    // a caller needs room for 5. Data lengths are the stored bytes.
    DWORD maxKey = 0, maxName = 0, maxData = 0;
    for (const auto& [folded, child] : key->subkeys)
        maxKey = std::max<DWORD>(maxKey, static_cast<DWORD>(child->name.size()));
    for (const auto& v : key->values) {
        maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
        maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
    }
    ClearClass(lpClass, lpcchClass);
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(key->subkeys.size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = maxKey;
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(key->values.size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = maxName;
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = maxData;
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, lpSubKey, DeleteMode::EmptyOnly);
}

LSTATUS RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    // Null empties the key and keeps it, while an empty string goes to Tree mode and removes the
    // handle's own key.
    if (!lpSubKey)
        return DeleteKey(hKey, nullptr, DeleteMode::Contents);
    return DeleteKey(hKey, lpSubKey, DeleteMode::Tree);
}

LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR pszSubKey)
{
    if (!pszSubKey)
        return ERROR_INVALID_PARAMETER;
    return DeleteKey(hKey, pszSubKey, DeleteMode::Tree);
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, const void*,
                        PHKEY phkResult, LPDWORD lpdwDisposition)
{
    const std::u16string sub = Wide(lpSubKey);
    return OpenOrCreate(hKey, sub.c_str(), samDesired, true, phkResult, lpdwDisposition);
}

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    const std::u16string sub = Wide(lpSubKey);
    return OpenOrCreate(hKey, sub.c_str(), samDesired, false, phkResult, nullptr);
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData)
{
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    RegValue v;
    LONG status = GetValue(hKey, Wide(lpValueName), v);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType)
        *lpType = v.type;
    // For text the size check and the reported size use the UTF-8 length, which can differ from
    // the stored one: "abc" with its terminator is 8 bytes stored and 4 here.
    return CopyData(IsText(v.type) ? TextToUtf8(v.data) : v.data, lpData, lpcbData);
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    // Other types, and null data of size 0, go through unchanged. Widening changes the size: 4
    // ASCII bytes are stored as 8, so the size passed on must be that of `wide`.
    if (IsText(dwType) && lpData) {
        const auto wide = TextToUtf16(lpData, cbData);
        return SetValue(hKey, Wide(lpValueName), dwType, wide.data(), static_cast<DWORD>(wide.size()));
    }
    return SetValue(hKey, Wide(lpValueName), dwType, lpData, cbData);
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) { return DeleteValue(hKey, Wide(lpValueName)); }

LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    // Has to come before Wide, which would turn null into an empty string and so aim the delete at
    // the handle's own key.
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    const std::u16string sub = Wide(lpSubKey);
    return DeleteKey(hKey, sub.c_str(), DeleteMode::EmptyOnly);
}

LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    Entry e;
    LONG status = EnumEntry(hKey, dwIndex, true, e);
    if (status != ERROR_SUCCESS)
        return status;
    // The buffer is measured in UTF-8 bytes here, so a name with non-ASCII characters can need
    // more room than its UTF-16 length suggests.
    status = CopyName(win::Utf16ToUtf8(e.name), lpValueName, lpcchValueName);
    if (status != ERROR_SUCCESS)
        return status;
    if (lpType)
        *lpType = e.value.type;
    return CopyData(IsText(e.value.type) ? TextToUtf8(e.value.data) : e.value.data, lpData, lpcbData);
}

LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime)
{
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    Entry e;
    LONG status = EnumEntry(hKey, dwIndex, false, e);
    if (status != ERROR_SUCCESS)
        return status;
    status = CopyName(win::Utf16ToUtf8(e.name), lpName, lpcchName);
    if (status != ERROR_SUCCESS)
        return status;
    // Done inline because ClearClass takes a wide buffer.
    if (lpcchClass) {
        if (lpClass && *lpcchClass > 0)
            lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

namespace registry {

WriteBatch::WriteBatch()
{
    // The lock covers only the start of the batch and not its lifetime; otherwise the registry
    // calls made inside the batch would block on the same mutex.
    auto lock = Lock();
    detail::BeginBatch();
}

// Drops the status of the final write, so a caller that must know whether the batch was saved
// calls End itself.
WriteBatch::~WriteBatch()
{
    if (open_)
        End();
}

LSTATUS WriteBatch::End()
{
    if (!open_)
        return ERROR_SUCCESS;
    // Cleared before the write, so a failed End is not repeated by the destructor and each
    // BeginBatch is matched by one EndBatch. Since batches belong to a thread, End must run on the
    // thread that made the object.
    open_ = false;
    auto lock = Lock();
    return detail::EndBatch();
}

} // namespace registry
