// Input: one control byte, then the file. One import (IMPORT_KIND names which: flac, ogg, w64,
// raw or mf) runs the whole task the editor runs for a file it opens: Initialize into a fresh
// pool, Start, polled to its end, and the pool's stretch read back at both ends. A task that
// ends with an error is a fine answer; every input must end, with no buffer read out of
// bounds, no thread left running and no pool file left behind.
//
// The control byte:
// - ogg: bit 0 set recomputes every page's checksum, so that a mutated page reaches the
//   Vorbis decoder instead of being dropped by the page reader; clear, the file is as given.
// - mf: picks the extension (m4a, mp4, aac, mp3, mov, 3gp).
// - raw: what the options dialog is answered with: the channel entry (bits 0-1), the sample
//   format entry (bits 2-4, modulo 5) and the rate (bits 5-7); the next byte is the header
//   size. The raw import reads whatever follows as samples.
// - flac, w64: ignored.
#include <dlfcn.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "../driver/FuzzScratch.h"
#include "ComSupport.h"
#include "Quillon.h"
#include "win/strings.h"

#if IMPORT_RAW
#include <QApplication>

#include "afx/modal.h"
#include "afx/winuser.h"
#endif

namespace {

const std::string kKind = IMPORT_KIND;

HRESULT Register(const char* path)
{
    void* h = dlopen(path, RTLD_NOW);
    auto fn = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
    return fn ? fn() : E_FAIL;
}

const std::string& PoolFolder()
{
    static const std::string folder = fuzzscratch::File("pool");
    return folder;
}

// A registry and a temporary folder of the target's own, with the engine registered.
bool Setup()
{
    static const bool ready = [] {
        const std::string registry = fuzzscratch::File("registry");
        if (mkdir(registry.c_str(), 0700) != 0 || mkdir(PoolFolder().c_str(), 0700) != 0)
            return false;
        setenv("VORNWERK_REGISTRY_DIR", registry.c_str(), 1);
        setenv("TMPDIR", PoolFolder().c_str(), 1);
        // Run outside the test wrapper, Qt's runtime folder would land in the pool's.
        const std::string runtime = fuzzscratch::File("runtime");
        if (getenv("XDG_RUNTIME_DIR") == nullptr && mkdir(runtime.c_str(), 0700) == 0)
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
#ifdef MF_LIBRARY
        // Loaded by path first, the library is then found by its name.
        if (dlopen(MF_LIBRARY, RTLD_NOW | RTLD_GLOBAL) == nullptr)
            return false;
#endif
#if IMPORT_RAW
        // The options dialog needs a widget application; nobody watches it.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "fuzz_raw_import";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
#endif
        CoInitialize(nullptr);
        return Register(QUILLON_LIBRARY) == S_OK;
    }();
    return ready;
}

// The checksum of an Ogg page: CRC-32, polynomial 0x04C11DB7, not reflected, no final xor,
// over the page with its checksum field zero.
std::uint32_t OggCrc(const std::uint8_t* p, std::size_t n)
{
    static const auto table = [] {
        std::vector<std::uint32_t> t(256);
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i << 24;
            for (int k = 0; k < 8; ++k)
                r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
            t[i] = r;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
    return crc;
}

// Walks the pages from the start ("OggS", 27-byte header, segment table, body) and gives each
// whole one the checksum its bytes have; a stretch that is no page is skipped to the next
// capture pattern, as a page reader resynchronises.
void FixOggChecksums(std::vector<std::uint8_t>& b)
{
    std::size_t at = 0;
    while (at + 27 <= b.size()) {
        if (std::memcmp(&b[at], "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const std::size_t segments = b[at + 26];
        if (at + 27 + segments > b.size())
            return;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i)
            body += b[at + 27 + i];
        const std::size_t size = 27 + segments + body;
        if (at + size > b.size())
            return;
        std::memset(&b[at + 22], 0, 4);
        const std::uint32_t crc = OggCrc(&b[at], size);
        for (int i = 0; i < 4; ++i)
            b[at + 22 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
        at += size;
    }
}

void ReadBlock(IAudioReader* reader, ULONGLONG h, LONGLONG at, LONGLONG n, SHORT channels)
{
    SAFEARRAY* block = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n * channels));
    if (block == nullptr)
        abort();
    if (SUCCEEDED(reader->Seek(h, at)))
        reader->ReadAudio(h, block);
    SafeArrayDestroy(block);
}

void ReadBack(IAudioReader* reader)
{
    LONG rate = 0;
    SHORT channels = 0;
    LONGLONG frames = 0;
    reader->GetFormat(&rate, &channels);
    reader->GetSampleCount(&frames);
    if (channels <= 0 || frames <= 0)
        return;
    ULONGLONG h = 0;
    if (FAILED(reader->OpenDevice(&h)))
        return;
    const LONGLONG n = frames < 1024 ? frames : 1024;
    ReadBlock(reader, h, 0, n, channels);
    ReadBlock(reader, h, frames - n, n, channels);
    reader->CloseDevice(h);
}

#if IMPORT_RAW
void AnswerRawDialog(std::uint8_t pick, std::uint8_t header)
{
    static const char16_t* const rates[] = {u"8000", u"11025", u"22050", u"44100", u"48000", u"96000", u"1", u"0"};
    const std::u16string headerText = win::Utf8ToUtf16(std::to_string(header));
    afx::ModalService::SetDialogHandler([pick, headerText](HWND dlg) {
        SetDlgItemTextW(dlg, 214, rates[pick >> 5]);
        SendDlgItemMessageW(dlg, 215, CB_SETCURSEL, static_cast<WPARAM>(pick & 3), 0);
        SendDlgItemMessageW(dlg, 216, CB_SETCURSEL, static_cast<WPARAM>(((pick >> 2) & 7) % 5), 0);
        SetDlgItemTextW(dlg, 210, headerText.c_str());
        SendDlgItemMessageW(dlg, IDOK, BM_CLICK, 0, 0);
    });
}
#endif

// A pool removes its files when it goes: anything left is a fault.
void CheckPoolFolder()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(PoolFolder(), ec)) {
        (void)e;
        abort();
    }
}

} // namespace

// libvorbisfile (1.3.7) loses a small list of its own when it refuses some damaged chained
// streams inside ov_open; the import has nothing it could free. Its leaks are not this target's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbisfile.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1 || !Setup())
        return 0;
    const std::uint8_t control = data[0];
    std::vector<std::uint8_t> file(data + 1, data + size);
    std::string extension = kKind;
    CLSID clsid = CLSID_CFlacImport;
    if (kKind == "ogg") {
        clsid = CLSID_COggImport;
        if (control & 1)
            FixOggChecksums(file);
    } else if (kKind == "w64") {
        clsid = CLSID_CWav64Import;
    } else if (kKind == "raw") {
        clsid = CLSID_CRawImport;
        if (file.empty())
            return 0;
#if IMPORT_RAW
        AnswerRawDialog(control, file[0]);
#endif
        file.erase(file.begin());
    } else if (kKind == "mf") {
        static const char* const extensions[] = {"m4a", "mp4", "aac", "mp3", "mov", "3gp"};
        clsid = CLSID_CMFImport;
        extension = extensions[control % 6];
    }
    const std::string path = fuzzscratch::File("input." + extension);
    if (!fuzzscratch::Write(path, file.data(), file.size()))
        return 0;
    CComBSTR name(win::Utf8ToUtf16(path).c_str());
    {
        CComPtr<IImportFilter> filter;
        CComPtr<IAudioWriter> pool;
        if (CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IImportFilter, reinterpret_cast<void**>(&filter)) !=
                S_OK ||
            CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                             reinterpret_cast<void**>(&pool)) != S_OK)
            abort();
        filter->QueryCanLoad(name); // some imports look into the file; Initialize is tried either way
        if (filter->Initialize(name, pool.p) == S_OK) {
            LONGLONG count = 0;
            filter->GetSourceSampleCount(&count);
            LONG rate = 0;
            SHORT channels = 0, bits = 0;
            CComQIPtr<IExFormatInfo> info(filter);
            info->GetFormat(&rate, &channels);
            info->GetBitsPerSample(&bits);
            CComQIPtr<ICoreTask> task(filter);
            if (task->Start() == S_OK) {
                VARIANT_BOOL running = VARIANT_TRUE;
                // A decode that never ends would be a fault of its own: the fuzzer's time-out sees it.
                while (SUCCEEDED(task->QueryIsTaskRunning(&running)) && running)
                    usleep(100);
                FLOAT progress = 0;
                task->GetProgress(&progress);
                task->Cancel();
            }
            CComPtr<IAudioReader> stretch;
            if (CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch) == S_OK && stretch)
                ReadBack(stretch.p);
        }
    }
#if IMPORT_RAW
    afx::ModalService::Reset();
    // The dialog's widgets go with their deferred deletes: none left for the leak check to scan.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
#endif
    unlink(path.c_str());
    CheckPoolFolder();
    return 0;
}
