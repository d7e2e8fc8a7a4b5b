// GDI+-shaped image decoding and encoding over QImage: bitmaps from GDI
// handles, streams and files, saved as BMP, PNG or JPEG by encoder class id.
#pragma once

#include "com/stream.h"
#include "gdi/wingdi.h"

namespace Gdiplus {

enum Status {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    Win32Error = 7,
    FileNotFound = 10,
    UnknownImageFormat = 13,
};

using ARGB = DWORD;
class Color {
public:
    Color() = default;
    Color(BYTE a, BYTE r, BYTE g, BYTE b) : argb_((DWORD(a) << 24) | (DWORD(r) << 16) | (DWORD(g) << 8) | b) {}
    Color(BYTE r, BYTE g, BYTE b) : Color(255, r, g, b) {}
    ARGB GetValue() const { return argb_; }

private:
    ARGB argb_ = 0xFF000000u;
};

struct GdiplusStartupInput {
    UINT GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = FALSE;
    BOOL SuppressExternalCodecs = FALSE;
};
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(ULONG_PTR token);

// The encoders' class ids, as the code names them when it saves.
inline constexpr CLSID kBmpEncoder = {0x557CF400, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr CLSID kJpegEncoder = {0x557CF401, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
inline constexpr CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};
// The encoder for a MIME type ("image/bmp", "image/png", "image/jpeg"); false for others.
bool GetEncoderClsid(const WCHAR* mimeType, CLSID* clsid);

class Bitmap {
public:
    Bitmap(HBITMAP bitmap, HPALETTE palette);
    Bitmap(IStream* stream, BOOL useIcm = FALSE);
    Bitmap(const WCHAR* file, BOOL useIcm = FALSE);
    Bitmap(INT width, INT height);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;

    Status GetLastStatus() const { return status_; }
    UINT GetWidth() const;
    UINT GetHeight() const;
    Status Save(IStream* stream, const CLSID* encoder, const void* params = nullptr);
    Status Save(const WCHAR* file, const CLSID* encoder, const void* params = nullptr);
    // A new 32-bit DIB section with the picture over the background colour.
    Status GetHBITMAP(const Color& background, HBITMAP* out);

private:
    struct Impl;
    Impl* impl_;
    Status status_ = Ok;
};

} // namespace Gdiplus
