/*
 * Backs a GDI+ style Bitmap with a Qt QImage. The constructors take pixels from a GDI bitmap, a
 * stream, a file or a blank canvas and note a failure they detect in status_ rather than throwing
 * it, so callers check the status after construction. From there the image goes out through Save,
 * which turns an encoder CLSID into a Qt format name, or through GetHBITMAP, which flattens it
 * onto a background. These output paths test for a null image first, so a bitmap that failed to
 * load yields an error code.
 */
#include "gdi/gdiplus.h"

#include <cstring>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#include "gdi/qtbridge.h"

namespace Gdiplus {

struct Bitmap::Impl {
    QImage image;
};

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*)
{
    if (!token || !input)
        return InvalidParameter;
    *token = 1;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR) {}

bool GetEncoderClsid(const WCHAR* mime, CLSID* clsid)
{
    if (!mime || !clsid)
        return false;
    std::u16string m(mime);
    if (m == u"image/bmp")
        *clsid = kBmpEncoder;
    else if (m == u"image/png")
        *clsid = kPngEncoder;
    else if (m == u"image/jpeg")
        *clsid = kJpegEncoder;
    else
        return false;
    return true;
}

namespace {
// Maps an encoder id to the format name Qt's writers expect. A null or unknown id gives nullptr,
// which both Save overloads report as InvalidParameter before they touch the destination.
const char* FormatOf(const CLSID* encoder)
{
    if (!encoder)
        return nullptr;
    if (*encoder == kBmpEncoder)
        return "BMP";
    if (*encoder == kPngEncoder)
        return "PNG";
    if (*encoder == kJpegEncoder)
        return "JPEG";
    return nullptr;
}
} // namespace

Bitmap::Bitmap(HBITMAP bitmap, HPALETTE) : impl_(new Impl)
{
    impl_->image = gdi::BitmapToImage(bitmap);
    if (impl_->image.isNull())
        status_ = InvalidParameter;
}

// Decodes from the stream's current position, so a caller that has just written the stream must
// seek back first. The bytes are copied out and decoded here, and the stream is not kept.
Bitmap::Bitmap(IStream* stream, BOOL) : impl_(new Impl)
{
    if (!stream) {
        status_ = InvalidParameter;
        return;
    }
    // Read the whole stream, in bounded steps, before decoding.
    std::vector<BYTE> bytes;
    BYTE chunk[65536];
    ULONG got = 0;
    while (SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) {
        // The total is checked before it grows. At most 1 GiB is collected, which also keeps the
        // size within the int that loadFromData is given below.
        if (bytes.size() + got > (1u << 30)) {
            status_ = OutOfMemory;
            return;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    if (!impl_->image.loadFromData(bytes.data(), static_cast<int>(bytes.size())))
        status_ = UnknownImageFormat;
}

Bitmap::Bitmap(const WCHAR* file, BOOL) : impl_(new Impl)
{
    if (!file) {
        status_ = InvalidParameter;
        return;
    }
    QString path = QString::fromUtf16(file);
    if (!QFile::exists(path))
        status_ = FileNotFound;
    else if (!impl_->image.load(path))
        status_ = UnknownImageFormat;
}

Bitmap::Bitmap(INT width, INT height) : impl_(new Impl)
{
    // Each side must lie in 1 to 32768; zero and negative sizes are refused and leave the image
    // null.
    if (width <= 0 || height <= 0 || width > 32768 || height > 32768) {
        status_ = InvalidParameter;
        return;
    }
    impl_->image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    // Zero in a premultiplied format is fully transparent black, so a new canvas starts clear.
    impl_->image.fill(0);
}

Bitmap::~Bitmap() { delete impl_; }

UINT Bitmap::GetWidth() const { return static_cast<UINT>(std::max(0, impl_->image.width())); }
UINT Bitmap::GetHeight() const { return static_cast<UINT>(std::max(0, impl_->image.height())); }

Status Bitmap::Save(IStream* stream, const CLSID* encoder, const void*)
{
    const char* format = FormatOf(encoder);
    if (!stream || !format)
        return InvalidParameter;
    // A failed load reports its own status here, and GenericError stands in when none was
    // recorded.
    if (impl_->image.isNull())
        return status_ == Ok ? GenericError : status_;
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    // JPEG has no alpha channel, so it gets RGB32; BMP and PNG are handed straight,
    // non-premultiplied ARGB.
    QImage img =
        impl_->image.convertToFormat(std::strcmp(format, "JPEG") == 0 ? QImage::Format_RGB32 : QImage::Format_ARGB32);
    if (!img.save(&buf, format))
        return GenericError;
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written);
    // A stream may succeed yet take fewer bytes than offered, so the count is compared as well.
    return SUCCEEDED(hr) && written == static_cast<ULONG>(bytes.size()) ? Ok : Win32Error;
}

Status Bitmap::Save(const WCHAR* file, const CLSID* encoder, const void*)
{
    const char* format = FormatOf(encoder);
    if (!file || !format)
        return InvalidParameter;
    if (impl_->image.isNull())
        return GenericError;
    // Written to a new temporary file beside the target (made exclusively) and
    // renamed over it only once complete; a failure leaves the old file as it was.
    QSaveFile out(QString::fromUtf16(file));
    if (!out.open(QIODevice::WriteOnly))
        return Win32Error;
    if (!impl_->image.save(&out, format)) {
        out.cancelWriting();
        return Win32Error;
    }
    return out.commit() ? Ok : Win32Error;
}

Status Bitmap::GetHBITMAP(const Color& background, HBITMAP* out)
{
    if (!out)
        return InvalidParameter;
    *out = nullptr;
    if (impl_->image.isNull())
        return GenericError;
    QImage flat(impl_->image.size(), QImage::Format_ARGB32_Premultiplied);
    ARGB bg = background.GetValue();
    flat.fill(QColor::fromRgba(bg));
    QPainter p(&flat);
    p.drawImage(0, 0, impl_->image);
    // Painting must end before the pixels of flat are read for the new bitmap.
    p.end();
    *out = gdi::ImageToBitmap(flat);
    return *out ? Ok : OutOfMemory;
}

} // namespace Gdiplus
