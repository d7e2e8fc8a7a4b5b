// A small bitmap the pages paint with: made once when a dialog is created, stretched
// into a rectangle with a constant alpha (the translucent bars over a response graph).
// Thread: the UI thread.
#pragma once

#include "afx/winuser.h"
#include "gdi/wingdi.h"

class CPageBitmap {
public:
    CPageBitmap() = default;
    CPageBitmap(const CPageBitmap&) = delete;
    CPageBitmap& operator=(const CPageBitmap&) = delete;
    ~CPageBitmap() { Delete(); }

    // A 1 x 1 32-bit bitmap of the colour, with its alpha.
    [[nodiscard]] bool CreateSolid(BYTE red, BYTE green, BYTE blue, BYTE alpha = 255)
    {
        Delete();
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = 1;
        info.bmiHeader.biHeight = -1;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        m_bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!m_bitmap || !bits) {
            Delete();
            return false;
        }
        auto* pixel = static_cast<BYTE*>(bits);
        // Premultiplied, as alpha blending takes it.
        pixel[0] = static_cast<BYTE>(blue * alpha / 255);
        pixel[1] = static_cast<BYTE>(green * alpha / 255);
        pixel[2] = static_cast<BYTE>(red * alpha / 255);
        pixel[3] = alpha;
        return true;
    }

    bool IsEmpty() const { return m_bitmap == nullptr; }

    // Stretches the bitmap over dst, blended at the constant alpha.
    void Draw(HDC dc, BYTE alpha, const RECT& dst) const
    {
        if (!m_bitmap || dst.right <= dst.left || dst.bottom <= dst.top)
            return;
        HDC source = ::CreateCompatibleDC(dc);
        if (!source)
            return;
        HGDIOBJ old = ::SelectObject(source, m_bitmap);
        BLENDFUNCTION blend{AC_SRC_OVER, 0, alpha, AC_SRC_ALPHA};
        ::AlphaBlend(dc, dst.left, dst.top, dst.right - dst.left, dst.bottom - dst.top, source, 0, 0, 1, 1, blend);
        ::SelectObject(source, old);
        ::DeleteDC(source);
    }

    void Delete()
    {
        if (m_bitmap)
            ::DeleteObject(m_bitmap);
        m_bitmap = nullptr;
    }

private:
    HBITMAP m_bitmap = nullptr;
};
