/*
 * Holds one table of pictures for the whole process and converts between images and BMP streams.
 * Slots start out null, and reading a null slot draws a default face instead. Setting and copying
 * both store through SetPicture, so stored images share one pixel format. The table has a single
 * lock, which is taken for the lookup or the store and not held across calls between these
 * functions.
 */
#include "Pictures.h"

#include <array>
#include <mutex>
#include <vector>

#include <QBuffer>
#include <QPainter>

#include "win/endian.h"

namespace controls {

namespace {

struct Table {
    std::mutex lock;
    std::array<QImage, kPictureCount> set;
    // Goes from false to true at the first stored picture and never back. The module then refuses
    // to unload.
    bool any = false;
};
Table& TheTable()
{
    static Table t;
    return t;
}

// A plain face for each index, so a picture nobody set still draws something.
QImage DefaultPicture(int index)
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Steps the hue by 47 degrees for each index so that neighbours differ. Index 8 gives 376,
    // which wraps to 16.
    QColor c = QColor::fromHsv((index * 47) % 360, 120, 200);
    p.setPen(c.darker(150));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 3, 3);
    return img;
}

// The largest stream accepted, with room for four bytes a pixel at the largest size: 67,109,942
// bytes in all.
constexpr std::size_t kMaxBmpBytes = 54 + 1024 + std::size_t(kMaxImageSide) * kMaxImageSide * 4;

} // namespace

bool ReadBmpStream(IStream* stream, QImage& out)
{
    if (!stream)
        return false;
    // Hosts hand over a stream they have just written: the image starts at its beginning.
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    std::vector<unsigned char> data;
    // One buffer for each thread, which keeps 64 KB off the stack.
    static thread_local unsigned char chunk[65536];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
        if (FAILED(hr))
            return false;
        if (got == 0)
            break;
        // Tested before the append, so an endless stream cannot grow data past the limit.
        if (data.size() + got > kMaxBmpBytes)
            return false;
        data.insert(data.end(), chunk, chunk + got);
    }
    // File header (14) and at least the size field of the info header.
    if (data.size() < 26 || data[0] != 'B' || data[1] != 'M')
        return false;
    uint32_t headerSize = win::ReadLE32(&data[14]);
    long long w = 0, h = 0;
    // The 12-byte header holds 16-bit unsigned sizes, the longer ones 32-bit signed sizes.
    if (headerSize == 12) {
        w = win::ReadLE16(&data[18]);
        h = win::ReadLE16(&data[20]);
    } else if (headerSize >= 40 && data.size() >= 14 + 40) {
        w = static_cast<int32_t>(win::ReadLE32(&data[18]));
        h = static_cast<int32_t>(win::ReadLE32(&data[22]));
    } else
        return false;
    // A negative height marks an image stored top row first. The value is a long long, so even the
    // lowest 32-bit number can be negated.
    if (h < 0)
        h = -h;
    // Done before decoding, so a small stream that declares a huge image makes the decoder
    // allocate nothing.
    if (w <= 0 || h <= 0 || w > kMaxImageSide || h > kMaxImageSide)
        return false;
    QImage img;
    if (!img.loadFromData(data.data(), static_cast<int>(data.size()), "BMP") || img.isNull())
        return false;
    out = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return true;
}

HRESULT WriteBmpStream(const QImage& image, IStream* stream)
{
    if (!stream)
        return E_POINTER;
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    if (!image.save(&buf, "BMP"))
        return E_FAIL;
    ULONG written = 0;
    HRESULT hr = stream->Write(bytes.constData(), static_cast<ULONG>(bytes.size()), &written);
    if (FAILED(hr))
        return hr;
    return written == static_cast<ULONG>(bytes.size()) ? S_OK : STG_E_MEDIUMFULL;
}

QImage Picture(int index)
{
    if (index < 0 || index >= kPictureCount)
        return {};
    Table& t = TheTable();
    std::lock_guard g(t.lock);
    // The default is drawn anew on each call and not stored, so reading a slot does not count as
    // setting it.
    return t.set[static_cast<std::size_t>(index)].isNull() ? DefaultPicture(index)
                                                           : t.set[static_cast<std::size_t>(index)];
}

bool SetPicture(int index, const QImage& image, bool keepAlpha)
{
    if (index < 0 || index >= kPictureCount || image.isNull())
        return false;
    // Going through RGB32 drops the alpha channel and makes every pixel opaque.
    QImage img = keepAlpha
                     ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                     : image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    Table& t = TheTable();
    std::lock_guard g(t.lock);
    t.set[static_cast<std::size_t>(index)] = img;
    t.any = true;
    return true;
}

bool CopyPicture(int destination, int source, bool keepAlpha)
{
    if (source < 0 || source >= kPictureCount || destination < 0 || destination >= kPictureCount)
        return false;
    // Picture has released the lock by the time SetPicture takes it, which a std::mutex requires.
    // Copying a slot nobody set stores its default face.
    return SetPicture(destination, Picture(source), keepAlpha);
}

bool AnyPictureSet()
{
    Table& t = TheTable();
    std::lock_guard g(t.lock);
    return t.any;
}

} // namespace controls
