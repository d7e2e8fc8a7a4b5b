// What every export of the installed list answers when a save cannot be done: audio without
// channels or rate refused at Initialize, a full disk and a file-size limit reported with
// their own causes. In each case the old target stays byte for byte and no temporary file
// is left.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "filterstest/ExportTestSupport.h"
#include "afx/modal.h"

using namespace exporttest;

namespace {

// Every extension the engine saves, each through the export the editor would choose.
const char* const kExtensions[] = {"wav", "w64", "au", "flac", "ogg", "m4a", "wma", "mp3"};

const std::string kOld = "the old file";

class ExportFailures : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        CoInitialize(nullptr);
        // The MPEG-4 export's media library, found by its name once loaded by path.
        ASSERT_NE(dlopen(MF_LIBRARY, RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
        // A write past the file-size limit fails with EFBIG instead of ending the test.
        signal(SIGXFSZ, SIG_IGN);
    }
    void TearDown() override { afx::ModalService::Reset(); }

    static HRESULT Save(const std::string& ext, IAudioReader* reader, const std::string& path)
    {
        CComPtr<IExportFilter> f = ChooseExport(ext);
        if (!f)
            return E_NOINTERFACE;
        f->SetBitsPerSample(16);
        CComBSTR p = B(path);
        const HRESULT hr = f->Initialize(p, reader);
        return FAILED(hr) ? hr : RunTask(CComQIPtr<ICoreTask>(f).p);
    }
};

// The process may write files of at most `bytes` while it lives.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit small = m_saved;
        small.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

private:
    rlimit m_saved{};
};

} // namespace

// No channels, or no rate: every export refuses at Initialize with the same answer, before
// any file is made.
TEST_F(ExportFailures, AudioWithoutChannelsOrRateIsRefusedAtInitialize)
{
    struct Shape {
        LONG rate;
        SHORT channels;
    } shapes[] = {{44100, 0}, {0, 2}, {44100, -1}};
    for (const char* ext : kExtensions)
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::string(ext) + " " + std::to_string(s.rate) + "/" + std::to_string(s.channels));
            const std::string path = dshowtest::TempDir() + "/empty." + ext;
            WriteText(path, kOld);
            auto reader = com::atl::NewObject<SweepReaderImpl>(s.rate, s.channels, 44100);
            CComPtr<IExportFilter> f = ChooseExport(ext);
            ASSERT_TRUE(f);
            CComBSTR p = B(path);
            EXPECT_EQ(f->Initialize(p, reader), E_INVALIDARG);
            EXPECT_TRUE(Leftovers(dshowtest::TempDir()).empty());
            // Nothing was prepared to run.
            EXPECT_TRUE(FAILED(CComQIPtr<ICoreTask>(f)->Start()));
            f.Release();
            EXPECT_TRUE(ReadText(path) == kOld) << "the old file changed";
            EXPECT_EQ(reader->opens.load(), 0);
        }
}

// A disk that fills during the save (a 1 MiB tmpfs, nearly full already): the answer is
// ERROR_DISK_FULL, the old file stays, nothing is left behind.
TEST_F(ExportFailures, FullDiskIsReportedAsAFullDisk)
{
    const std::string mnt = dshowtest::TempDir() + "/small";
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        std::string at;
        ~Unmount()
        {
            umount2(at.c_str(), MNT_DETACH);
            rmdir(at.c_str());
        }
    } unmount{mnt};
    // 800 KiB of the 1 MiB taken: what is left holds a few seconds of any format.
    WriteText(mnt + "/filler", std::string(800 * 1024, 'f'));
    for (const char* ext : kExtensions) {
        SCOPED_TRACE(ext);
        const std::string path = mnt + "/full." + ext;
        WriteText(path, kOld);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 300);
        EXPECT_EQ(Save(ext, reader, path), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
        EXPECT_TRUE(ReadText(path) == kOld) << "the old file changed";
        EXPECT_TRUE(Leftovers(mnt).empty());
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
        unlink(path.c_str());
    }
}

// Past the process's file-size limit every write fails with EFBIG: the answer is
// ERROR_FILE_TOO_LARGE, and the old file stays.
TEST_F(ExportFailures, FileSizeLimitIsReportedAsAFileTooLarge)
{
    for (const char* ext : kExtensions) {
        SCOPED_TRACE(ext);
        const std::string path = dshowtest::TempDir() + "/limit." + ext;
        WriteText(path, kOld);
        auto reader = com::atl::NewObject<SweepReaderImpl>(44100, 2, 44100 * 300);
        HRESULT hr;
        {
            FileSizeLimit limit(128 * 1024);
            hr = Save(ext, reader, path);
        }
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)) << std::hex << hr;
        EXPECT_TRUE(ReadText(path) == kOld) << "the old file changed";
        EXPECT_TRUE(Leftovers(dshowtest::TempDir()).empty());
        EXPECT_EQ(reader->opens.load(), reader->closes.load());
    }
}
