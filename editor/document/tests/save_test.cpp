// Saving through an export filter of the test's own, handed to SaveToFile by class
// object as the save dialog does: it writes the reader's float frames to the path it is
// given, fails after writing, or runs until cancelled. The old file must survive every
// way a save can end without success, and the document must stay modified then.
#include <sys/mount.h>

#include <QTimer>
#include <atomic>
#include <thread>

#include "documenttest/DocFixture.h"
#include "com/atl/object.h"

using namespace doctest;

namespace {

// A missing file gives an empty string, because the stream iterators are at their end at once.
// Comparing the result with the non-empty `old` therefore also proves that the file still exists.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One object serves as both filter and task. Initialize stores the path and the reader, Start
// writes the file on a worker thread, and QueryIsTaskRunning tells when the worker is done and how
// it ended. Initialize has to come before Start, since the worker reads `path` and `reader`
// without a lock.
class TestExportImpl : public CComObjectRootEx<CComMultiThreadModel>, public IExportFilter, public ICoreTask {
public:
    BEGIN_COM_MAP(TestExportImpl)
    COM_INTERFACE_ENTRY_IID(IID_IExportFilter, IExportFilter)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IExportFilter)
    COM_INTERFACE_ENTRY_IID(IID_ICoreTask, ICoreTask)
    END_COM_MAP()

    enum Mode { Ok, Fail, Endless, Refuse };
    explicit TestExportImpl(Mode m) : mode(m) {}
    // Destroying a joinable std::thread ends the process, so the worker is joined first. In
    // Endless mode the join returns only once `cancel` has been set.
    ~TestExportImpl()
    {
        if (worker.joinable())
            worker.join();
    }
    // The worker reads this without synchronisation, so it must not change after Start.
    Mode mode;
    HRESULT failure = E_FAIL; // what a failing task answers
    std::string path;
    CComPtr<IAudioReader> reader;
    std::thread worker;
    // Shared between the worker and the thread that polls or cancels, hence atomic.
    std::atomic<bool> running{false}, cancel{false};
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // IExportFilter
    STDMETHODIMP QuerySupportsExtension(BSTR, VARIANT_BOOL* s) override
    {
        *s = VARIANT_TRUE;
        return S_OK;
    }
    STDMETHODIMP Initialize(BSTR file, IAudioReader* r) override
    {
        // Refusing before `path` and `reader` are stored means this mode never touches the disk.
        if (mode == Refuse)
            return E_ACCESSDENIED;
        path = win::Utf16ToUtf8(file);
        reader = r;
        return S_OK;
    }
    STDMETHODIMP SetBitsPerSample(SHORT) override { return S_OK; }
    STDMETHODIMP GetFilterStrings(BSTR*, BSTR*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryHasSettingsDlg(BSTR, VARIANT_BOOL* h) override
    {
        *h = VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP ShowSettingsDlg(BSTR, ULONG) override { return E_NOTIMPL; }
    STDMETHODIMP GetMerit(SHORT* m) override
    {
        *m = 1;
        return S_OK;
    }
    STDMETHODIMP QueryIsLossy(VARIANT_BOOL* l) override
    {
        *l = VARIANT_FALSE;
        return S_OK;
    }
    // ICoreTask
    STDMETHODIMP Start() override
    {
        // Set before the thread exists. Were the worker to set it, a poll right after Start could
        // see false and take the task for finished.
        running = true;
        // The lambda uses the object through `this`, which lives on the test's stack; the join in
        // the destructor keeps it alive for the worker.
        worker = std::thread([this] {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            std::vector<float> all = doctest::ReadAll(reader.p);
            out.write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size() * 4));
            // Closed before `running` drops, so whoever sees the task ended finds the complete
            // output on disk.
            out.close();
            // Endless waits after the whole file has been written, so a cancelled save has a
            // finished temporary file to get rid of, not just an empty one.
            while (mode == Endless && !cancel)
                usleep(1000);
            running = false;
        });
        return S_OK;
    }
    STDMETHODIMP Cancel() override
    {
        // Just raises the flag; the worker notices it at its next 1 ms poll. In the other modes
        // the loop is not entered, so cancelling changes nothing.
        cancel = true;
        return S_OK;
    }
    STDMETHODIMP QueryIsTaskRunning(VARIANT_BOOL* r) override
    {
        *r = running ? VARIANT_TRUE : VARIANT_FALSE;
        if (running)
            return S_OK;
        // The failure is answered only after the worker has stopped, so a failing save has already
        // written its full output by then.
        return mode == Fail ? failure : S_OK;
    }
    STDMETHODIMP GetProgress(FLOAT* p) override
    {
        *p = 0.5f;
        return S_OK;
    }
    STDMETHODIMP GetName(BSTR* n) override
    {
        *n = SysAllocString(u"Saving");
        return S_OK;
    }
};
// Lives on the test's stack.
using TestExport = CComObjectStackEx<TestExportImpl>;

// Gives each test a modified document and an existing target file whose bytes are known, so that
// both can be checked after a save.
class Save : public DocTest {
protected:
    void SetUp() override
    {
        DocTest::SetUp();
        doc = Open(MakeStereo());
        ASSERT_NE(doc, nullptr);
        ASSERT_TRUE(doc->BeginEdit(CString(u"Cut")));
        // Cutting 44100 frames makes the document modified, the state that a failed save has to
        // preserve.
        doc->m_pEditedAudio->Delete(0, 44100);
        doc->CommitEdit();
        target = (dir / "kept.raw").string();
        // The temporary stream closes at the end of this statement, so the bytes are on disk when
        // the next line reads them back.
        std::ofstream(target) << "the old file's bytes";
        old = Bytes(target);
    }
    void TearDown() override
    {
        // TearDown runs even when an ASSERT in SetUp failed; `doc` may then be null, which delete
        // accepts.
        delete doc;
        DocTest::TearDown();
    }
    bool SaveWith(TestExport& f) { return doc->SaveToFile(win::Utf8ToUtf16(target).c_str(), &f, nullptr) != FALSE; }
    // Counts the direct entries of the directory. Taken before and after a save, it shows a
    // leftover temporary file.
    size_t FilesInDir() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    CAudioDoc* doc = nullptr;
    std::string target, old;
};

} // namespace

TEST_F(Save, ASuccessfulSaveReplacesTheFileAndClearsTheModifiedFlag)
{
    size_t files = FilesInDir();
    TestExport f(TestExport::Ok);
    ASSERT_TRUE(SaveWith(f));
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(win::Utf16ToUtf8(doc->GetPathName().GetString()), target);
    EXPECT_EQ(win::Utf16ToUtf8(doc->GetTitle().GetString()), "kept.raw");
    // What the filter wrote went to a file beside the target, renamed over it.
    EXPECT_NE(f.path, target);
    // The same directory means the same file system, which a rename needs to replace the target in
    // one step.
    EXPECT_EQ(fs::path(f.path).parent_path(), dir);
    EXPECT_EQ(fs::path(f.path).extension(), ".raw");
    std::string bytes = Bytes(target);
    // 4 seconds of 44100 frames, 2 channels and 4 bytes per float: 1,411,200 bytes.
    EXPECT_EQ(bytes.size(), static_cast<size_t>(4 * 44100 * 2 * 4));
    EXPECT_EQ(FilesInDir(), files);
}

// The three saves share one document and one target. The state is checked once, after the last of
// them, so damage done by any one would show.
TEST_F(Save, AFailedRefusedOrCancelledSaveKeepsTheOldFileAndTheModifiedFlag)
{
    size_t files = FilesInDir();
    {
        // Made anew for each case, so the message of one save cannot satisfy the check of the
        // next.
        Boxes boxes;
        TestExport f(TestExport::Fail);
        EXPECT_FALSE(SaveWith(f));
        EXPECT_TRUE(boxes.Saw("cannot save the file " + target));
    }
    {
        Boxes boxes;
        TestExport f(TestExport::Refuse);
        EXPECT_FALSE(SaveWith(f));
        EXPECT_TRUE(boxes.Saw("cannot save the file " + target));
    }
    {
        // The timer is armed before the save because SaveWith does not return while the task runs;
        // it fires from the events handled during the save. The dialog is found by its caption.
        TestExport f(TestExport::Endless);
        // The user presses Cancel in the progress dialog.
        QTimer::singleShot(300, [] {
            if (HWND w = FindWindowW(nullptr, u"Please Wait"))
                SendMessageW(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        EXPECT_FALSE(SaveWith(f));
        // Shows that the save ended because Cancel reached the filter, not for some other reason.
        EXPECT_TRUE(f.cancel);
    }
    EXPECT_EQ(Bytes(target), old);
    EXPECT_TRUE(doc->IsModified());
    // A save that did not succeed must not give the document the target's path either.
    EXPECT_TRUE(doc->GetPathName().Find(u"kept.raw") < 0);
    EXPECT_EQ(FilesInDir(), files); // no temporary file left behind
}

// The message names the cause the system has a text for: a full disk, a file too large; a
// failure without one shows the plain message.
TEST_F(Save, TheFailureMessageSaysWhy)
{
    struct Case {
        HRESULT failure;
        const char* reason; // null: none
    } cases[] = {
        {HRESULT_FROM_WIN32(ERROR_DISK_FULL), "not enough space on the disk"},
        {HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE), "larger than the system allows"},
        {E_FAIL, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        Boxes boxes;
        TestExport f(TestExport::Fail);
        f.failure = c.failure;
        EXPECT_FALSE(SaveWith(f));
        // ASSERT rather than EXPECT, since `texts[0]` is indexed below.
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_TRUE(boxes.Saw("cannot save the file " + target));
        if (c.reason != nullptr) {
            EXPECT_TRUE(boxes.Saw(c.reason)) << boxes.texts[0];
        } else {
            // A reason would stand on a line of its own, so a message without a line break carries
            // none.
            EXPECT_EQ(boxes.texts[0].find("\n"), std::string::npos) << boxes.texts[0];
        }
        EXPECT_EQ(Bytes(target), old);
    }
}

// The real WAV export on a disk that fills (a 1 MiB tmpfs, nearly full): the message says the
// disk is full, the old file stays byte for byte, nothing is left beside it.
TEST_F(Save, AFullDiskIsNamedInTheMessage)
{
    const fs::path mnt = dir / "small";
    fs::create_directories(mnt);
    // Mounting needs privileges that a test run may lack; the test is then skipped, not failed.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
    // Unmounts on each way out of the test body, before TearDown runs. MNT_DETACH detaches the
    // mount even if something still has a file open there.
    struct Unmount {
        std::string at;
        ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt.string()};
    // Takes 900 of the 1024 KiB, leaving at most 124 KiB. The document's 352,800 samples would not
    // fit in that even at one byte each.
    std::ofstream(mnt / "filler", std::ios::binary) << std::string(900 * 1024, 'f');
    const std::string path = (mnt / "full.wav").string();
    std::ofstream(path, std::ios::binary) << "the old file";
    Boxes boxes;
    EXPECT_FALSE(doc->SaveToFile(win::Utf8ToUtf16(path).c_str(), nullptr, nullptr));
    EXPECT_TRUE(boxes.Saw("cannot save the file " + path));
    EXPECT_TRUE(boxes.Saw("not enough space on the disk"));
    EXPECT_EQ(Bytes(path), "the old file");
    // The two entries are `filler` and `full.wav`.
    EXPECT_EQ(std::distance(fs::directory_iterator(mnt), fs::directory_iterator()), 2);
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(Save, WithoutAFilterForTheExtensionNothingIsWritten)
{
    // The second path has its dot in the directory name: `takes.2024/song` must count as having no
    // extension.
    for (std::string path : {(dir / "noext").string(), (dir / "takes.2024").string() + "/song"}) {
        fs::create_directories(dir / "takes.2024");
        Boxes boxes;
        EXPECT_FALSE(doc->SaveToFile(win::Utf8ToUtf16(path).c_str(), nullptr, nullptr)) << path;
        EXPECT_TRUE(boxes.Saw("does not support the sample format")) << path;
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_TRUE(doc->IsModified());
}

// The third argument of SaveToFile supplies other audio than the document's own. The target is
// replaced, but the document stays modified and keeps its path.
TEST_F(Save, ARegionFileLeavesTheDocumentAsItWas)
{
    CComPtr<IEditedAudio> part;
    CoCreateInstance(CLSID_CEditedAudio, nullptr, CLSCTX_INPROC_SERVER, IID_IEditedAudio,
                     reinterpret_cast<void**>(&part));
    doc->m_pEditedAudio->Copy(part, 0, 1000);
    TestExport f(TestExport::Ok);
    ASSERT_TRUE(doc->SaveToFile(win::Utf8ToUtf16(target).c_str(), &f, part));
    // 1000 frames of 2 channels at 4 bytes: 8000 bytes.
    EXPECT_EQ(Bytes(target).size(), 1000u * 2 * 4);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetPathName().Find(u"kept.raw") < 0);
    part.Release();
}
