// Resources per module as C++ tables: string tables, dialog templates (dialog
// units with the template's font), menus, accelerators, bitmaps and cursors.
// A module registers its tables once under its instance handle; the resource
// calls look them up there as they would in a module's resource section.
#pragma once

#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "afx/commctrl.h"

#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_MENU MAKEINTRESOURCE(4)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_ACCELERATOR MAKEINTRESOURCE(9)
#define RT_RCDATA MAKEINTRESOURCE(10)

#define LR_DEFAULTCOLOR 0x0000u
#define LR_LOADFROMFILE 0x0010u
#define LR_CREATEDIBSECTION 0x2000u
#define LR_DEFAULTSIZE 0x0040u
#define LR_SHARED 0x8000u

// Menu item flags
#define MF_STRING 0x0000u
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_SEPARATOR 0x0800u
#define MF_BYCOMMAND 0x0000u
#define MF_BYPOSITION 0x0400u
#define MF_UNCHECKED 0x0000u
#define MF_ENABLED 0x0000u
// A checked item shows a radio mark in place of a check mark.
#define MFT_RADIOCHECK 0x0200u
#define MFS_GRAYED 0x0003u
#define TPM_LEFTALIGN 0x0000u
#define TPM_RIGHTBUTTON 0x0002u
#define TPM_RETURNCMD 0x0100u
#define TPM_NONOTIFY 0x0080u

// Accelerator flags
#define FVIRTKEY 0x01
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;

namespace afx {

struct DialogItem {
    const char16_t* cls; // system class name ("Button", "Edit", ...) or a registered class
    int id;
    const char16_t* text;
    short x, y, cx, cy; // dialog units
    DWORD style; // WS_CHILD and WS_VISIBLE are implied, as in resource scripts
    DWORD exStyle = 0;
    bool hidden = false; // the script's NOT WS_VISIBLE
    // Initial data (the template's DLGINIT): strings added to a combo or list box in order;
    // for a control of the outside library, its "Name=Value" properties.
    std::vector<const char16_t*> init = {};
};

struct DialogTemplate {
    UINT id = 0;
    const char16_t* caption = u"";
    short x = 0, y = 0, cx = 0, cy = 0; // dialog units
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
    DWORD exStyle = 0;
    const char16_t* face = u"MS Shell Dlg";
    WORD pointSize = 8;
    std::vector<DialogItem> items;
    WORD weight = 0;
    bool italic = false;
};

// Tables write items as {id, text}, {id, text, flags} or {id, text, flags, {popup items}}; the
// constructor gives the left-out members their defaults.
struct MenuItemTemplate {
    MenuItemTemplate(UINT id_ = 0, const char16_t* text_ = nullptr, UINT flags_ = MF_STRING,
                     std::vector<MenuItemTemplate> popup_ = {})
        : id(id_),
          text(text_),
          flags(flags_),
          popup(std::move(popup_))
    {}
    UINT id; // 0 with no text: a separator
    const char16_t* text;
    UINT flags;
    std::vector<MenuItemTemplate> popup;
};

struct MenuTemplate {
    UINT id = 0;
    std::vector<MenuItemTemplate> items;
};

struct Accelerator {
    BYTE flags;
    WORD key;
    WORD cmd;
};

class ResourceModule {
public:
    explicit ResourceModule(HINSTANCE instance) : instance_(instance) {}
    HINSTANCE Instance() const { return instance_; }

    void AddString(UINT id, std::u16string text);
    void AddDialog(DialogTemplate dlg);
    void AddMenu(MenuTemplate menu);
    void AddAccelerators(UINT id, std::vector<Accelerator> table);
    // A packed DIB: BITMAPINFOHEADER, colour table, pixels (what RT_BITMAP holds).
    void AddBitmap(UINT id, std::vector<BYTE> packedDib);
    // A cursor by the system cursor it stands for (IDC_CROSS...), or by its own
    // picture: a packed DIB (32 bits with alpha for a shaped cursor) and its hot spot.
    void AddCursor(UINT id, LPCWSTR systemCursor);
    void AddCursorImage(UINT id, std::vector<BYTE> packedDib, POINT hotSpot);
    void AddData(LPCWSTR type, UINT id, std::vector<BYTE> bytes);

    const std::u16string* String(UINT id) const;
    const DialogTemplate* Dialog(UINT id) const;
    const MenuTemplate* Menu(UINT id) const;
    const std::vector<Accelerator>* Accelerators(UINT id) const;
    const std::vector<BYTE>* Data(LPCWSTR type, UINT id) const;
    LPCWSTR Cursor(UINT id) const;
    struct CursorPicture {
        std::vector<BYTE> dib;
        POINT hotSpot;
    };
    const CursorPicture* CursorImage(UINT id) const;

private:
    struct Blob {
        UINT type;
        UINT id;
        std::vector<BYTE> bytes;
    };
    HINSTANCE instance_;
    std::vector<std::pair<UINT, std::u16string>> strings_;
    std::vector<DialogTemplate> dialogs_;
    std::vector<MenuTemplate> menus_;
    std::vector<std::pair<UINT, std::vector<Accelerator>>> accels_;
    std::vector<Blob> blobs_;
    std::vector<std::pair<UINT, LPCWSTR>> cursors_;
    std::vector<std::pair<UINT, CursorPicture>> cursorImages_;
};

// The module's table, created on first use. Handles are the caller's (a module
// passes its own instance; tests make one with MakeModuleHandle).
ResourceModule& Resources(HINSTANCE instance);
ResourceModule* FindResources(HINSTANCE instance);
HINSTANCE MakeModuleHandle(const char* name);

} // namespace afx

int LoadStringW(HINSTANCE inst, UINT id, LPWSTR buf, int max);
#define LoadString LoadStringW
HRSRC FindResourceW(HINSTANCE inst, LPCWSTR name, LPCWSTR type);
#define FindResource FindResourceW
HGLOBAL LoadResource(HINSTANCE inst, HRSRC res);
LPVOID LockResource(HGLOBAL res);
DWORD SizeofResource(HINSTANCE inst, HRSRC res);
BOOL FreeResource(HGLOBAL res);
HBITMAP LoadBitmapW(HINSTANCE inst, LPCWSTR name);
#define LoadBitmap LoadBitmapW
HANDLE LoadImageW(HINSTANCE inst, LPCWSTR name, UINT type, int cx, int cy, UINT flags);
#define LoadImage LoadImageW
HACCEL LoadAcceleratorsW(HINSTANCE inst, LPCWSTR name);
#define LoadAccelerators LoadAcceleratorsW
int TranslateAcceleratorW(HWND hwnd, HACCEL accel, MSG* msg);
#define TranslateAccelerator TranslateAcceleratorW

// Dialogs from templates
HWND CreateDialogIndirectParamW(HINSTANCE inst, const afx::DialogTemplate* tmpl, HWND parent, DLGPROC proc,
                                LPARAM init);
INT_PTR DialogBoxIndirectParamW(HINSTANCE inst, const afx::DialogTemplate* tmpl, HWND parent, DLGPROC proc,
                                LPARAM init);
HWND CreateDialogParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init);
INT_PTR DialogBoxParamW(HINSTANCE inst, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM init);
#define CreateDialogParam CreateDialogParamW
#define DialogBoxParam DialogBoxParamW
BOOL EndDialog(HWND dlg, INT_PTR result);
LRESULT DefDlgProcW(HWND dlg, UINT msg, WPARAM wp, LPARAM lp);
#define DefDlgProc DefDlgProcW

// Menus
HMENU CreatePopupMenu();
HMENU CreateMenu();
HMENU LoadMenuW(HINSTANCE inst, LPCWSTR name);
#define LoadMenu LoadMenuW
BOOL DestroyMenu(HMENU menu);
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text);
#define AppendMenu AppendMenuW
BOOL InsertMenuW(HMENU menu, UINT position, UINT flags, UINT_PTR id, LPCWSTR text);
#define InsertMenu InsertMenuW
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
int GetMenuItemCount(HMENU menu);
UINT GetMenuItemID(HMENU menu, int pos);
int GetMenuStringW(HMENU menu, UINT item, LPWSTR buf, int max, UINT flags);
#define GetMenuString GetMenuStringW
HMENU GetSubMenu(HMENU menu, int pos);
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// Checks `check` with a radio mark and clears the others of first..last (mark and radio type).
BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags);
BOOL EnableMenuItem(HMENU menu, UINT item, UINT enable);
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rc);
