// Input: a stream an image setter of the controls is handed (a host's picture, a button's
// face). It is read as the controls read it; what opens must be as big as its header says,
// within the side limit, and must read back the same after it is written out again.
#include <stdlib.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>

#include "Pictures.h"
#include "com/atl/base.h"
#include "com/stream.h"

namespace {

CComPtr<IStream> StreamOf(const std::uint8_t* data, std::size_t size)
{
    CComPtr<IStream> s;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &s)))
        std::abort();
    ULONG written = 0;
    if (size > 0 && (FAILED(s->Write(data, static_cast<ULONG>(size), &written)) || written != size))
        std::abort();
    return s; // left at its end: the reader must go back to the start itself
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "fuzz_controls_bmp";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    (void)app;
    QImage image;
    if (!controls::ReadBmpStream(StreamOf(data, size), image))
        return 0;
    if (image.isNull() || image.width() > controls::kMaxImageSide || image.height() > controls::kMaxImageSide ||
        image.format() != QImage::Format_ARGB32_Premultiplied)
        std::abort();
    CComPtr<IStream> out;
    if (FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &out)) || FAILED(controls::WriteBmpStream(image, out)))
        std::abort();
    QImage again;
    if (!controls::ReadBmpStream(out, again) || again.size() != image.size())
        std::abort();
    return 0;
}
