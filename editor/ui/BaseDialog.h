// CBaseDialog: the base of nearly every editor dialog. It puts the application
// name into the dialog's texts, shares a bold heading font and tells the
// screen's scale factor. CBarDialog is the body of docked bars and tool bars.
#pragma once

#include "afx/afxwin.h"

class CBaseDialog : public CDialogEx {
public:
    CBaseDialog(UINT templateId, CWnd* parent = nullptr);

    // The dialog-initialisation hook: the framework's initialisation, then
    // every "§APPNAME§" in the caption and the direct children's texts
    // becomes the application's name. Derived dialogs call it first.
    virtual BOOL InitDialogTexts();
    BOOL OnInitDialog() override { return InitDialogTexts(); }

    // Arial, 18 pixels, bold; made on the first call and kept.
    CFont* GetBoldFont();
    // Horizontal logical pixels per inch over 96.
    static float GetDpiScale();

protected:
    CFont m_BoldFont;
};

// The body of a docked bar: drawn over the bar and passing its commands on to
// the main window, so buttons on a bar act as menu commands.
class CBarDialog : public CDialogEx {
public:
    CBarDialog() = default;
    BOOL OnCommand(WPARAM wp, LPARAM lp) override;

protected:
    DECLARE_MESSAGE_MAP()
    BOOL OnEraseBkgnd(CDC* dc);
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    void OnMove(int x, int y);
};

// A child window hosting one control of the outside control library, of the
// class given beforehand.
class CAXControl : public CWnd {
public:
    explicit CAXControl(REFCLSID clsid = CLSID_NULL) : m_clsid(clsid) {}
    void SetClassId(REFCLSID clsid) { m_clsid = clsid; }
    // The class name is ignored: the held class id says what is made.
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                void* context = nullptr) override;

protected:
    CLSID m_clsid;
};

// The toggle header of the outside library, made by dynamic creation where needed.
class CToggleHdrCtrl : public CWnd {
    DECLARE_DYNCREATE(CToggleHdrCtrl)
public:
    static constexpr CLSID kClassId = {0x83555A8E, 0x4131, 0x42F8, {0x8E, 0x06, 0x0B, 0x40, 0x20, 0xD6, 0x49, 0xE8}};
    BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                void* context = nullptr) override;
};

// Properties of a hosted control of the control library, by dialog item id.
// Each asks the control in item `id` of `wnd` for one interface and calls its one
// setter; an item without a hosted control, or a control without the interface,
// is left alone.
void SetAxControlValue(CWnd* wnd, int id, LONG value);
void SetAxToggleState(CWnd* wnd, int id, bool on);
void SetAxButtonState(CWnd* wnd, int id, bool on);
void SetAxControlBitmap(CWnd* wnd, int id, bool on);
// Hands the control bitmap resource `bitmapId` of the program as a BMP stream.
void SetAxControlImage(CWnd* wnd, int id, UINT bitmapId);

// Replaces every "§APPNAME§" in `text` with `name`.
CString ReplaceAppName(const CString& text, LPCTSTR name);
