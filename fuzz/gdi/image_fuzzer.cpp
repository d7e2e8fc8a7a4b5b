// Feeds arbitrary bytes to every image decoder. A decoded bitmap must be as big
// as it says, so drawing it never reads past its bits.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "afx/resources.h"
#include "gdi/dib.h"
#include "gdi/qtbridge.h"
#include "win/strings.h"

namespace {

void CheckAndDelete(HBITMAP bmp)
{
    if (!bmp)
        return;
    BITMAP bm{};
    if (GetObjectW(bmp, sizeof bm, &bm) != static_cast<int>(sizeof bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0)
        std::abort();
    QImage img = gdi::BitmapToImage(bmp);
    if (img.width() != bm.bmWidth || img.height() != bm.bmHeight)
        std::abort();
    DeleteObject(bmp);
}

// One scratch file per run, created exclusively, for the file form of LoadImage.
// Kept for the whole run (never destroyed), so the exit handler can still name it.
const std::string& ScratchFile()
{
    static const std::string* path = [] {
        auto* p = new std::string("/tmp/harmolith-fuzz-image-XXXXXX");
        int fd = mkstemp(p->data());
        if (fd < 0)
            std::abort();
        close(fd);
        std::atexit([] { unlink(ScratchFile().c_str()); });
        return p;
    }();
    return *path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CheckAndDelete(gdi::DecodeImage(data, size));
    CheckAndDelete(gdi::BmpFileToBitmap(data, size));
    CheckAndDelete(gdi::DibToBitmap(data, size));

    // LoadImage from a bitmap resource in memory, and from a file.
    HINSTANCE inst = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x5EED));
    afx::Resources(inst).AddBitmap(1, std::vector<BYTE>(data, data + size));
    CheckAndDelete(static_cast<HBITMAP>(LoadImageW(inst, MAKEINTRESOURCE(1), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
    const std::string& path = ScratchFile();
    int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    std::u16string wpath = win::Utf8ToUtf16(path);
    CheckAndDelete(static_cast<HBITMAP>(LoadImageW(nullptr, wpath.c_str(), IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE)));
    return 0;
}
