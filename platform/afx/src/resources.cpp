// Resource tables per module, the resource calls over them, menus and accelerators.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>

#include "afx/modal.h"
#include "afx/resources.h"
#include "window_impl.h"
#include "gdi/dib.h"
#include "gdi/qtbridge.h"
#include "win/lasterror.h"
#include "win/strings.h"

namespace afx {

namespace {
// Holds the resources of modules in memory and answers the Win32 resource, menu and accelerator
// calls from them. Resource data is added to a module's tables first; the load calls then find the
// module by instance handle and look the id up there. Strings and raw data are served straight
// from the tables, while menus and accelerators are copied into live objects of their own. Menu
// and accelerator handles are plain numbers used as map keys, so an unknown one is simply not
// found. The lock covers the module map and the module handle map, not the tables inside a module.
std::mutex g_lock;
// Built on first use, so modules can register from static initialisers whatever order those run
// in.
std::map<HINSTANCE, std::unique_ptr<ResourceModule>>& Modules()
{
    static std::map<HINSTANCE, std::unique_ptr<ResourceModule>> m;
    return m;
}
// A numeric type is carried in the pointer value itself. A type given as text has no number and
// becomes 0xFFFF.
UINT TypeId(LPCWSTR type)
{
    return IS_INTRESOURCE(type) ? static_cast<UINT>(reinterpret_cast<uintptr_t>(type)) : 0xFFFF;
}
} // namespace

// Creates the module's table on first request. The map holds pointers, so the reference stays good
// while other modules are added.
ResourceModule& Resources(HINSTANCE instance)
{
    std::lock_guard lk(g_lock);
    auto& m = Modules()[instance];
    if (!m)
        m = std::make_unique<ResourceModule>(instance);
    return *m;
}

// Unlike Resources, this adds nothing for an unknown instance and returns null.
ResourceModule* FindResources(HINSTANCE instance)
{
    std::lock_guard lk(g_lock);
    auto it = Modules().find(instance);
    return it == Modules().end() ? nullptr : it->second.get();
}

HINSTANCE MakeModuleHandle(const char* name)
{
    // One distinct, stable handle per module name.
    static std::map<std::string, uintptr_t> handles;
    std::lock_guard lk(g_lock);
    auto& h = handles[name ? name : ""];
    // Zero marks a name just added. The new entry is already counted in size(), so the first name
    // gets 0x410000 and the second 0x420000. A null name shares the handle of the empty one.
    if (!h)
        h = 0x400000 + handles.size() * 0x10000;
    return reinterpret_cast<HINSTANCE>(h);
}

void ResourceModule::AddString(UINT id, std::u16string text)
{
    for (auto& [k, v] : strings_)
        if (k == id) {
            // Replaces in place, so an id has one text. A pointer that LoadStringW handed out for
            // the old text is no longer good after this.
            v = std::move(text);
            return;
        }
    strings_.emplace_back(id, std::move(text));
}

void ResourceModule::AddDialog(DialogTemplate dlg)
{
    // The old template with this id goes first, so the latest one added wins.
    std::erase_if(dialogs_, [&](const DialogTemplate& d) { return d.id == dlg.id; });
    dialogs_.push_back(std::move(dlg));
}

void ResourceModule::AddMenu(MenuTemplate menu)
{
    std::erase_if(menus_, [&](const MenuTemplate& m) { return m.id == menu.id; });
    menus_.push_back(std::move(menu));
}

void ResourceModule::AddAccelerators(UINT id, std::vector<Accelerator> table)
{
    // Does not replace: Accelerators returns the first match, so the first table added under an id
    // is the one found.
    accels_.emplace_back(id, std::move(table));
}

// Stored as ordinary data of type RT_BITMAP, so FindResourceW finds it as well as LoadImageW.
void ResourceModule::AddBitmap(UINT id, std::vector<BYTE> packedDib) { AddData(RT_BITMAP, id, std::move(packedDib)); }

void ResourceModule::AddData(LPCWSTR type, UINT id, std::vector<BYTE> bytes)
{
    UINT t = TypeId(type);
    std::erase_if(blobs_, [&](const Blob& b) { return b.type == t && b.id == id; });
    blobs_.push_back(Blob{t, id, std::move(bytes)});
}

void ResourceModule::AddCursor(UINT id, LPCWSTR systemCursor) { cursors_.emplace_back(id, systemCursor); }
void ResourceModule::AddCursorImage(UINT id, std::vector<BYTE> packedDib, POINT hotSpot)
{
    cursorImages_.emplace_back(id, CursorPicture{std::move(packedDib), hotSpot});
}

const ResourceModule::CursorPicture* ResourceModule::CursorImage(UINT id) const
{
    for (auto& [k, v] : cursorImages_)
        if (k == id)
            return &v;
    return nullptr;
}

// Returns a pointer into the module's own table, or null for an unknown id; the caller must not
// free it. The other lookups by id below work alike.
const std::u16string* ResourceModule::String(UINT id) const
{
    for (auto& [k, v] : strings_)
        if (k == id)
            return &v;
    return nullptr;
}

const DialogTemplate* ResourceModule::Dialog(UINT id) const
{
    for (auto& d : dialogs_)
        if (d.id == id)
            return &d;
    return nullptr;
}

const MenuTemplate* ResourceModule::Menu(UINT id) const
{
    for (auto& m : menus_)
        if (m.id == id)
            return &m;
    return nullptr;
}

const std::vector<Accelerator>* ResourceModule::Accelerators(UINT id) const
{
    for (auto& [k, v] : accels_)
        if (k == id)
            return &v;
    return nullptr;
}

// The address of the returned vector also serves FindResourceW as the identity of the resource.
const std::vector<BYTE>* ResourceModule::Data(LPCWSTR type, UINT id) const
{
    UINT t = TypeId(type);
    for (auto& b : blobs_)
        if (b.type == t && b.id == id)
            return &b.bytes;
    return nullptr;
}

LPCWSTR ResourceModule::Cursor(UINT id) const
{
    for (auto& [k, v] : cursors_)
        if (k == id)
            return v;
    return nullptr;
}

} // namespace afx

using afx::FindResources;

int LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int max)
{
    afx::ResourceModule* m = FindResources(inst);
    const std::u16string* s = m ? m->String(id) : nullptr;
    if (!buf) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // The buffer is made an empty string, so a caller that ignores the result does not read old
    // contents.
    if (!s) {
        if (max > 0)
            buf[0] = 0;
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // buf is then really the address of a pointer variable. The text stays the module's and must
    // not be written to.
    if (max == 0) {
        // The read-only form: a pointer to the text itself.
        *reinterpret_cast<const char16_t**>(buf) = s->c_str();
        return static_cast<int>(s->size());
    }
    // max counts the terminator: "Cancel" with max 4 is stored as "Can" and 3 is returned.
    int n = std::min(static_cast<int>(s->size()), max - 1);
    std::copy_n(s->begin(), n, buf);
    buf[n] = 0;
    return n;
}

namespace {
// What an HRSRC points to. It refers to the module's bytes and holds no copy of them.
struct FoundResource {
    const std::vector<BYTE>* bytes;
};
// The entries are allocated one by one because their addresses are the handles and must not move
// as the list grows.
std::vector<std::unique_ptr<FoundResource>>& Found()
{
    static std::vector<std::unique_ptr<FoundResource>> f;
    return f;
}
} // namespace

HRSRC FindResourceW(HINSTANCE inst, LPCWSTR name, LPCWSTR type)
{
    afx::ResourceModule* m = FindResources(inst);
    // Resources are found by number; a name given as text is reported as not found.
    if (!m || !IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const std::vector<BYTE>* b = m->Data(type, static_cast<UINT>(reinterpret_cast<uintptr_t>(name)));
    if (!b) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Finding the same resource again gives the same handle and keeps the list from growing.
    for (auto& f : Found())
        if (f->bytes == b)
            return reinterpret_cast<HRSRC>(f.get());
    Found().push_back(std::make_unique<FoundResource>(FoundResource{b}));
    return reinterpret_cast<HRSRC>(Found().back().get());
}

namespace {
// Compares the handle with the known ones without following it, so a null or foreign handle gives
// null.
const FoundResource* Check(HRSRC r)
{
    for (auto& f : Found())
        if (reinterpret_cast<HRSRC>(f.get()) == r)
            return f.get();
    return nullptr;
}
} // namespace

// The loaded handle is the HRSRC itself, which is why LockResource can check it in the same list.
HGLOBAL LoadResource(HINSTANCE, HRSRC res) { return Check(res) ? static_cast<HGLOBAL>(res) : nullptr; }

LPVOID LockResource(HGLOBAL res)
{
    const FoundResource* f = Check(static_cast<HRSRC>(res));
    // The const is dropped to suit the Win32 signature; these are the module's own bytes, so
    // callers should only read them.
    return f ? const_cast<BYTE*>(f->bytes->data()) : nullptr;
}

DWORD SizeofResource(HINSTANCE, HRSRC res)
{
    const FoundResource* f = Check(res);
    return f ? static_cast<DWORD>(f->bytes->size()) : 0;
}

// FALSE is this call's success value, and LoadResource allocated nothing that would need freeing.
BOOL FreeResource(HGLOBAL) { return FALSE; }

namespace {
// The whole of a file the caller names, or false with the last error set.
bool ReadWholeFile(LPCWSTR path, std::vector<BYTE>& out)
{
    // The number test comes before *path because a numeric id is not an address that can be read.
    if (!path || IS_INTRESOURCE(path) || !*path) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::string name = win::Utf16ToUtf8(path);
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return win::FailFromErrno() != FALSE;
    struct stat st {};
    bool ok = false;
    if (::fstat(fd, &st) != 0) {
        win::FailFromErrno();
    } else if (!S_ISREG(st.st_mode)) {
        // Folders, pipes and devices stop here, since the buffer below is sized from st_size,
        // which gives a length for regular files.
        SetLastError(ERROR_ACCESS_DENIED);
    } else if (st.st_size > (1LL << 30)) {
        // Far beyond any picture a dialog shows.
        SetLastError(ERROR_FILE_TOO_LARGE);
    } else {
        out.resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // read may deliver less than asked, so it is repeated until the buffer is full. An
        // interrupted call is tried again; end of file leaves the loop.
        while (got < out.size()) {
            ssize_t n = ::read(fd, out.data() + got, out.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        // Cuts the buffer to what arrived, for instance when the file shrank after its size was
        // taken.
        out.resize(got);
        ok = true;
    }
    ::close(fd);
    return ok;
}
} // namespace

HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name)
{
    return static_cast<HBITMAP>(LoadImageW(inst, name, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
}

// The two unnamed parameters, the wanted width and height, are ignored, so a bitmap comes back at
// its own size.
HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int, int, UINT flags)
{
    if (type == IMAGE_CURSOR) {
        // A module's own cursors by id; anything else names a system cursor.
        afx::ResourceModule* m = FindResources(inst);
        return LoadCursorW(m && IS_INTRESOURCE(name) ? inst : nullptr, name);
    }
    if (type != IMAGE_BITMAP)
        return nullptr;
    if (flags & LR_LOADFROMFILE) {
        // The name is a path to a BMP file.
        std::vector<BYTE> file;
        if (!ReadWholeFile(name, file))
            return nullptr;
        HBITMAP bmp = gdi::BmpFileToBitmap(file.data(), file.size());
        if (!bmp)
            SetLastError(ERROR_INVALID_DATA);
        return bmp;
    }
    afx::ResourceModule* m = FindResources(inst);
    const std::vector<BYTE>* b =
        m && IS_INTRESOURCE(name) ? m->Data(RT_BITMAP, static_cast<UINT>(reinterpret_cast<uintptr_t>(name))) : nullptr;
    if (!b) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // A bitmap resource is a bare DIB without the file header that a BMP file starts with, hence a
    // different converter from the one above.
    HBITMAP bmp = gdi::DibToBitmap(b->data(), b->size());
    if (!bmp)
        SetLastError(ERROR_INVALID_DATA);
    return bmp;
}

// ===== menus and accelerators =====

namespace {
// A pop-up item has sub set and keeps id 0; its submenu is a menu record of its own.
struct MenuItem {
    UINT id = 0;
    std::u16string text;
    UINT flags = 0;
    HMENU sub = nullptr;
};
struct MenuRec {
    std::vector<MenuItem> items;
};
std::unordered_map<uintptr_t, std::unique_ptr<MenuRec>>& Menus()
{
    static std::unordered_map<uintptr_t, std::unique_ptr<MenuRec>> m;
    return m;
}
// Turns a handle into its record, or null for a null, destroyed or foreign handle. The menu calls
// rely on this as their validity check.
MenuRec* M(HMENU h)
{
    auto it = Menus().find(reinterpret_cast<uintptr_t>(h));
    return it == Menus().end() ? nullptr : it->second.get();
}
HMENU NewMenu()
{
    static uintptr_t next = 0x3000;
    // Numbers are not handed out again after DestroyMenu, so an old handle cannot come to mean a
    // newer menu.
    uintptr_t id = next++;
    Menus()[id] = std::make_unique<MenuRec>();
    return reinterpret_cast<HMENU>(id);
}
// The item by command (searching pop-ups too) or by position.
MenuItem* Locate(HMENU h, UINT item, UINT flags, HMENU* owner = nullptr, size_t* index = nullptr)
{
    MenuRec* m = M(h);
    if (!m)
        return nullptr;
    // A position counts within this menu alone and never leads into a submenu.
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size())
            return nullptr;
        if (owner)
            *owner = h;
        if (index)
            *index = item;
        return &m->items[item];
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        // A pop-up is not matched by id but searched in its turn, so the first match in
        // depth-first order wins. owner then names the submenu that holds the item. The returned
        // pointer is good until items are inserted into or removed from that menu.
        if (!(it.flags & MF_POPUP) && it.id == item) {
            if (owner)
                *owner = h;
            if (index)
                *index = i;
            return &it;
        }
        if (it.sub)
            if (MenuItem* found = Locate(it.sub, item, flags, owner, index))
                return found;
    }
    return nullptr;
}
// Makes live menus from a template, recursing for pop-ups. An entry with neither submenu, text nor
// id becomes a separator.
HMENU Build(const std::vector<afx::MenuItemTemplate>& items)
{
    HMENU h = NewMenu();
    for (auto& t : items) {
        if (!t.popup.empty()) {
            // The submenu must exist first, because InsertMenuW refuses a pop-up handle it cannot
            // find.
            HMENU sub = Build(t.popup);
            AppendMenuW(h, (t.flags & ~MF_POPUP) | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), t.text);
        } else if (!t.text && t.id == 0) {
            AppendMenuW(h, MF_SEPARATOR, 0, nullptr);
        } else {
            AppendMenuW(h, t.flags, t.id, t.text);
        }
    }
    return h;
}
} // namespace

HMENU CreatePopupMenu() { return NewMenu(); }
HMENU CreateMenu() { return NewMenu(); }

// Every successful call builds a new menu, so changes to it do not reach the template, and the
// caller has to destroy it.
HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name)
{
    afx::ResourceModule* m = FindResources(inst);
    const afx::MenuTemplate* t =
        m && IS_INTRESOURCE(name) ? m->Menu(static_cast<UINT>(reinterpret_cast<uintptr_t>(name))) : nullptr;
    if (!t) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return Build(t->items);
}

BOOL DestroyMenu(HMENU menu)
{
    MenuRec* m = M(menu);
    if (!m)
        return FALSE;
    // Submenus go with their parent. The record m stays in place while theirs are erased from the
    // map.
    for (auto& it : m->items)
        if (it.sub)
            DestroyMenu(it.sub);
    Menus().erase(reinterpret_cast<uintptr_t>(menu));
    return TRUE;
}

// With MF_POPUP, id carries a submenu handle instead of a command, and the new item then refers to
// that submenu.
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text)
{
    MenuRec* m = M(menu);
    if (!m || ((flags & MF_POPUP) && !M(reinterpret_cast<HMENU>(id))))
        return FALSE;
    MenuItem item;
    // MF_BYPOSITION says how to read position and is no state of the item, so it is not stored.
    item.flags = flags & ~MF_BYPOSITION;
    item.text = text && !(flags & MF_SEPARATOR) ? text : u"";
    if (flags & MF_POPUP)
        item.sub = reinterpret_cast<HMENU>(id);
    else
        item.id = static_cast<UINT>(id);
    size_t at = m->items.size();
    // -1 appends. By position, anything past the end also appends: 9 in a menu of three items
    // gives index 3. By command, the new item goes before the match, but if that match lies in a
    // submenu the item is appended here instead.
    if (position != static_cast<UINT>(-1)) {
        if (flags & MF_BYPOSITION)
            at = std::min<size_t>(position, m->items.size());
        else {
            HMENU owner = nullptr;
            size_t index = 0;
            if (Locate(menu, position, MF_BYCOMMAND, &owner, &index) && owner == menu)
                at = index;
        }
    }
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), item);
    return TRUE;
}

BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text)
{
    return InsertMenuW(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, id, text);
}

// Detaches the item without destroying its submenu, which stays usable through its own handle.
// DeleteMenu is the call that destroys both.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags)
{
    HMENU owner = nullptr;
    size_t index = 0;
    if (!Locate(menu, position, flags, &owner, &index))
        return FALSE;
    // The owner found may be a nested pop-up, so the erase must use its list and not that of menu.
    auto& items = M(owner)->items;
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(index));
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags)
{
    MenuItem* it = Locate(menu, position, flags);
    if (!it)
        return FALSE;
    // Saved now because RemoveMenu erases the item that it points to.
    HMENU sub = it->sub;
    BOOL ok = RemoveMenu(menu, position, flags);
    if (ok && sub)
        DestroyMenu(sub);
    return ok;
}

int GetMenuItemCount(HMENU menu)
{
    MenuRec* m = M(menu);
    return m ? static_cast<int>(m->items.size()) : -1;
}

// -1 stands for a bad position and also for a pop-up, which has no command; a separator gives 0.
UINT GetMenuItemID(HMENU menu, int pos)
{
    MenuRec* m = M(menu);
    if (!m || pos < 0 || pos >= static_cast<int>(m->items.size()) || (m->items[pos].flags & MF_POPUP))
        return static_cast<UINT>(-1);
    return (m->items[pos].flags & MF_SEPARATOR) ? 0 : m->items[pos].id;
}

int GetMenuStringW(HMENU menu, UINT item, LPWSTR buf, int max, UINT flags)
{
    MenuItem* it = Locate(menu, item, flags);
    if (!it)
        return 0;
    // Without a usable buffer the call reports the full length, not counting the terminator, so
    // callers can size one.
    if (!buf || max <= 0)
        return static_cast<int>(it->text.size());
    int n = std::min(static_cast<int>(it->text.size()), max - 1);
    std::copy_n(it->text.begin(), n, buf);
    buf[n] = 0;
    return n;
}

HMENU GetSubMenu(HMENU menu, int pos)
{
    MenuRec* m = M(menu);
    if (!m || pos < 0 || pos >= static_cast<int>(m->items.size()))
        return nullptr;
    return m->items[pos].sub;
}

// check carries both the way to find the item and its new state. The old state comes back as 0 or
// MF_CHECKED, which leaves -1 free to mean that there is no such item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check)
{
    MenuItem* it = Locate(menu, item, check & MF_BYPOSITION);
    if (!it)
        return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return old;
}

// The range holds commands or positions, depending on flags. Gaps in it are skipped, and the
// result is TRUE only if the item to check exists.
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags)
{
    if (first > last || check < first || check > last)
        return FALSE;
    BOOL found = FALSE;
    for (UINT i = first; i <= last; ++i) {
        MenuItem* it = Locate(menu, i, flags & MF_BYPOSITION);
        if (!it)
            continue;
        if (i == check) {
            it->flags |= MF_CHECKED | MFT_RADIOCHECK;
            found = TRUE;
        } else {
            // Clearing the radio flag too means that just the chosen item is drawn with a radio
            // mark.
            it->flags &= ~(MF_CHECKED | MFT_RADIOCHECK);
        }
    }
    return found;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable)
{
    MenuItem* it = Locate(menu, item, enable & MF_BYPOSITION);
    if (!it)
        return -1;
    // Zero means the item was enabled; the caller can pass the value back later to restore the
    // state.
    BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return old;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags)
{
    MenuItem* it = Locate(menu, item, flags);
    if (!it)
        return static_cast<UINT>(-1);
    UINT s = it->flags & (MF_CHECKED | MF_GRAYED | MF_DISABLED | MF_SEPARATOR | MF_POPUP | MFT_RADIOCHECK);
    // A submenu's item count goes above the low byte: a plain pop-up (0x10) with three items gives
    // 0x310.
    if (it->sub)
        s |= static_cast<UINT>(GetMenuItemCount(it->sub)) << 8;
    return s;
}

namespace afx::detail {
// An unknown handle gives an empty menu, not null. Submenus are made children of their parent
// menu, so deleting the top one frees the whole tree.
QMenu* ToQMenu(HMENU h, QWidget* parent)
{
    MenuRec* m = M(h);
    auto* q = new QMenu(parent);
    if (!m)
        return q;
    for (auto& it : m->items) {
        if (it.flags & MF_SEPARATOR) {
            q->addSeparator();
            continue;
        }
        QString text = QString::fromStdU16String(it.text);
        // Qt would take what follows a tab as the shortcut column; here "Save\tCtrl+S" becomes one
        // label with four spaces in the gap.
        text.replace(u'\t', QStringLiteral("    "));
        if (it.sub) {
            QMenu* sub = ToQMenu(it.sub, q);
            sub->setTitle(text);
            q->addMenu(sub);
            continue;
        }
        QAction* a = q->addAction(text);
        // ModalService::TrackPopupMenu reads the command back from here once the user has chosen.
        a->setData(it.id);
        if (it.flags & MFT_RADIOCHECK) {
            // An exclusive group draws its checked action with a radio mark.
            auto* group = q->findChild<QActionGroup*>(QString(), Qt::FindDirectChildrenOnly);
            // One group per menu, made at its first radio item. The search above takes direct
            // children only, so a submenu's group is not picked up by mistake.
            if (!group)
                group = new QActionGroup(q);
            group->addAction(a);
        }
        // Must come before setChecked, which has no effect on an action that is not checkable.
        a->setCheckable((it.flags & (MF_CHECKED | MFT_RADIOCHECK)) != 0);
        a->setChecked((it.flags & MF_CHECKED) != 0);
        a->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
    }
    return q;
}
QWidget* WidgetOf(HWND hwnd);
} // namespace afx::detail

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*)
{
    // Without TPM_RETURNCMD the choice is sent to the owner as a message, so the owner has to be a
    // real window.
    if (!M(menu) || (!(flags & TPM_RETURNCMD) && !IsWindow(owner)))
        return FALSE;
    afx::PopupMenuRequest req{menu, owner, {x, y}};
    UINT cmd = afx::ModalService::TrackPopupMenu(req);
    if (flags & TPM_RETURNCMD)
        return static_cast<BOOL>(cmd);
    // Posted, not sent, so the command runs after this call has returned and the menu is gone. A
    // dismissed menu gives 0 and posts nothing.
    if (cmd)
        PostMessageW(owner, WM_COMMAND, MAKEWPARAM(cmd, 0), 0);
    return TRUE;
}

namespace {
struct AccelTable {
    std::vector<afx::Accelerator> entries;
};
std::unordered_map<uintptr_t, AccelTable>& Accels()
{
    static std::unordered_map<uintptr_t, AccelTable> a;
    return a;
}
} // namespace

HACCEL LoadAcceleratorsW(HINSTANCE inst, LPCWSTR name)
{
    afx::ResourceModule* m = FindResources(inst);
    const auto* t =
        m && IS_INTRESOURCE(name) ? m->Accelerators(static_cast<UINT>(reinterpret_cast<uintptr_t>(name))) : nullptr;
    if (!t)
        return nullptr;
    static uintptr_t next = 0x5000;
    uintptr_t id = next++;
    // The entries are copied, so tables added to the module later do not change a handle already
    // loaded.
    Accels()[id] = AccelTable{*t};
    return reinterpret_cast<HACCEL>(id);
}

// Returns 1 when the key was turned into a command, and the message loop should then not dispatch
// it. Otherwise it returns 0 and the key takes its normal way.
int TranslateAcceleratorW(HWND hwnd, HACCEL accel, MSG* msg)
{
    auto it = Accels().find(reinterpret_cast<uintptr_t>(accel));
    if (it == Accels().end() || !msg || !IsWindow(hwnd) || msg->message != WM_KEYDOWN)
        return 0;
    for (const auto& a : it->second.entries) {
        // Entries given as characters instead of virtual keys are passed over.
        if (!(a.flags & FVIRTKEY) || a.key != msg->wParam)
            continue;
        // The modifier state is the one the key message was made under.
        Qt::KeyboardModifiers mods = afx::detail::KeyMessageModifiers(msg);
        bool ctrl = mods & Qt::ControlModifier, shift = mods & Qt::ShiftModifier, alt = mods & Qt::AltModifier;
        // The modifiers must match exactly: an entry for Ctrl+S does not answer to Ctrl+Shift+S,
        // which may have an entry of its own.
        if (ctrl != ((a.flags & FCONTROL) != 0) || shift != ((a.flags & FSHIFT) != 0) || alt != ((a.flags & FALT) != 0))
            continue;
        // A letter typed into a box is text, not a command.
        if (!ctrl && !alt && afx::detail::TextEntryTakesKey(msg))
            return 0;
        // Sent, so the command has been handled by the time this returns. The 1 in the high word
        // marks it as an accelerator, where a menu choice carries 0.
        SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
        return 1;
    }
    return 0;
}
