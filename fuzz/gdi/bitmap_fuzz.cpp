// Input: an image of any kind. GDI+-shaped bitmaps are made from it as a stream and as a file,
// the way the cover designer and the editor load pictures, and what opens is sized, drawn into a
// DIB section and saved again: a bitmap must be as big as it says and never read past its bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../driver/FuzzScratch.h"
#include "com/atl/base.h"
#include "com/stream.h"
#include "gdi/gdiplus.h"
#include "win/strings.h"

namespace {

void Exercise(Gdiplus::Bitmap& bmp)
{
    if (bmp.GetLastStatus() != Gdiplus::Ok)
        return;
    const UINT w = bmp.GetWidth(), h = bmp.GetHeight();
    if (w == 0 || h == 0)
        std::abort(); // a bitmap that opened has a size
    if (static_cast<std::uint64_t>(w) * h > (1u << 22))
        return; // drawing a huge picture says nothing more
    HBITMAP dib = nullptr;
    if (bmp.GetHBITMAP(Gdiplus::Color(255, 0, 0, 0), &dib) == Gdiplus::Ok && dib) {
        BITMAP bm{};
        if (GetObjectW(dib, sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmWidth != static_cast<LONG>(w) ||
            std::abs(bm.bmHeight) != static_cast<LONG>(h))
            std::abort();
        DeleteObject(dib);
    }
    if (CComPtr<IStream> out; SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &out)))
        bmp.Save(out, &Gdiplus::kPngEncoder);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (CComPtr<IStream> in; SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &in))) {
        ULONG written = 0;
        in->Write(data, static_cast<ULONG>(size), &written);
        LARGE_INTEGER zero{};
        in->Seek(zero, STREAM_SEEK_SET, nullptr);
        Gdiplus::Bitmap fromStream(in);
        Exercise(fromStream);
        in.Release();
    }
    static const std::string path = fuzzscratch::File("picture");
    if (fuzzscratch::Write(path, data, size)) {
        Gdiplus::Bitmap fromFile(win::Utf8ToUtf16(path).c_str());
        Exercise(fromFile);
    }
    return 0;
}
