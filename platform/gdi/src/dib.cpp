// Packed DIBs and BMP files, read field by field.
#include "gdi/dib.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win/endian.h"

namespace gdi {

namespace {

// A BMP file puts this 14-byte header in front of the DIB; a packed DIB starts directly with its
// info header.
constexpr std::size_t kFileHeader = 14;
constexpr std::size_t kInfoHeader = 40;

// ReadLayout fills this and Build consumes it. The header in h is trimmed to 40 bytes, while
// tableOffset still counts the full header that was read plus the masks after a plain one.
struct DibLayout {
    BITMAPINFOHEADER h{};
    std::size_t tableOffset = 0; // from the DIB's start
    std::size_t tableEntries = 0; // RGBQUADs present in the data
    std::size_t bitsBytes = 0; // rows times stride
};

// Accepts the channel order that BI_RGB implies, since Build relabels the bits as BI_RGB without
// converting them. At 16 bits that is 5-5-5, so a 5-6-5 file with red mask 0xF800 is refused.
bool StandardMasks(WORD bpp, const BYTE* m)
{
    DWORD r = win::ReadLE32(m), g = win::ReadLE32(m + 4), b = win::ReadLE32(m + 8);
    if (bpp == 16)
        return r == 0x7C00 && g == 0x03E0 && b == 0x001F;
    return bpp == 32 && r == 0x00FF0000 && g == 0x0000FF00 && b == 0x000000FF;
}

// Validates the header and works out where the table lies and how many bytes the pixels need.
// False means out may be half filled and must not be used.
bool ReadLayout(const BYTE* p, std::size_t size, DibLayout& out)
{
    if (size < kInfoHeader)
        return false;
    DWORD headerSize = win::ReadLE32(p);
    // The info header and its later extensions; the 12-byte core header is not read.
    if ((headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 && headerSize != 124) ||
        headerSize > size)
        return false;
    BITMAPINFOHEADER& h = out.h;
    h.biSize = static_cast<DWORD>(kInfoHeader);
    h.biWidth = static_cast<LONG>(win::ReadLE32(p + 4));
    h.biHeight = static_cast<LONG>(win::ReadLE32(p + 8));
    h.biPlanes = win::ReadLE16(p + 12);
    h.biBitCount = win::ReadLE16(p + 14);
    h.biCompression = win::ReadLE32(p + 16);
    h.biSizeImage = win::ReadLE32(p + 20);
    h.biXPelsPerMeter = static_cast<LONG>(win::ReadLE32(p + 24));
    h.biYPelsPerMeter = static_cast<LONG>(win::ReadLE32(p + 28));
    h.biClrUsed = win::ReadLE32(p + 32);
    h.biClrImportant = win::ReadLE32(p + 36);
    // The height bounds also exclude the most negative LONG, and they keep the row arithmetic
    // below small.
    if (h.biPlanes != 1 || h.biWidth <= 0 || h.biWidth > 32768 || h.biHeight == 0 || h.biHeight < -32768 ||
        h.biHeight > 32768)
        return false;
    WORD bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    std::size_t offset = headerSize;
    if (h.biCompression == BI_BITFIELDS) {
        // The masks follow a plain header and sit inside the longer ones.
        if (headerSize == kInfoHeader) {
            // The subtraction cannot wrap, because headerSize was checked against size above.
            if (size - offset < 12)
                return false;
            offset += 12;
        }
        // Both layouts have the masks at byte 40: straight after a plain header, or as the first
        // fields of a longer one.
        if (!StandardMasks(bpp, p + kInfoHeader))
            return false;
    } else if (h.biCompression != BI_RGB) {
        return false; // run-length and embedded PNG/JPEG data
    }
    if (bpp <= 8) {
        std::size_t full = std::size_t(1) << bpp;
        if (h.biClrUsed > full)
            return false;
        // Zero colours used means a full table, so 8 bits gives 256 entries.
        out.tableEntries = h.biClrUsed ? h.biClrUsed : full;
    } else {
        // An optional palette for display on palette devices; skipped.
        if (h.biClrUsed > 256)
            return false;
        out.tableEntries = h.biClrUsed;
    }
    out.tableOffset = offset;
    // Dividing the bytes left avoids a multiplication that could overflow.
    if ((size - offset) / 4 < out.tableEntries)
        return false;
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, which gives 4 words or 16
    // bytes.
    std::size_t stride = ((static_cast<std::size_t>(h.biWidth) * bpp + 31) / 32) * 4;
    out.bitsBytes = stride * static_cast<std::size_t>(std::abs(static_cast<long long>(h.biHeight)));
    return true;
}

// Makes a DIB section and copies the pixels in. The caller owns the bitmap; null means too few
// pixel bytes or a failed section.
HBITMAP Build(const DibLayout& l, const BYTE* table, const BYTE* bits, std::size_t bitsAvailable)
{
    if (bitsAvailable < l.bitsBytes)
        return nullptr;
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
    auto* bmi = reinterpret_cast<BITMAPINFO*>(info.data());
    // biHeight keeps its sign, so the section stores rows in the same order as the source and one
    // memcpy is enough.
    bmi->bmiHeader = l.h;
    bmi->bmiHeader.biCompression = BI_RGB; // the masks are the ones BI_RGB means
    bmi->bmiHeader.biClrUsed = l.h.biBitCount <= 8 ? static_cast<DWORD>(l.tableEntries) : 0;
    if (l.h.biBitCount <= 8)
        for (std::size_t i = 0; i < l.tableEntries; ++i) {
            RGBQUAD& c = bmi->bmiColors[i];
            c.rgbBlue = table[4 * i];
            c.rgbGreen = table[4 * i + 1];
            c.rgbRed = table[4 * i + 2];
            c.rgbReserved = 0;
        }
    void* out = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, bmi, DIB_RGB_COLORS, &out, nullptr, 0);
    if (!bmp || !out) {
        if (bmp)
            DeleteObject(bmp);
        return nullptr;
    }
    std::memcpy(out, bits, l.bitsBytes);
    return bmp;
}

} // namespace

HBITMAP DibToBitmap(const BYTE* dib, std::size_t size)
{
    DibLayout l;
    if (!dib || !ReadLayout(dib, size, l))
        return nullptr;
    // ReadLayout proved that the table fits, so bitsOffset is at most size.
    std::size_t bitsOffset = l.tableOffset + 4 * l.tableEntries;
    return Build(l, dib + l.tableOffset, dib + bitsOffset, size - bitsOffset);
}

HBITMAP BmpFileToBitmap(const BYTE* data, std::size_t size)
{
    if (!data || size < kFileHeader || data[0] != 'B' || data[1] != 'M')
        return nullptr;
    DWORD bitsAt = win::ReadLE32(data + 10);
    const BYTE* dib = data + kFileHeader;
    std::size_t dibSize = size - kFileHeader;
    DibLayout l;
    if (!ReadLayout(dib, dibSize, l))
        return nullptr;
    // The file says where its bits are; they never overlap the headers.
    std::size_t tableEnd = kFileHeader + l.tableOffset + 4 * l.tableEntries;
    // A zero offset is taken to mean that the pixels follow the table.
    std::size_t bitsOffset = bitsAt ? bitsAt : tableEnd;
    if (bitsOffset < tableEnd || bitsOffset > size)
        return nullptr;
    return Build(l, dib + l.tableOffset, data + bitsOffset, size - bitsOffset);
}

} // namespace gdi
