// The process-wide picture table the controls draw their faces from, and the
// BMP stream reading every image setter shares.
//
// Thread: any; the table has its own lock.
#pragma once

#include <QImage>

#include "com/stream.h"

namespace controls {

inline constexpr int kPictureCount = 32;
inline constexpr int kMaxImageSide = 4096;

// A BMP image: the whole stream from its beginning. False for a stream
// that is not BMP, is cut short or declares more than kMaxImageSide pixels a side.
bool ReadBmpStream(IStream* stream, QImage& out);
// Writes the image as a BMP at the stream's position.
HRESULT WriteBmpStream(const QImage& image, IStream* stream);

// The picture at index (its built-in default until one is set); null image outside the table.
QImage Picture(int index);
bool SetPicture(int index, const QImage& image, bool keepAlpha);
bool CopyPicture(int destination, int source, bool keepAlpha);
bool AnyPictureSet();

} // namespace controls
