// The MFC shapes the editor's windows and dialogs are written against: CWnd
// with message maps and command routing, CDialog/CDialogEx with data exchange,
// CWinApp with the message loop and profile settings, the GDI wrappers and the
// control wrappers. Frames, documents and views build on these (see
// docs/architecture.md).
#pragma once

#include <algorithm>
#include <memory>

#include "afx/afxcoll.h"
#include "afx/commctrl.h"
#include "afx/modal.h"
#include "afx/resources.h"
#include "afx/winsink.h"
#include "gdi/wingdi.h"
#include "com/unknown.h"
#include "win/cstring.h"

// ===== geometry =====

class CSize : public SIZE {
public:
    // The conversion from SIZE is implicit, so an API result held in a plain SIZE can be returned
    // as a CSize directly, as CDC::GetTextExtent does.
    CSize() noexcept : SIZE{0, 0} {}
    CSize(int x, int y) noexcept : SIZE{x, y} {}
    CSize(SIZE s) noexcept : SIZE(s) {}
    bool operator==(const SIZE& o) const noexcept { return cx == o.cx && cy == o.cy; }
    bool operator!=(const SIZE& o) const noexcept { return !(*this == o); }
};

// Adds no data to POINT, so a CPoint can be passed wherever the API takes a POINT or a pointer to
// one. The same layout rule holds for CSize over SIZE and CRect over RECT; a new data member here
// would break code that treats arrays of these as arrays of the plain structures.
class CPoint : public POINT {
public:
    CPoint() noexcept : POINT{0, 0} {}
    CPoint(int x0, int y0) noexcept : POINT{x0, y0} {}
    CPoint(POINT p) noexcept : POINT(p) {}
    // Unpacks the two 16-bit halves as signed numbers, so a position left of or above the origin
    // stays negative: 0x0010FFF6 gives x = -10 and y = 16. It is explicit so that a stray integer
    // does not silently become a point.
    explicit CPoint(LPARAM lp) noexcept : POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)} {}
    void Offset(int dx, int dy) noexcept { x += dx, y += dy; }
    bool operator==(const POINT& o) const noexcept { return x == o.x && y == o.y; }
    bool operator!=(const POINT& o) const noexcept { return !(*this == o); }
    CPoint operator+(SIZE s) const noexcept { return {x + s.cx, y + s.cy}; }
    // The difference of two points is again a CPoint, while operator+ takes a SIZE. The result can
    // therefore not be added straight back to a point; build a CSize from its x and y first.
    CPoint operator-(POINT p) const noexcept { return {x - p.x, y - p.y}; }
};

// Left and top belong to the rectangle, right and bottom lie just outside it, so the width is a
// plain difference. Edges may be stored in either order; Width and Height are then negative until
// NormalizeRect swaps them.
class CRect : public RECT {
public:
    CRect() noexcept : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) noexcept : RECT{l, t, r, b} {}
    CRect(const RECT& r) noexcept : RECT(r) {}
    // Turns a corner and a size into edges: point (10, 20) with size (30, 40) gives left 10, top
    // 20, right 40, bottom 60.
    CRect(POINT p, SIZE s) noexcept : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
    int Width() const noexcept { return right - left; }
    int Height() const noexcept { return bottom - top; }
    CSize Size() const noexcept { return {Width(), Height()}; }
    CPoint TopLeft() const noexcept { return {left, top}; }
    CPoint BottomRight() const noexcept { return {right, bottom}; }
    // Integer division drops the half pixel toward zero, so edges 0 and 5 give 2, and edges -5 and
    // 0 give -2. The sums are taken before dividing and must fit in an int.
    CPoint CenterPoint() const noexcept { return {(left + right) / 2, (top + bottom) / 2}; }
    // Counts a reversed rectangle as empty too. IsRectNull below is stricter and wants four zeros:
    // {5, 5, 5, 5} is empty but not null.
    bool IsRectEmpty() const noexcept { return right <= left || bottom <= top; }
    bool IsRectNull() const noexcept { return left == 0 && top == 0 && right == 0 && bottom == 0; }
    // Half-open test: with left 0 and right 10, x = 0 is inside and x = 10 is not, so adjoining
    // rectangles do not both claim a shared edge. A reversed rectangle contains no point;
    // normalize it first.
    bool PtInRect(POINT p) const noexcept { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
    void SetRect(int l, int t, int r, int b) noexcept { left = l, top = t, right = r, bottom = b; }
    void SetRectEmpty() noexcept { SetRect(0, 0, 0, 0); }
    void OffsetRect(int dx, int dy) noexcept { left += dx, right += dx, top += dy, bottom += dy; }
    void OffsetRect(POINT p) noexcept { OffsetRect(p.x, p.y); }
    // Moves both opposite edges, so the width changes by twice dx: a width of 10 inflated by 2
    // becomes 14. Nothing is clamped, and DeflateRect, which calls this with negated amounts, can
    // turn a rectangle inside out: width 10 deflated by 6 becomes -2.
    void InflateRect(int dx, int dy) noexcept { left -= dx, right += dx, top -= dy, bottom += dy; }
    void DeflateRect(int dx, int dy) noexcept { InflateRect(-dx, -dy); }
    // Swaps the pairs independently, so a rectangle dragged up and to the right has just its
    // vertical edges exchanged. Call it before PtInRect or IsRectEmpty when the corners come from
    // a drag.
    void NormalizeRect() noexcept
    {
        if (left > right)
            std::swap(left, right);
        if (top > bottom)
            std::swap(top, bottom);
    }
    BOOL IntersectRect(const RECT* a, const RECT* b) noexcept { return ::IntersectRect(this, a, b); }
    BOOL UnionRect(const RECT* a, const RECT* b) noexcept { return ::UnionRect(this, a, b); }
    bool operator==(const RECT& o) const noexcept { return EqualRect(this, &o) != FALSE; }
    bool operator!=(const RECT& o) const noexcept { return !(*this == o); }
    // Both conversions yield the address of this object, not a copy. An API that gets the LPRECT
    // writes into the rectangle itself, and the pointer lasts no longer than the CRect.
    operator LPRECT() noexcept { return this; }
    operator LPCRECT() const noexcept { return this; }
};

// ===== objects, exceptions =====

namespace afx {
// Declared ahead so that CWnd can mention the type in its event table functions without its
// definition.
struct EventSinkMap;
}

class CObject;
// Run-time type record, one static object for a class that uses the DECLARE_DYNAMIC family. The
// records are linked through m_pBaseClass, and a class is identified by the address of its record,
// not by the name text, so a record must not be copied to stand for its class.
struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    // Null for a class set up with IMPLEMENT_DYNAMIC; IMPLEMENT_DYNCREATE fills it in. Document
    // templates carry such records, so a class that is to be made from one needs the DYNCREATE
    // pair.
    CObject* (*m_pfnCreateObject)();
    const CRuntimeClass* m_pBaseClass;
    // Gives null rather than failing when the class has no factory, so the result needs a check.
    // The object comes from new and belongs to the caller.
    CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
    // Walks from this record up the base links and compares addresses. The first step compares the
    // class with itself, so a class counts as derived from itself; a null argument gives false,
    // because the loop stops before a null link is compared.
    bool IsDerivedFrom(const CRuntimeClass* base) const
    {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
            if (c == base)
                return true;
        return false;
    }
};

class CObject {
public:
    virtual ~CObject() = default;
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    // Starts from the virtual GetRuntimeClass, so it judges the object's real type and not the
    // type of the pointer. A class without its own DECLARE_DYNAMIC answers as its nearest base
    // that has one.
    bool IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }
};

// Pastes the name onto "class" to find the static record: RUNTIME_CLASS(CWnd) becomes
// &CWnd::classCWnd. The name must therefore be a single unqualified identifier, and the class must
// declare its own record.
#define RUNTIME_CLASS(name) (&name::class##name)
// Expands to a public section and leaves the access at public, so members written after it need
// their own access specifier if they are to be hidden.
#define DECLARE_DYNAMIC(name)                                                                                          \
public:                                                                                                                \
    static const CRuntimeClass class##name;                                                                            \
    const CRuntimeClass* GetRuntimeClass() const override { return &class##name; }
// The static factory hides nothing virtual: it is reached through the record's m_pfnCreateObject,
// which IMPLEMENT_DYNCREATE sets. Pairing this with IMPLEMENT_DYNAMIC instead leaves the factory
// undefined and the pointer null.
#define DECLARE_DYNCREATE(name)                                                                                        \
    DECLARE_DYNAMIC(name)                                                                                              \
    static CObject* CreateObject();
// The base must have a record of its own, because RUNTIME_CLASS(base) is pasted from its name; for
// a base without one, name the nearest ancestor that has it. The record holds just constants and
// addresses, so it is ready before constructors of global objects run, whatever the order of the
// source files.
#define IMPLEMENT_DYNAMIC(name, base)                                                                                  \
    const CRuntimeClass name::class##name = {#name, sizeof(name), nullptr, RUNTIME_CLASS(base)};
// The factory uses plain new without arguments, so the class needs a default constructor and must
// not be abstract. The constructor may be protected, since the factory is a member.
#define IMPLEMENT_DYNCREATE(name, base)                                                                                \
    CObject* name::CreateObject() { return new name; }                                                                 \
    const CRuntimeClass name::class##name = {#name, sizeof(name), &name::CreateObject, RUNTIME_CLASS(base)};

class CException : public CObject {
public:
    virtual BOOL GetErrorMessage(LPTSTR msg, UINT max, UINT* help = nullptr) const;
    virtual int ReportError(UINT type = MB_OK, UINT messageId = 0) const;
    // Ends the object with delete, so it suits exceptions made with new and caught by pointer. The
    // pointer is dead afterwards; read the message before calling it.
    void Delete() { delete this; }
};
class CResourceException : public CException {
public:
    BOOL GetErrorMessage(LPTSTR msg, UINT max, UINT* help = nullptr) const override;
};
class CUserException : public CException {};
// Marked noreturn, so callers need no return statement after the call and code placed behind it
// does not run.
[[noreturn]] void AfxThrowResourceException();
[[noreturn]] void AfxThrowUserException();

// ===== GDI wrappers =====

class CGdiObject : public CObject {
public:
    // The wrapper owns this handle: the destructor deletes it. Null means that nothing is held,
    // which is also the state after a failed Create in a fresh object, since the constructors that
    // create something report no result.
    HGDIOBJ m_hObject = nullptr;
    CGdiObject() = default;
    // A copy would leave two wrappers holding one handle, and both destructors would delete it.
    // Pass wrappers by pointer or reference, or move the handle with Detach and Attach.
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    ~CGdiObject() override { DeleteObject(); }
    // A null handle is refused before anything is touched, so a failed Create leaves the former
    // object in place and returns FALSE. A valid handle replaces the former one, which is deleted
    // first and so must no longer be selected into a DC.
    BOOL Attach(HGDIOBJ h)
    {
        if (!h)
            return FALSE;
        DeleteObject();
        m_hObject = h;
        return TRUE;
    }
    // Hands ownership to the caller: the member becomes null and the destructor then has nothing
    // to delete. The caller must delete the returned handle in the end.
    HGDIOBJ Detach()
    {
        HGDIOBJ h = m_hObject;
        m_hObject = nullptr;
        return h;
    }
    BOOL DeleteObject()
    {
        if (!m_hObject)
            return FALSE;
        // Detach clears the member before the API call, so the wrapper does not keep a dead handle
        // and a second DeleteObject simply returns FALSE.
        BOOL ok = ::DeleteObject(Detach());
        return ok;
    }
    // Reads the member directly, so it needs a real object; it is no shield against a null
    // CGdiObject pointer. GetSafeHdc, GetSafeHwnd and GetSafeHmenu work the same way.
    HGDIOBJ GetSafeHandle() const { return m_hObject; }
    operator HGDIOBJ() const { return m_hObject; }
    // The count is the size of the output buffer in bytes. GetLogFont and GetBitmap pass the size
    // of their structure and return this call's result, so 0 means failure there.
    int GetObject(int count, LPVOID out) const { return ::GetObjectW(m_hObject, count, out); }
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    // A constructor cannot return the result of CreatePen. Check GetSafeHandle afterwards where
    // failure matters; it stays null.
    CPen(int style, int width, COLORREF c) { CreatePen(style, width, c); }
    BOOL CreatePen(int style, int width, COLORREF c) { return Attach(::CreatePen(style, width, c)); }
};
class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF c) { CreateSolidBrush(c); }
    BOOL CreateSolidBrush(COLORREF c) { return Attach(::CreateSolidBrush(c)); }
    BOOL CreateStockObject(int i) { return Attach(::GetStockObject(i)); }
};
class CFont : public CGdiObject {
public:
    BOOL CreateFontIndirect(const LOGFONTW* lf) { return Attach(::CreateFontIndirectW(lf)); }
    BOOL CreateFont(int h, int w, int esc, int orient, int weight, BYTE italic, BYTE underline, BYTE strike,
                    BYTE charSet, BYTE outPrec, BYTE clipPrec, BYTE quality, BYTE pitch, LPCTSTR face)
    {
        return Attach(::CreateFontW(h, w, esc, orient, weight, italic, underline, strike, charSet, outPrec, clipPrec,
                                    quality, pitch, face));
    }
    // Size in tenths of a point at the screen's resolution.
    BOOL CreatePointFont(int tenths, LPCTSTR face, class CDC* dc = nullptr);
    int GetLogFont(LOGFONTW* lf) const { return GetObject(sizeof(LOGFONTW), lf); }
    static CFont* FromHandle(HFONT h);
};
class CBitmap : public CGdiObject {
public:
    BOOL LoadBitmap(UINT id);
    BOOL CreateCompatibleBitmap(class CDC* dc, int cx, int cy);
    BOOL CreateBitmap(int cx, int cy, UINT planes, UINT bpp, const void* bits)
    {
        return Attach(::CreateBitmap(cx, cy, planes, bpp, bits));
    }
    int GetBitmap(BITMAP* bm) const { return GetObject(sizeof(BITMAP), bm); }
    operator HBITMAP() const { return static_cast<HBITMAP>(m_hObject); }
};
class CRgn : public CGdiObject {
public:
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
    BOOL CreateRectRgnIndirect(LPCRECT rc) { return Attach(::CreateRectRgnIndirect(rc)); }
    BOOL CreateEllipticRgn(int l, int t, int r, int b) { return Attach(::CreateEllipticRgn(l, t, r, b)); }
    // Stores the result in this region, which must already exist, for example as an empty
    // rectangle region. A null operand is passed on as a null handle, which suits RGN_COPY, as
    // that mode uses just the first source.
    int CombineRgn(const CRgn* a, const CRgn* b, int mode)
    {
        return ::CombineRgn(m_hObject, a ? a->m_hObject : nullptr, b ? b->m_hObject : nullptr, mode);
    }
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(m_hObject, x, y); }
};
class CPalette : public CGdiObject {
public:
    BOOL CreatePalette(const LOGPALETTE* lp) { return Attach(::CreatePalette(lp)); }
    // Asking for zero entries with no buffer makes the API return the number of entries in the
    // palette.
    int GetEntryCount() const { return static_cast<int>(::GetPaletteEntries(m_hObject, 0, 0, nullptr)); }
    UINT GetPaletteEntries(UINT start, UINT n, PALETTEENTRY* pe) const
    {
        return ::GetPaletteEntries(m_hObject, start, n, pe);
    }
    operator HPALETTE() const { return m_hObject; }
};

class CWnd;

class CDC : public CObject {
public:
    // The current device context, null when there is none. What happens to it at the end differs
    // between the classes built on CDC, which is why CPaintDC and CClientDC have destructors of
    // their own.
    HDC m_hDC = nullptr;
    CDC() = default;
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;
    ~CDC() override;
    static CDC* FromHandle(HDC h);
    // Differs from CGdiObject::Attach: it stores a null handle as well and does not delete the
    // context held before. Delete or detach that one first, or its handle is lost.
    BOOL Attach(HDC h)
    {
        m_hDC = h;
        return h != nullptr;
    }
    HDC Detach()
    {
        HDC h = m_hDC;
        m_hDC = nullptr;
        return h;
    }
    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    // A null argument is passed on as a null DC, which GDI takes as a request for a context
    // compatible with the screen.
    BOOL CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr)); }
    BOOL DeleteDC()
    {
        if (!m_hDC)
            return FALSE;
        // Detach runs before the deletion, so the member is already null when the context goes and
        // nothing later can draw through the old handle.
        return ::DeleteDC(Detach());
    }

    CGdiObject* SelectStockObject(int i);
    // These overloads return the object that was selected before, and the unchecked cast relies on
    // GDI replacing an object by one of the same kind: selecting a pen gives back a pen. Keep the
    // result and select it again before the new object is destroyed, since a GDI object should not
    // be deleted while a DC uses it.
    CPen* SelectObject(CPen* p) { return static_cast<CPen*>(Select(p)); }
    CBrush* SelectObject(CBrush* b) { return static_cast<CBrush*>(Select(b)); }
    CFont* SelectObject(CFont* f) { return static_cast<CFont*>(Select(f)); }
    CBitmap* SelectObject(CBitmap* b) { return static_cast<CBitmap*>(Select(b)); }
    // Works on bare handles and returns the previous one, without going through a wrapper object.
    // Restore the previous handle with this same overload.
    HGDIOBJ SelectObject(HGDIOBJ h) { return ::SelectObject(m_hDC, h); }
    CPalette* SelectPalette(CPalette* p, BOOL background);
    UINT RealizePalette() { return ::RealizePalette(m_hDC); }
    // Returns the level of the saved state, which RestoreDC takes back. RestoreDC also accepts a
    // relative level, where -1 stands for the most recent save; pairs must nest.
    int SaveDC() { return ::SaveDC(m_hDC); }
    BOOL RestoreDC(int n) { return ::RestoreDC(m_hDC, n); }
    int GetDeviceCaps(int i) const { return ::GetDeviceCaps(m_hDC, i); }

    COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
    COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
    COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
    int SetBkMode(int m) { return ::SetBkMode(m_hDC, m); }
    int SetStretchBltMode(int m) { return ::SetStretchBltMode(m_hDC, m); }
    int SetMapMode(int m) { return ::SetMapMode(m_hDC, m); }
    // Returns the former origin so that a caller can put it back after drawing with a shifted one.
    CPoint SetViewportOrg(int x, int y)
    {
        // Zeroed first, so a call that fills in nothing yields (0, 0) rather than stray memory.
        // The other getters of this class that return a structure do the same.
        POINT old{};
        ::SetViewportOrgEx(m_hDC, x, y, &old);
        return old;
    }
    CPoint GetViewportOrg() const
    {
        POINT p{};
        ::GetViewportOrgEx(m_hDC, &p);
        return p;
    }
    // Converts n points in place. The default of 1 handles a single point; for an array the count
    // must be given.
    void DPtoLP(LPPOINT p, int n = 1) const { ::DPtoLP(m_hDC, p, n); }
    void LPtoDP(LPPOINT p, int n = 1) const { ::LPtoDP(m_hDC, p, n); }

    // Returns the previous pen position. LineTo draws from the current position, so a MoveTo
    // normally starts each separate line.
    CPoint MoveTo(int x, int y)
    {
        POINT old{};
        ::MoveToEx(m_hDC, x, y, &old);
        return old;
    }
    CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
    BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
    BOOL LineTo(POINT p) { return LineTo(p.x, p.y); }
    BOOL Polyline(const POINT* pts, int n) { return ::Polyline(m_hDC, pts, n); }
    BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
    BOOL Rectangle(LPCRECT rc) { return ::Rectangle(m_hDC, rc->left, rc->top, rc->right, rc->bottom); }
    BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
    BOOL Ellipse(LPCRECT rc) { return ::Ellipse(m_hDC, rc->left, rc->top, rc->right, rc->bottom); }
    void FillRect(LPCRECT rc, CBrush* br) { ::FillRect(m_hDC, rc, br ? static_cast<HBRUSH>(br->m_hObject) : nullptr); }
    void FrameRect(LPCRECT rc, CBrush* br)
    {
        ::FrameRect(m_hDC, rc, br ? static_cast<HBRUSH>(br->m_hObject) : nullptr);
    }
    void FillSolidRect(LPCRECT rc, COLORREF c);
    // Takes a position and a size, while the overload above takes edges: (10, 20, 30, 40) fills
    // from x = 10 to 40 and from y = 20 to 60, with right and bottom excluded.
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF c)
    {
        CRect r(x, y, x + cx, y + cy);
        FillSolidRect(&r, c);
    }
    BOOL TextOut(int x, int y, const CString& s) { return ::TextOutW(m_hDC, x, y, s, s.GetLength()); }
    // The rectangle is not const because DT_CALCRECT makes the call write the needed size into it
    // instead of drawing. Pass a copy if the original is still needed.
    int DrawText(const CString& s, LPRECT rc, UINT fmt) { return ::DrawTextW(m_hDC, s, s.GetLength(), rc, fmt); }
    CSize GetTextExtent(const CString& s) const
    {
        SIZE sz{};
        ::GetTextExtentPoint32W(m_hDC, s, s.GetLength(), &sz);
        return sz;
    }
    BOOL GetTextMetrics(TEXTMETRICW* tm) const { return ::GetTextMetricsW(m_hDC, tm); }
    // A null source is passed as a null DC, which fits the raster operations that read no source,
    // such as PATCOPY or BLACKNESS.
    BOOL BitBlt(int x, int y, int cx, int cy, CDC* src, int xs, int ys, DWORD rop)
    {
        return ::BitBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, xs, ys, rop);
    }
    BOOL StretchBlt(int x, int y, int cx, int cy, CDC* src, int xs, int ys, int cxs, int cys, DWORD rop)
    {
        return ::StretchBlt(m_hDC, x, y, cx, cy, src ? src->m_hDC : nullptr, xs, ys, cxs, cys, rop);
    }
    int IntersectClipRect(LPCRECT rc) { return ::IntersectClipRect(m_hDC, rc->left, rc->top, rc->right, rc->bottom); }
    // A null region removes the clipping that was set before. GDI works with a copy of the region,
    // so the CRgn may be changed or destroyed afterwards.
    int SelectClipRgn(CRgn* r) { return ::SelectClipRgn(m_hDC, r ? r->m_hObject : nullptr); }

private:
    // Shared by the typed SelectObject overloads, which cast its result back to their own argument
    // type. It must therefore return an object of the kind that was passed in.
    CGdiObject* Select(CGdiObject* o);
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;
    PAINTSTRUCT m_ps{};

private:
    HWND m_hWnd;
};

// A DC for measuring and drawing outside a paint: a memory surface the size
// of the window's client area, with the window's font selected.
class CClientDC : public CDC {
public:
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

private:
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ oldBitmap_ = nullptr;
    HFONT font_ = nullptr;
};

// ===== command targets and message maps =====

class CCmdTarget;
class CCmdUI;

// Carries one message or command into a map entry's handler. The thunks built by the ON_ macros
// read the arguments they need from it, and those with an answer write it into result, so a single
// function signature serves handlers of very different shapes.
struct AFX_MSGCALL {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // Written by the message thunks whose handler returns a value, and through a pointer by the
    // notify ones. ON_COMMAND and ON_CONTROL thunks leave it alone, so it needs a sensible value
    // before the call.
    LRESULT result;
    // The actual id, not the one in the table. Range entries such as ON_COMMAND_RANGE pass it to
    // the handler, which could not otherwise tell which of the commands was meant.
    UINT id;
    // For update-command entries this is the CCmdUI being updated; the thunk casts it without a
    // check, so nothing else may be passed with CN_UPDATE_COMMAND_UI.
    void* extra;
};
// One row of a message map: the first four fields say what the row matches, and pfn unpacks the
// arguments and calls the handler. The macros fill the fields by position, so their order must not
// change.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    // Together with nID this forms an inclusive range. Macros for a single id put the same id in
    // both; plain window messages leave both at 0.
    UINT nLastID;
    // A captureless lambda converts to this pointer, so the tables need no allocation. The
    // returned bool tells whether the message was taken; false lets it be offered elsewhere.
    bool (*pfn)(CCmdTarget* target, AFX_MSGCALL& call);
    // Address of the variable that holds a registered message's number. Such a number is known
    // just at run time, so the table keeps the place to look and not the value.
    const UINT* pRegistered = nullptr;
};
// A class's table and the way to its base class's table. The base is reached through a function,
// not a pointer to data, because each table is a static inside its function and is set up when
// that function first runs; this avoids any dependence on the order of source files.
struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Has the same value as BN_CLICKED, so a push button and a menu item with the same id match the
// same row, and ON_COMMAND serves a button as well as ON_BN_CLICKED.
#define CN_COMMAND 0
// Cast because nCode is unsigned, while OnCmdMsg takes its code as an int: -1 there and 0xFFFFFFFF
// in the table are the same bits.
#define CN_UPDATE_COMMAND_UI (static_cast<UINT>(-1))
#define WM_CTLCOLOR 0x0019
// The CTLCOLOR_ values are the distances of the single WM_CTLCOLOR messages from
// WM_CTLCOLORMSGBOX. ON_WM_CTLCOLOR gets them by subtraction, so their order must stay as it is.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
// Fills nMessage in rows made by ON_REGISTERED_MESSAGE. It lies above the 16-bit range that window
// messages use, so an ordinary message does not match such a row by accident.
#define WM_REGISTERED_MARKER 0xFFFFFFFEu

// Base of what can receive commands: windows, documents, templates and the application. It has no
// window, so a document can handle menu commands too; a class joins in by declaring a message map.
class CCmdTarget : public CObject {
public:
    // Offers a command to this object and returns TRUE when it was taken. Classes that pass
    // commands on override it, as views, frames and documents do. With the code
    // CN_UPDATE_COMMAND_UI the extra pointer is a CCmdUI, so the state of a command is asked along
    // the same route as its execution.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);
    // The static form names the map of exactly this class and links a derived map to its base; the
    // virtual form below finds the map of the object's real class, where a search begins.
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
    void BeginWaitCursor();
    void EndWaitCursor();
    void RestoreWaitCursor();
};

// Leaves the access at protected, so members declared after it are protected unless another
// specifier follows. Derived classes can still reach the static function to link their maps.
#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const AFX_MSGMAP* GetThisMessageMap();                                                                      \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens a function body and a static array that END_MESSAGE_MAP closes, so just entry macros may
// stand between the two. ThisClass and TheBaseClass are the names the entries and the end macro
// rely on, and the size assertion demands the full class definition at this point.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }                                  \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                                    \
    {                                                                                                                  \
        using ThisClass = theClass;                                                                                    \
        using TheBaseClass = baseClass;                                                                                \
        static_assert(sizeof(ThisClass) > 0);                                                                          \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// The row of zeros with a null handler marks the end of the table. The base link uses
// TheBaseClass::GetThisMessageMap; if that base declares no map of its own, the name resolves to
// the one it inherits, so the chain stays unbroken.
#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, 0, 0, 0, nullptr, nullptr                                                                                   \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]};                      \
    return &messageMap;                                                                                                \
    }

// Casts the target down to the class whose map holds the entry, without a check. That holds as
// long as a table is run against an object whose own map chain contains it. The name t_ is the
// parameter of the lambda in AFX_ENTRY.
#define AFX_THIS static_cast<ThisClass*>(t_)
// Builds a row whose lambda runs body with t_ and c_ in scope. The body must return a bool itself
// and may hold several statements, but a comma outside parentheses would be taken as a new macro
// argument. As the lambda stands inside a member function, it may call protected handlers.
#define AFX_ENTRY(msg, code, id, last, body)                                                                           \
    {static_cast<UINT>(msg),                                                                                           \
     static_cast<UINT>(code),                                                                                          \
     static_cast<UINT>(id),                                                                                            \
     static_cast<UINT>(last),                                                                                          \
     [](CCmdTarget* t_, AFX_MSGCALL& c_) -> bool {                                                                     \
         (void)c_;                                                                                                     \
         body;                                                                                                         \
     },                                                                                                                \
     nullptr},

// The handler takes nothing and returns nothing, and the thunk reports the command as taken. A
// handler that may want to decline needs ON_COMMAND_EX.
#define ON_COMMAND(id, fn) AFX_ENTRY(WM_COMMAND, CN_COMMAND, id, id, (AFX_THIS->*(fn))(); return true)
#define ON_COMMAND_RANGE(first, last, fn)                                                                              \
    AFX_ENTRY(WM_COMMAND, CN_COMMAND, first, last, (AFX_THIS->*(fn))(c_.id); return true)
// The handler gets the id and returns a BOOL; FALSE reports the command as not taken, so another
// target can still have it.
#define ON_COMMAND_EX(id, fn) AFX_ENTRY(WM_COMMAND, CN_COMMAND, id, id, return (AFX_THIS->*(fn))(c_.id) != FALSE)
// Matches the same id as ON_COMMAND but a different code, so the two rows for one command sit side
// by side without clashing. The handler receives the CCmdUI and sets the state through it.
#define ON_UPDATE_COMMAND_UI(id, fn)                                                                                   \
    AFX_ENTRY(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, id, (AFX_THIS->*(fn))(static_cast<CCmdUI*>(c_.extra)); return true)
#define ON_UPDATE_COMMAND_UI_RANGE(first, last, fn)                                                                    \
    AFX_ENTRY(WM_COMMAND, CN_UPDATE_COMMAND_UI, first, last, (AFX_THIS->*(fn))(static_cast<CCmdUI*>(c_.extra));        \
              return true)
// For a notification from a child control: code is what happened, id is the control. The BN_, EN_,
// CBN_, LBN_ and STN_ macros below are this one with the code filled in.
#define ON_CONTROL(code, id, fn) AFX_ENTRY(WM_COMMAND, code, id, id, (AFX_THIS->*(fn))(); return true)
#define ON_CONTROL_RANGE(code, first, last, fn)                                                                        \
    AFX_ENTRY(WM_COMMAND, code, first, last, (AFX_THIS->*(fn))(c_.id); return true)
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(CBN_EDITCHANGE, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
// The handler receives the notification header, which it casts to the fuller structure that the
// code implies, and a pointer through which it sets the answer. The thunk reports the notification
// as taken even when the handler leaves the answer untouched.
#define ON_NOTIFY(code, id, fn)                                                                                        \
    AFX_ENTRY(WM_NOTIFY, code, id, id, (AFX_THIS->*(fn))(reinterpret_cast<NMHDR*>(c_.lParam), &c_.result); return true)
#define ON_NOTIFY_RANGE(code, first, last, fn)                                                                         \
    AFX_ENTRY(WM_NOTIFY, code, first, last, (AFX_THIS->*(fn))(c_.id, reinterpret_cast<NMHDR*>(c_.lParam), &c_.result); \
              return true)
// Goes into the map of the control itself, for notifications its parent sends back to it.
// WM_REFLECT_BASE keeps these apart from commands that the control receives as a parent of others,
// and the id is 0 because the control is its own source.
#define ON_CONTROL_REFLECT(code, fn)                                                                                   \
    AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, (AFX_THIS->*(fn))(); return true)
// The handler's BOOL decides: FALSE reports the notification as not taken, leaving room for the
// parent's handler.
#define ON_CONTROL_REFLECT_EX(code, fn)                                                                                \
    AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, return (AFX_THIS->*(fn))() != FALSE)
#define ON_NOTIFY_REFLECT(code, fn)                                                                                    \
    AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0,                                                                 \
              (AFX_THIS->*(fn))(reinterpret_cast<NMHDR*>(c_.lParam), &c_.result);                                      \
              return true)
// Expects the DC in wParam and the CTLCOLOR_ kind in lParam, unlike the message the parent gets,
// where lParam is the control's window. A null brush reports the message as not taken, so the
// parent can still choose the colour.
#define ON_WM_CTLCOLOR_REFLECT()                                                                                       \
    AFX_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                                                  \
              HBRUSH b_ =                                                                                              \
                  AFX_THIS->CtlColor(CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam)), static_cast<UINT>(c_.lParam)); \
              c_.result = reinterpret_cast<LRESULT>(b_); return b_ != nullptr)
// For messages without a macro of their own: the handler takes both raw parameters and its return
// value becomes the answer to the sender.
#define ON_MESSAGE(msg, fn) AFX_ENTRY(msg, 0, 0, 0, c_.result = (AFX_THIS->*(fn))(c_.wParam, c_.lParam); return true)
// Written out instead of using AFX_ENTRY, because that macro sets the last field to null and this
// row needs the variable's address. The variable must have static lifetime, as the table keeps
// pointing to it.
#define ON_REGISTERED_MESSAGE(var, fn)                                                                                 \
    {WM_REGISTERED_MARKER,                                                                                             \
     0,                                                                                                                \
     0,                                                                                                                \
     0,                                                                                                                \
     [](CCmdTarget* t_, AFX_MSGCALL& c_) -> bool {                                                                     \
         c_.result = (AFX_THIS->*(fn))(c_.wParam, c_.lParam);                                                          \
         return true;                                                                                                  \
     },                                                                                                                \
     &(var)},

// The handler's int becomes the message result, and -1 makes the creation of the window fail. An
// override normally calls the base class's OnCreate first and passes its -1 on.
#define ON_WM_CREATE()                                                                                                 \
    AFX_ENTRY(WM_CREATE, 0, 0, 0, c_.result = AFX_THIS->OnCreate(reinterpret_cast<LPCREATESTRUCT>(c_.lParam));         \
              return true)
#define ON_WM_DESTROY() AFX_ENTRY(WM_DESTROY, 0, 0, 0, AFX_THIS->OnDestroy(); return true)
#define ON_WM_CLOSE() AFX_ENTRY(WM_CLOSE, 0, 0, 0, AFX_THIS->OnClose(); return true)
// Width and height are taken as unsigned 16-bit halves, since a size is not negative; ON_WM_MOVE
// uses the signed macros because a position can be.
#define ON_WM_SIZE()                                                                                                   \
    AFX_ENTRY(WM_SIZE, 0, 0, 0, AFX_THIS->OnSize(static_cast<UINT>(c_.wParam), LOWORD(c_.lParam), HIWORD(c_.lParam));  \
              return true)
#define ON_WM_MOVE()                                                                                                   \
    AFX_ENTRY(WM_MOVE, 0, 0, 0, AFX_THIS->OnMove(GET_X_LPARAM(c_.lParam), GET_Y_LPARAM(c_.lParam)); return true)
#define ON_WM_TIMER() AFX_ENTRY(WM_TIMER, 0, 0, 0, AFX_THIS->OnTimer(static_cast<UINT_PTR>(c_.wParam)); return true)
#define ON_WM_PAINT() AFX_ENTRY(WM_PAINT, 0, 0, 0, AFX_THIS->OnPaint(); return true)
#define ON_WM_ERASEBKGND()                                                                                             \
    AFX_ENTRY(WM_ERASEBKGND, 0, 0, 0,                                                                                  \
              c_.result = AFX_THIS->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam)));                   \
              return true)
// One entry stands for the whole group of colour messages. The kind is worked out from the
// original message: WM_CTLCOLORSTATIC, 0x0138, less WM_CTLCOLORMSGBOX, 0x0132, gives 6, which is
// CTLCOLOR_STATIC. So c_.message must keep the message as it came, even though the row is listed
// under WM_CTLCOLOR.
#define ON_WM_CTLCOLOR()                                                                                               \
    AFX_ENTRY(WM_CTLCOLOR, 0, 0, 0,                                                                                    \
              c_.result =                                                                                              \
                  reinterpret_cast<LRESULT>(AFX_THIS->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(c_.wParam)),    \
                                                                 CWnd::FromHandle(reinterpret_cast<HWND>(c_.lParam)),  \
                                                                 static_cast<UINT>(c_.message - WM_CTLCOLORMSGBOX)));  \
              return true)
// The handler name is fixed by the macro and looked up in ThisClass, so a class redeclares, say,
// OnMouseMove with this exact shape. Coordinates are signed, because with the mouse captured they
// can lie left of or above the client area.
#define AFX_MOUSE(msg, fn)                                                                                             \
    AFX_ENTRY(msg, 0, 0, 0,                                                                                            \
              AFX_THIS->fn(static_cast<UINT>(c_.wParam), CPoint(GET_X_LPARAM(c_.lParam), GET_Y_LPARAM(c_.lParam)));    \
              return true)
#define ON_WM_MOUSEMOVE() AFX_MOUSE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE(WM_RBUTTONUP, OnRButtonUp)
// The upper half of wParam is the wheel movement and must be read as signed: 0xFF88 is -120, one
// notch toward the user. The point is in screen coordinates, unlike that of the other mouse
// messages, and needs ScreenToClient before a hit test.
#define ON_WM_MOUSEWHEEL()                                                                                             \
    AFX_ENTRY(WM_MOUSEWHEEL, 0, 0, 0,                                                                                  \
              c_.result = AFX_THIS->OnMouseWheel(LOWORD(c_.wParam), static_cast<short>(HIWORD(c_.wParam)),             \
                                                 CPoint(GET_X_LPARAM(c_.lParam), GET_Y_LPARAM(c_.lParam)));            \
              return true)
// The low half of lParam is the hit-test code and the high half the mouse message behind it. A
// TRUE result says that the cursor has been set, which stops further processing.
#define ON_WM_SETCURSOR()                                                                                              \
    AFX_ENTRY(WM_SETCURSOR, 0, 0, 0,                                                                                   \
              c_.result = AFX_THIS->OnSetCursor(CWnd::FromHandle(reinterpret_cast<HWND>(c_.wParam)),                   \
                                                LOWORD(c_.lParam), HIWORD(c_.lParam));                                 \
              return true)
// The low half of lParam is the repeat count and the high half holds the scan code and key flags.
#define AFX_KEY(msg, fn)                                                                                               \
    AFX_ENTRY(msg, 0, 0, 0, AFX_THIS->fn(static_cast<UINT>(c_.wParam), LOWORD(c_.lParam), HIWORD(c_.lParam));          \
              return true)
#define ON_WM_KEYDOWN() AFX_KEY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() AFX_KEY(WM_CHAR, OnChar)
// The position is a signed 16-bit half, so larger scroll positions have to be read from the
// control itself. The cast to CScrollBar is unchecked, and a slider sends these messages too; use
// just CWnd's members on the pointer. For a window's own scroll bars lParam is 0.
#define AFX_SCROLL(msg, fn)                                                                                            \
    AFX_ENTRY(msg, 0, 0, 0,                                                                                            \
              AFX_THIS->fn(LOWORD(c_.wParam), static_cast<short>(HIWORD(c_.wParam)),                                   \
                           reinterpret_cast<CScrollBar*>(CWnd::FromHandle(reinterpret_cast<HWND>(c_.lParam))));        \
              return true)
#define ON_WM_HSCROLL() AFX_SCROLL(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() AFX_SCROLL(WM_VSCROLL, OnVScroll)
#define ON_WM_SHOWWINDOW()                                                                                             \
    AFX_ENTRY(WM_SHOWWINDOW, 0, 0, 0,                                                                                  \
              AFX_THIS->OnShowWindow(static_cast<BOOL>(c_.wParam), static_cast<UINT>(c_.lParam));                      \
              return true)
// The handle in wParam is the window that loses the focus; in ON_WM_KILLFOCUS below it is the one
// that gains it. It may be null, for instance when the other window belongs to a different
// program.
#define ON_WM_SETFOCUS()                                                                                               \
    AFX_ENTRY(WM_SETFOCUS, 0, 0, 0, AFX_THIS->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(c_.wParam)));         \
              return true)
#define ON_WM_KILLFOCUS()                                                                                              \
    AFX_ENTRY(WM_KILLFOCUS, 0, 0, 0, AFX_THIS->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(c_.wParam)));       \
              return true)
// The handler answers by changing the structure in place, so the thunk sets no result.
#define ON_WM_GETMINMAXINFO()                                                                                          \
    AFX_ENTRY(WM_GETMINMAXINFO, 0, 0, 0, AFX_THIS->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(c_.lParam));          \
              return true)
// wParam is passed unmasked. The system uses its low four bits for itself, so a handler compares
// nID & 0xFFF0 with the SC_ values.
#define ON_WM_SYSCOMMAND()                                                                                             \
    AFX_ENTRY(WM_SYSCOMMAND, 0, 0, 0, AFX_THIS->OnSysCommand(static_cast<UINT>(c_.wParam), c_.lParam); return true)
// The position is in screen coordinates. Both are -1 when the menu was asked for from the
// keyboard, and the handler then has to choose a place itself.
#define ON_WM_CONTEXTMENU()                                                                                            \
    AFX_ENTRY(WM_CONTEXTMENU, 0, 0, 0,                                                                                 \
              AFX_THIS->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(c_.wParam)),                             \
                                      CPoint(GET_X_LPARAM(c_.lParam), GET_Y_LPARAM(c_.lParam)));                       \
              return true)
#define ON_WM_GETDLGCODE() AFX_ENTRY(WM_GETDLGCODE, 0, 0, 0, c_.result = AFX_THIS->OnGetDlgCode(); return true)

// ===== command UI =====

class CMenu;

// Stands for one item whose state is being asked for: DoUpdate offers it to a target, whose
// ON_UPDATE_COMMAND_UI handler calls Enable, SetCheck, SetRadio or SetText. These are virtual, so
// a bar with its own kind of items can derive from this class while the handlers stay the same.
class CCmdUI {
public:
    UINT m_nID = 0;
    UINT m_nIndex = 0;
    // Set when the item belongs to a menu, with m_nIndex as its place there; m_pOther is for an
    // item that is a window. Handlers must cope with a null m_pMenu, as the same handler also
    // serves items outside menus.
    CMenu* m_pMenu = nullptr;
    CWnd* m_pOther = nullptr;
    BOOL m_bEnableChanged = FALSE;
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(BOOL on = TRUE);
    virtual void SetText(LPCTSTR text);
    // Asks the target for this command's update handler; disables the item
    // when it has none and `disableIfNoHandler` says so.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);
};

// ===== windows =====

class CScrollBar;

// Ties a window handle to an object whose message map handles its messages. The message sink is a
// protected base: the window layer delivers through SinkProc, while users of a CWnd cannot treat
// it as a sink. CCmdTarget comes first, and the map thunks cast from it down to the window class.
class CWnd : public CCmdTarget, protected afx::detail::MessageSink {
    DECLARE_DYNAMIC(CWnd)
public:
    // Null until a window is created or attached. The one-line wrappers below hand it to the API
    // as it stands, so whether a window exists is for the caller to know.
    HWND m_hWnd = nullptr;

    CWnd() = default;
    // A window handle belongs to a single object that receives its messages, so a copy would have
    // no clear meaning. Pass windows by pointer.
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    ~CWnd() override;

    // As in MFC, a handle without an object of its own may get a temporary wrapper, so use the
    // pointer at once and do not store it. FromHandlePermanent is for finding just the program's
    // own object for a handle.
    static CWnd* FromHandle(HWND h);
    static CWnd* FromHandlePermanent(HWND h);
    HWND GetSafeHwnd() const { return m_hWnd; }
    // Lets a CWnd be passed directly to an API function that wants a handle. It also means that
    // testing a CWnd object, as opposed to a pointer, tests its handle.
    operator HWND() const { return m_hWnd; }

    // The context pointer is untyped here; for a view it leads to the CCreateContext that names
    // the document and view class. CreateEx adds the extended style, and its last argument is the
    // creation parameter.
    virtual BOOL Create(LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        void* context = nullptr);
    virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR windowName, DWORD style, const RECT& rect,
                          CWnd* parent, UINT id, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();
    BOOL Attach(HWND h);
    HWND Detach();
    BOOL SubclassWindow(HWND h);
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    HWND UnsubclassWindow();

    // SendMessage returns after the message was handled, so pointers to locals are fine as
    // arguments. PostMessage just queues it, so whatever its parameters point to must live until
    // the message is handled.
    LRESULT SendMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::SendMessageW(m_hWnd, msg, wp, lp); }
    BOOL PostMessage(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const { return ::PostMessageW(m_hWnd, msg, wp, lp); }
    LRESULT SendDlgItemMessage(int id, UINT msg, WPARAM wp = 0, LPARAM lp = 0) const
    {
        return ::SendDlgItemMessageW(m_hWnd, id, msg, wp, lp);
    }

    void SetWindowText(LPCTSTR text) { ::SetWindowTextW(m_hWnd, text); }
    int GetWindowText(LPTSTR buf, int max) const { return ::GetWindowTextW(m_hWnd, buf, max); }
    void GetWindowText(CString& out) const;
    int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
    CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    void SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
    int GetDlgItemText(int id, CString& out) const;
    void SetDlgItemInt(int id, UINT v, BOOL isSigned = TRUE) { ::SetDlgItemInt(m_hWnd, id, v, isSigned); }
    UINT GetDlgItemInt(int id, BOOL* ok = nullptr, BOOL isSigned = TRUE) const
    {
        return ::GetDlgItemInt(m_hWnd, id, ok, isSigned);
    }
    void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
    UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
    void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
    int GetCheckedRadioButton(int first, int last) const;
    // The return value is the former state, not success: nonzero means that the window was
    // disabled before. ShowWindow likewise tells whether the window was visible before.
    BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    void MoveWindow(int x, int y, int cx, int cy, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, cx, cy, repaint); }
    void MoveWindow(LPCRECT rc, BOOL repaint = TRUE)
    {
        // The API wants a size, so the edges are subtracted: {10, 10, 110, 60} becomes position
        // (10, 10) with size 100 by 50.
        MoveWindow(rc->left, rc->top, rc->right - rc->left, rc->bottom - rc->top, repaint);
    }
    BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags)
    {
        // A null window becomes a null handle, which the API reads as HWND_TOP. To move or size a
        // window without changing its place in the stacking order, pass SWP_NOZORDER.
        return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
    }
    void GetClientRect(LPRECT rc) const { ::GetClientRect(m_hWnd, rc); }
    void GetWindowRect(LPRECT rc) const { ::GetWindowRect(m_hWnd, rc); }
    void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
    void ScreenToClient(LPRECT rc) const;
    void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
    void ClientToScreen(LPRECT rc) const;
    // A null target stands for the screen. The points are changed in place, and a RECT can be
    // passed as two points.
    void MapWindowPoints(CWnd* to, LPPOINT pts, UINT n) const
    {
        ::MapWindowPoints(m_hWnd, to ? to->m_hWnd : nullptr, pts, n);
    }
    // A null rectangle marks the whole client area. The painting itself comes later with WM_PAINT,
    // so several calls in a row cost one repaint; UpdateWindow brings it forward.
    void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
    void InvalidateRect(LPCRECT rc, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rc, erase); }
    void UpdateWindow() { ::UpdateWindow(m_hWnd); }
    // The rectangle and the flags decide what is redrawn; the region parameter is unnamed and
    // takes no part. With the default flags the painting is done before the call returns.
    BOOL RedrawWindow(LPCRECT rc = nullptr, CRgn* = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE)
    {
        return ::RedrawWindow(m_hWnd, rc, nullptr, flags);
    }
    CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
    CWnd* SetParent(CWnd* p) { return FromHandle(::SetParent(m_hWnd, p ? p->m_hWnd : nullptr)); }
    CWnd* GetWindow(UINT cmd) const { return FromHandle(::GetWindow(m_hWnd, cmd)); }
    CWnd* GetTopLevelParent() const;
    CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
    static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
    CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
    static CWnd* GetCapture() { return FromHandle(::GetCapture()); }
    // Without a procedure the timer arrives as WM_TIMER and so at the class's ON_WM_TIMER handler.
    // Setting a timer again with the same id replaces the old one.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr)
    {
        return ::SetTimer(m_hWnd, id, elapse, proc);
    }
    BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
    // Style words are 32 bits wide even where the API returns a pointer-sized value, so the cast
    // loses nothing.
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
    void SetFont(CFont* font, BOOL redraw = TRUE);
    CFont* GetFont() const;
    void CenterWindow(CWnd* alternate = nullptr);
    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK) const;
    // Pair this with ReleaseDC on the same window, and do not use the pointer after that.
    CDC* GetDC();
    int ReleaseDC(CDC* dc);
    void SendMessageToDescendants(UINT msg, WPARAM wp = 0, LPARAM lp = 0, BOOL deep = TRUE);
    // Asks the target for the state of the dialog's controls, with the same meaning of the flag as
    // in CCmdUI::DoUpdate: TRUE disables a control whose command nobody handles.
    void UpdateDialogControls(CCmdTarget* target, BOOL disableIfNoHandler);

    // Hosting of a control by class id (the outside control library's controls).
    BOOL CreateControl(REFCLSID clsid, LPCTSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id);
    IUnknown* GetControlUnknown();
    // The window's ON_EVENT table, connected to its hosted controls when it is made.
    static const struct afx::EventSinkMap* GetThisEventSinkMap() { return nullptr; }
    // The virtual twin of the static function above, like the two functions of a message map. Null
    // means that the class has no event table; a class with one replaces both.
    virtual const struct afx::EventSinkMap* GetEventSinkMap() const { return nullptr; }

    // TRUE copies from the controls into the variables and checks them; FALSE copies from the
    // variables into the controls. The flag reaches the DDX functions as m_bSaveAndValidate. A
    // FALSE result means that a check failed, and the variables may then be partly updated.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    // One body serves both directions, since the DDX functions take references and read the
    // direction from dx. Overrides call the base class's version first, so that its controls are
    // exchanged too.
    virtual void DoDataExchange(class CDataExchange* dx);
    // Sees a queued message before it is dispatched. TRUE says that it was used up here and must
    // not go on to its window; messages delivered by SendMessage do not pass through it.
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual void PreSubclassWindow() {}
    // The last call a window object gets for its window. A class made with new can delete itself
    // here, as frames with m_bAutoDelete do; this base version does nothing, so an object on the
    // stack or inside another outlives its window.
    virtual void PostNcDestroy() {}
    virtual LRESULT WindowProc(UINT msg, WPARAM wp, LPARAM lp);
    // Returns whether the message was handled, and hands the answer back through result. The two
    // are separate because 0 is a valid answer to a handled message.
    virtual BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
    // The low half of wp is the command or control id, the high half the notification code, and lp
    // is the control's window or 0 for a menu or accelerator. TRUE ends the handling.
    virtual BOOL OnCommand(WPARAM wp, LPARAM lp);
    virtual BOOL OnNotify(WPARAM wp, LPARAM lp, LRESULT* result);
    // Lets a control deal with a notification that was sent to its parent; the _REFLECT entries in
    // the control's own map are the usual way to answer it.
    virtual BOOL OnChildNotify(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result);
    // Takes no arguments and so works on the message now being handled. Call it from within a
    // handler; changing the handler's own parameters does not alter what it processes.
    LRESULT Default();
    virtual LRESULT DefWindowProc(UINT msg, WPARAM wp, LPARAM lp);

protected:
    DECLARE_MESSAGE_MAP()

    // Default handlers: what the system would do.
    int OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
    // These handlers are not virtual. A derived class declares one of the same name and must also
    // list the matching ON_WM_ macro in its map, or its version is not called. Calling the base
    // version from there is what brings in the system's own handling.
    void OnDestroy() { Default(); }
    void OnClose() { Default(); }
    void OnSize(UINT, int, int) { Default(); }
    void OnMove(int, int) { Default(); }
    void OnTimer(UINT_PTR) { Default(); }
    void OnPaint() { Default(); }
    BOOL OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
    HBRUSH OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
    void OnMouseMove(UINT, CPoint) { Default(); }
    void OnLButtonDown(UINT, CPoint) { Default(); }
    void OnLButtonUp(UINT, CPoint) { Default(); }
    void OnLButtonDblClk(UINT, CPoint) { Default(); }
    void OnRButtonDown(UINT, CPoint) { Default(); }
    void OnRButtonUp(UINT, CPoint) { Default(); }
    BOOL OnMouseWheel(UINT, short, CPoint) { return static_cast<BOOL>(Default()); }
    BOOL OnSetCursor(CWnd*, UINT, UINT) { return static_cast<BOOL>(Default()); }
    void OnKeyDown(UINT, UINT, UINT) { Default(); }
    void OnKeyUp(UINT, UINT, UINT) { Default(); }
    void OnChar(UINT, UINT, UINT) { Default(); }
    void OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
    void OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
    void OnShowWindow(BOOL, UINT) { Default(); }
    void OnSetFocus(CWnd*) { Default(); }
    void OnKillFocus(CWnd*) { Default(); }
    void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
    void OnSysCommand(UINT, LPARAM) { Default(); }
    void OnContextMenu(CWnd*, CPoint) { Default(); }
    UINT OnGetDlgCode() { return static_cast<UINT>(Default()); }

    // Where the window layer enters this class. It is protected because just the sink interface
    // should call it; code that wants to send a message uses SendMessage, and code that wants to
    // see messages first overrides WindowProc.
    LRESULT SinkProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) override;
    // Marks a wrapper that was not created by the program for its own window, so that it can be
    // told apart from a permanent object when wrappers are cleared away.
    bool temporary_ = false;
    friend void AfxDestroyTemporary(void*);

private:
    bool FindEntry(const AFX_MSGMAP_ENTRY** out, UINT msg, UINT code, UINT id) const;
};

// Adds nothing to CWnd and declares no run-time record, so its run-time class is CWnd's and
// RUNTIME_CLASS(CScrollBar) does not compile.
class CScrollBar : public CWnd {};

// ===== dialog data exchange =====

class CDataExchange {
public:
    CDataExchange(CWnd* dlg, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dlg) {}
    // The direction: TRUE from the controls to the variables, FALSE the other way. Checks such as
    // the DDV functions matter in the first case, when the user's input is read.
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    // A window handle in spite of its name. The Prepare functions note the control here, so that a
    // later Fail knows where to send the focus; a check must therefore directly follow the
    // exchange of the same control.
    HWND m_idLastControl = nullptr;
    // Tells Fail whether the last control takes text, in which case the bad input can be selected
    // as well as focused.
    BOOL m_bEditLastControl = FALSE;
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Reports the failure: focus (and selection) return to the last control.
    [[noreturn]] void Fail();
};

// The type of the variable picks the overload and with it how the text is read, so changing a
// member from int to double also changes what input is accepted. The variable must have exactly
// one of these types, as a non-const reference allows no conversion.
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, short& value);
void DDX_Text(CDataExchange* dx, int id, BYTE& value);
void DDX_Text(CDataExchange* dx, int id, float& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// The id is that of the first button in the group, and the value counts from 0 in tab order, with
// -1 for no button checked. The first button needs WS_GROUP to mark where the group starts.
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_CBStringExact(CDataExchange* dx, int id, CString& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& index);
void DDX_LBString(CDataExchange* dx, int id, CString& value);
void DDX_Slider(CDataExchange* dx, int id, int& value);
// Connects the control's window to the given object, which stays connected after the call. Pass a
// member of the dialog, not a local variable.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Place each check right after the DDX call for the same value, because a failure sends the focus
// to the control exchanged last. Both bounds are allowed values.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minVal, int maxVal);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minVal, UINT maxVal);
void DDV_MinMaxLong(CDataExchange* dx, long value, long minVal, long maxVal);
void DDV_MinMaxDWord(CDataExchange* dx, DWORD value, DWORD minVal, DWORD maxVal);
void DDV_MinMaxShort(CDataExchange* dx, short value, short minVal, short maxVal);
void DDV_MinMaxByte(CDataExchange* dx, BYTE value, BYTE minVal, BYTE maxVal);
void DDV_MinMaxFloat(CDataExchange* dx, float const& value, float minVal, float maxVal);
void DDV_MinMaxDouble(CDataExchange* dx, double const& value, double minVal, double maxVal);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int count);

// The framework's own prompts (the ids its string table uses).
#define AFX_IDP_PARSE_INT 0xF110
#define AFX_IDP_PARSE_REAL 0xF111
#define AFX_IDP_PARSE_INT_RANGE 0xF112
#define AFX_IDP_PARSE_REAL_RANGE 0xF113
#define AFX_IDP_PARSE_STRING_SIZE 0xF114
#define AFX_IDS_UNTITLED 0xF003
#define AFX_IDP_ASK_TO_SAVE 0xF103

// ===== dialogs =====

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    // The template id is kept in m_nIDHelp, which thus serves both to find the template and to
    // identify the dialog for help. Nothing is loaded or shown yet; DoModal or Create does that.
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDHelp(templateId), m_pParentWnd(parent) {}
    // For a template already in memory: the id stays 0 and m_pTemplate is used instead. The
    // pointer is stored, not the data, so the template has to live as long as the dialog needs it.
    CDialog(const afx::DialogTemplate* tmpl, CWnd* parent) : m_pTemplate(tmpl), m_pParentWnd(parent) {}

    // Shows the dialog and returns when it ends, with the value given to EndDialog. The object
    // outlives its window, so the caller can read the exchanged variables afterwards, but not the
    // controls.
    virtual INT_PTR DoModal();
    // Makes a dialog that does not block the caller, so the object must live on after this
    // returns; a local variable will not do.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    BOOL CreateIndirect(const afx::DialogTemplate* tmpl, CWnd* parent = nullptr);
    // Supplies the template for a default-constructed dialog, and so has to come before DoModal.
    BOOL InitModalIndirect(const afx::DialogTemplate* tmpl, CWnd* parent = nullptr);
    void EndDialog(int result);
    // Runs when the controls exist but before the dialog is shown, so this is the place to fill
    // them. Return TRUE to let the system set the focus, FALSE when the override has set it
    // itself.
    virtual BOOL OnInitDialog();
    // A modeless dialog overrides this and OnCancel to destroy its window, as EndDialog is meant
    // for the modal kind.
    virtual void OnOK();
    virtual void OnCancel();
    void NextDlgCtrl() const;
    void GotoDlgCtrl(CWnd* ctl);
    // Converts dialog units to pixels in place. The factor depends on the dialog's font, so the
    // window must exist.
    BOOL MapDialogRect(LPRECT rc) const { return ::MapDialogRect(m_hWnd, rc); }
    UINT m_nIDHelp = 0;
    // Not owned: CDialog has no destructor that could free it.
    const afx::DialogTemplate* m_pTemplate = nullptr;
    CWnd* m_pParentWnd = nullptr;
    BOOL OnWndMsg(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) override;

protected:
    DECLARE_MESSAGE_MAP()
    const afx::DialogTemplate* ResolveTemplate() const;
    bool modal_ = false;
};

class CDialogEx : public CDialog {
    DECLARE_DYNAMIC(CDialogEx)
public:
    using CDialog::CDialog;
    void SetBackgroundColor(COLORREF color, BOOL repaint = TRUE);
    void SetBackgroundImage(HBITMAP bitmap, BOOL repaint = TRUE);

protected:
    DECLARE_MESSAGE_MAP()
    HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
    BOOL OnEraseBkgnd(CDC* dc);
    // The brush is owned by the dialog and goes with it, whereas m_hBkgrBitmap is a plain handle
    // that destroying the dialog does not free.
    CBrush m_brBkgr;
    HBITMAP m_hBkgrBitmap = nullptr;
};

// ===== the application =====

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)
public:
    explicit CWinApp(LPCTSTR appName = nullptr);
    ~CWinApp() override;

    // These three are bare pointers that free nothing, so text assigned to them from outside must
    // last as long as the application uses it.
    LPCTSTR m_pszAppName = nullptr;
    LPCTSTR m_pszRegistryKey = nullptr;
    LPCTSTR m_pszProfileName = nullptr;
    CWnd* m_pMainWnd = nullptr;
    HINSTANCE m_hInstance = nullptr;

    // Return TRUE to go on to the message loop. An override that returns FALSE ends the program
    // without entering it, though ExitInstance still runs.
    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    virtual int Run();
    // Called when no message is waiting, with a count that rises until the next message. Return
    // TRUE to be called again; work should be split into short steps, as input waits meanwhile.
    virtual BOOL OnIdle(LONG count);
    virtual BOOL PreTranslateMessage(MSG* msg);
    // The key is part of the path of the saved values, so set it before the first profile call;
    // later changes would make the program look in another place.
    void SetRegistryKey(LPCTSTR company);
    void SetRegistryKey(UINT companyId);
    // Profile values live in HKEY_CURRENT_USER\Software\<key>\<profile>\<section>.
    UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
    // Writes a signed value that GetProfileInt returns as unsigned: -1 comes back as 4294967295.
    // Convert the result to int where negative values are stored.
    BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
    CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
    BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);
    // Hands back a buffer through data and its length through bytes; as in MFC the buffer becomes
    // the caller's to free. Check the result before using either.
    BOOL GetProfileBinary(LPCTSTR section, LPCTSTR entry, BYTE** data, UINT* bytes);
    BOOL WriteProfileBinary(LPCTSTR section, LPCTSTR entry, const BYTE* data, UINT bytes);
    CString ProfileKeyPath(LPCTSTR section) const;
    void DoWaitCursor(int code);
    // The null instance asks for one of the system's cursors, such as IDC_ARROW; LoadCursor below
    // is for the program's own by id.
    HCURSOR LoadStandardCursor(LPCTSTR name) const { return ::LoadCursorW(nullptr, name); }
    HCURSOR LoadCursor(UINT id) const;

    // Documents, templates, recent files and the command line (afx/afxframe.h).
    class CDocManager* m_pDocManager = nullptr;
    // These types are just named here, so this header does not need afxframe.h; code that uses the
    // objects has to include it. The pointer can be null, as it is before the settings are loaded.
    class CRecentFileList* m_pRecentFileList = nullptr;
    int m_nCmdShow = SW_SHOWNORMAL;
    void AddDocTemplate(class CDocTemplate* tmpl);
    POSITION GetFirstDocTemplatePosition() const;
    class CDocTemplate* GetNextDocTemplate(POSITION& pos) const;
    virtual class CDocument* OpenDocumentFile(LPCTSTR path);
    virtual void AddToRecentFileList(LPCTSTR path);
    void LoadStdProfileSettings(UINT maxMRU = 4);
    // Fills the info object, which ProcessShellCommand then carries out. Register the document
    // templates before that second step, since opening or creating a document needs one.
    void ParseCommandLine(class CCommandLineInfo& info);
    BOOL ProcessShellCommand(class CCommandLineInfo& info);
    virtual BOOL SaveAllModified();
    void CloseAllDocuments(BOOL endSession);
    // The frame's idle update and the idle count the loop last passed.
    LONG IdleCount() const { return idleCalls_; }

protected:
    DECLARE_MESSAGE_MAP()
    void OnFileNew();
    void OnFileOpen();
    // Returns a BOOL where the other command handlers return nothing, which fits the _EX entries:
    // FALSE reports the command as not taken.
    BOOL OnOpenRecentFile(UINT id);
    void OnUpdateRecentFileMenu(CCmdUI* cmdUI);
    void OnAppExit();
    LONG idleCalls_ = 0;

private:
    CString appName_;
    CString registryKey_;
    CString profileName_;
    // Counts nested waits, so that an inner one that ends does not bring back the normal cursor
    // while an outer one still runs.
    int waitCount_ = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
LPCTSTR AfxGetAppName();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE inst);
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
// Takes the text from the string table. The default help id of -1 stands for the prompt's own id,
// while the overload for plain text has no id to fall back on and uses 0.
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));
// The framework's "%1" / "%2" substitutions.
void AfxFormatString1(CString& out, UINT id, LPCTSTR s1);
void AfxFormatString2(CString& out, UINT id, LPCTSTR s1, LPCTSTR s2);
CString AfxLoadString(UINT id);
// Runs the framework's pump until nothing is waiting (tests and stop-and-wait loops).
void AfxPumpMessages();

// Shows the wait cursor for the lifetime of the object, so it is taken back on an early return or
// an exception too. Give it a name: an unnamed temporary ends at once.
class CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    // A copy would end the same wait twice and upset the count.
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;
    // Shows the wait cursor again after something else changed it, for example a message box shown
    // during the work.
    void Restore();
};

// ===== menus =====

class CMenu : public CObject {
public:
    HMENU m_hMenu = nullptr;
    CMenu() = default;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;
    ~CMenu() override { DestroyMenu(); }
    static CMenu* FromHandle(HMENU h);
    // Replaces the handle without destroying the one held before, and stores null when creation
    // failed. Use a fresh or emptied object for a second menu.
    BOOL Attach(HMENU h)
    {
        m_hMenu = h;
        return h != nullptr;
    }
    // Gives up the handle so that the destructor leaves the menu alone. This is needed once
    // another menu or a window has taken the menu over.
    HMENU Detach()
    {
        HMENU h = m_hMenu;
        m_hMenu = nullptr;
        return h;
    }
    HMENU GetSafeHmenu() const { return m_hMenu; }
    operator HMENU() const { return m_hMenu; }
    BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
    BOOL CreateMenu() { return Attach(::CreateMenu()); }
    BOOL LoadMenu(UINT id) { return Attach(::LoadMenuW(AfxGetResourceHandle(), MAKEINTRESOURCE(id))); }
    BOOL DestroyMenu()
    {
        if (!m_hMenu)
            return FALSE;
        return ::DestroyMenu(Detach());
    }
    // The id is pointer-sized because with MF_POPUP it carries the handle of a submenu. The parent
    // menu then destroys that submenu along with itself, so the CMenu that created it must Detach.
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr)
    {
        return ::AppendMenuW(m_hMenu, flags, id, text);
    }
    // Without MF_BYPOSITION the position is read as a command id, and the new item goes before the
    // item with that id.
    BOOL InsertMenu(UINT pos, UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr)
    {
        return ::InsertMenuW(m_hMenu, pos, flags, id, text);
    }
    // Takes a submenu out but leaves it alive for further use, whereas DeleteMenu below destroys
    // it too.
    BOOL RemoveMenu(UINT pos, UINT flags) { return ::RemoveMenu(m_hMenu, pos, flags); }
    BOOL DeleteMenu(UINT pos, UINT flags) { return ::DeleteMenu(m_hMenu, pos, flags); }
    int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
    // An item that opens a submenu has no command id and gives 0xFFFFFFFF, so test for that before
    // using the result as an id.
    UINT GetMenuItemID(int pos) const { return ::GetMenuItemID(m_hMenu, pos); }
    int GetMenuString(UINT item, CString& out, UINT flags) const;
    // The submenu still belongs to this menu; use the pointer for a short while and do not destroy
    // what it refers to.
    CMenu* GetSubMenu(int pos) const { return FromHandle(::GetSubMenu(m_hMenu, pos)); }
    UINT CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
    UINT EnableMenuItem(UINT item, UINT enable) { return static_cast<UINT>(::EnableMenuItem(m_hMenu, item, enable)); }
    UINT GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rc = nullptr)
    {
        // The 0 is a reserved argument. With TPM_RETURNCMD the result is the chosen command's id,
        // or 0 for none, so do not compare it with TRUE.
        return ::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner ? owner->m_hWnd : nullptr, rc);
    }
};

#include "afx/afxcmn.h"
