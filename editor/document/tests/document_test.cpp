// The audio document against real files: sox makes them, the engine's import filters
// read them into the document, and sox's own decoding judges what the document holds.
// Undo and redo, tasks and their markers, the edits refused while a task runs, and the
// save road with an export filter of the test's own (ok, failing, endless).
#include <sys/stat.h>

#include <QTimer>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

#include "document/AudioFileDialogs.h"
#include "documenttest/DocFixture.h"
#include "processing/AudioTask.h"
#include "shared/TimeString.h"

// The one application object of this test program. The fixture sets its registry key and fills its
// clipboard, and the tests below also use its playback device and its profile settings.
CHarmolithApp theApp;

using namespace doctest;

namespace {

LONGLONG Frames(CAudioDoc* d) { return d->GetSampleCount(); }

// Makes a document without any file: a null reader supplies `frames` frames of silence as its
// content, and the sample width is then set to 16 bits. The caller owns the document and deletes
// it.
CAudioDoc* FromSilence(LONGLONG frames, LONG rate, SHORT channels)
{
    auto* doc = new CAudioDoc;
    CComPtr<INullReader> n;
    CoCreateInstance(CLSID_CNullReader, nullptr, CLSCTX_INPROC_SERVER, IID_INullReader, reinterpret_cast<void**>(&n));
    n->Create(frames, rate, channels);
    CComPtr<IAudioReader> r;
    n->QueryInterface(IID_IAudioReader, reinterpret_cast<void**>(&r));
    doc->SetContentFromReader(r);
    doc->m_pEditedAudio->SetFormat(rate, channels, 16);
    r.Release();
    n.Release();
    return doc;
}

// Positions and durations are in frames. A negative `dur` skips the region interface altogether,
// so plain labels can be added with the default, while 0 would still be set as a duration.
void AddMarker(CAudioDoc* doc, const CLSID& clsid, REFIID iid, const char16_t* name, LONGLONG pos, LONGLONG dur = -1)
{
    CComPtr<IAnchorSupport> a;
    doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&a));
    CComPtr<IBaseAnchor> m;
    CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, reinterpret_cast<void**>(&m));
    m->SetName(CComBSTR(name));
    m->SetPosition(pos);
    if (dur >= 0) {
        CComPtr<IRegionAnchor> r;
        m->QueryInterface(IID_IRegionAnchor, reinterpret_cast<void**>(&r));
        r->SetDuration(dur);
    }
    ULONGLONG h = 0;
    a->AddAnchor(m, &h);
}

// Markers as (name, position, duration or -1).
std::vector<std::tuple<std::string, LONGLONG, LONGLONG>> Markers(IEditedAudio* audio)
{
    std::vector<std::tuple<std::string, LONGLONG, LONGLONG>> out;
    CComPtr<IAnchorSupport> a;
    audio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&a));
    ULONGLONG h = 0;
    a->GetFirstAnchor(&h);
    // A handle of 0 ends the walk; GetNextHandle advances `h` in place.
    while (h) {
        CComPtr<IBaseAnchor> m;
        a->GetAnchor(h, &m);
        LONGLONG p = 0, d = -1;
        m->GetPosition(&p);
        CComBSTR n;
        m->GetName(&n);
        CComPtr<IRegionAnchor> r;
        // A marker without the region interface is not an error here: its duration simply stays
        // -1, which tells labels from regions in the comparisons.
        if (SUCCEEDED(m->QueryInterface(IID_IRegionAnchor, reinterpret_cast<void**>(&r))))
            r->GetDuration(&d);
        out.emplace_back(win::Utf16ToUtf8(n ? n.m_str : u""), p, d);
        a->GetNextHandle(&h);
    }
    return out;
}

// A task that writes `frames` frames of `value` to the document's pool and replaces
// `section` with them; or, cancelled, reports nothing.
class WriteTask : public CBaseTask {
public:
    // With `waitForCancel` set, Run holds still until the task is cancelled or `release` is set,
    // which gives a test a stretch of time in which the task is surely unfinished.
    WriteTask(CAudioDoc* doc, CSection section, LONGLONG frames, float value, bool waitForCancel = false)
        : m_doc(doc),
          m_section(section),
          m_frames(frames),
          m_value(value),
          m_wait(waitForCancel)
    {}
    float GetProgress() override { return 0.5f; }
    CString GetName() override { return u"Test & Task"; }
    // The section named here is the range to be replaced, in the document's old frames. Its length
    // need not match the number of frames written: one test replaces 10000 frames by 20000.
    bool GetChangedSection(CSection& s) override
    {
        if (IsCancelled())
            return false;
        s = m_section;
        return true;
    }
    // Atomic because the test sets it while Run is polling it.
    std::atomic<bool> release{false};

protected:
    int Run() override
    {
        // Cancelling ends only the wait. The audio below is written all the same, so a cancelled
        // task leaves a stretch in the pool that the document must not take up.
        while (m_wait && !IsCancelled() && !release)
            usleep(1000);
        CComPtr<IAudioWriter> w;
        m_doc->m_pAudioPool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&w));
        SHORT ch = m_doc->GetChannelCount();
        // The format comes from the document, so the stretch matches its rate and channels
        // whatever file or silence the document was made from.
        w->SetFormat(m_doc->GetSampleRate(), ch);
        w->OpenDevice();
        // One interleaved array holds the whole stretch: 4800 frames of 6 channels need 28800
        // elements.
        SAFEARRAY* sa = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(m_frames * ch));
        float* d = nullptr;
        SafeArrayAccessData(sa, reinterpret_cast<void**>(&d));
        std::fill(d, d + m_frames * ch, m_value);
        SafeArrayUnaccessData(sa);
        w->WriteAudio(sa);
        SafeArrayDestroy(sa);
        w->CloseDevice();
        return 0;
    }
    CAudioDoc* m_doc;
    CSection m_section;
    LONGLONG m_frames;
    float m_value;
    bool m_wait;
};

// Waits for Run to end and then calls OnTaskComplete directly, in place of a notification through
// a message loop. The document's new state may be checked only after this returns. It has no time
// limit, so a task that waits must be cancelled or released first.
void RunTaskToEnd(CAudioDoc* doc)
{
    while (doc->m_pRunningTask && doc->m_pRunningTask->IsRunning())
        usleep(1000);
    doc->OnTaskComplete();
}

} // namespace

// ---------------------------------------------------------------- opening

TEST_F(DocTest, OpensWhatSoxWritesSampleForSample)
{
    struct Case {
        const char* format;
        LONG rate;
        SHORT channels, bits;
    } cases[] = {{"-r 44100 -c 2 -b 16", 44100, 2, 16},
                 {"-r 48000 -c 2 -b 24", 48000, 2, 24},
                 {"-r 44100 -c 2 -e floating-point -b 32", 44100, 2, 32},
                 {"-r 22050 -c 1 -b 16", 22050, 1, 16},
                 {"-r 44100 -c 6 -b 16", 44100, 6, 16},
                 {"-r 44100 -c 8 -b 16", 44100, 8, 16}};
    int i = 0;
    for (const Case& c : cases) {
        // The running number gives each case a file of its own, so no case can read what another
        // left behind.
        std::string path = MakeStereo("open" + std::to_string(i++) + ".wav", c.format);
        CAudioDoc* doc = Open(path);
        ASSERT_NE(doc, nullptr) << c.format;
        EXPECT_EQ(doc->GetSampleRate(), c.rate) << c.format;
        EXPECT_EQ(doc->GetChannelCount(), c.channels) << c.format;
        EXPECT_EQ(doc->GetBitsPerSample(), c.bits) << c.format;
        // MakeStereo synthesizes five seconds whatever the format, hence five times the rate.
        EXPECT_EQ(Frames(doc), 5 * c.rate) << c.format;
        // Zero means equal length and equal samples; a difference in length gives -1 and fails as
        // well. The width chooses the comparison: 32 compares floats, the others compare sox's
        // integers.
        EXPECT_EQ(Mismatches(doc->m_pEditedAudio, path, c.bits), 0) << c.format;
        EXPECT_FALSE(doc->IsModified());
        EXPECT_EQ(doc->GetUndoCount(), 0u);
        delete doc;
    }
}

TEST_F(DocTest, RefusesChannelCountsAndFilesNoFilterTakes)
{
    // These are the counts between and beyond 1, 2, 6 and 8, which the test above opens.
    for (int channels : {3, 4, 5, 7, 9}) {
        // Made anew in each round, so a message from an earlier file cannot satisfy the check for
        // this one.
        Boxes boxes;
        std::string path = Make("c" + std::to_string(channels) + ".wav",
                                "-r 8000 -c " + std::to_string(channels) + " -b 16", "0.5 sine 440");
        EXPECT_EQ(Open(path), nullptr) << channels;
        EXPECT_TRUE(boxes.Saw("is not supported by")) << channels;
    }
    std::string text = (dir / "notes.wav").string();
    std::ofstream(text) << "not audio at all";
    // Three ways to have no audio: text under a .wav name, a path that does not exist and a
    // directory. All must give the same message with the path in it.
    for (const std::string& p : {text, (dir / "missing.wav").string(), dir.string()}) {
        Boxes boxes;
        EXPECT_EQ(Open(p), nullptr) << p;
        EXPECT_TRUE(boxes.Saw("The file format of " + p + " is not supported by")) << p;
    }
}

// A damaged file opens with every frame that decodes (ffmpeg's count of the same bytes) and a
// message that names the file, says it is damaged and how much was read; a damaged file of
// which nothing decodes is refused with a message that says so. None opens as an empty
// recording.
TEST_F(DocTest, DamagedFilesOpenWithWhatDecodedAndSaySo)
{
    const std::string src = Make("src.wav", "-r 44100 -c 2 -b 16", "4 sine 100:8000 whitenoise vol 0.5");
    // The file made from the source, its bytes damaged by `damage`.
    auto made = [&](const std::string& name, const std::function<void(std::string&)>& damage) {
        // The prefix goes in front so that the extension stays last: sox chooses the output format
        // by it.
        const std::string whole = (dir / ("whole_" + name)).string(), path = (dir / name).string();
        EXPECT_EQ(Shell("sox '" + src + "' '" + whole + "'"), 0);
        std::ifstream in(whole, std::ios::binary);
        std::string b((std::istreambuf_iterator<char>(in)), {});
        damage(b);
        std::ofstream(path, std::ios::binary) << b;
        return path;
    };
    auto cut = [&](const std::string& name, int percent) {
        return made(name, [percent](std::string& b) { b.resize(b.size() * static_cast<std::size_t>(percent) / 100); });
    };
    // A FLAC file's first frame follows its last metadata block.
    auto firstFrame = [](const std::string& b) {
        // Starts behind the four-byte stream marker. Each block header has the last-block flag in
        // the top bit of its first byte and a 24-bit big-endian length in the next three. A first
        // block of 34 bytes moves the position from 4 to 4 + 4 + 34 = 42.
        std::size_t pos = 4;
        for (bool last = false; !last;) {
            // Goes through unsigned char because a plain char may be signed, and a byte of 0x80 or
            // more would then widen to a huge number. `at` throws rather than reading past the
            // end.
            const auto at = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(b.at(i))); };
            last = (at(pos) & 0x80) != 0;
            pos += 4 + ((at(pos + 1) << 16) | (at(pos + 2) << 8) | at(pos + 3));
        }
        return pos;
    };
    struct Case {
        std::string path;
        const char* message; // after "The file <path> "
        bool opens;
    } cases[] = {
        {cut("cut.flac", 50), "is damaged. Only the audio that could be decoded has been read: ", true},
        {cut("cut.ogg", 50), "is damaged. Only the audio that could be decoded has been read: ", true},
        {cut("cut.wav", 50), "is damaged. Only the audio that could be decoded has been read: ", true},
        // Ends inside its headers' pages: nothing decodes.
        {cut("stub.ogg", 10), "is damaged. No audio could be read from it.", false},
        // Its metadata whole, cut inside the first frame's header.
        {made("stub.flac", [&](std::string& b) { b.resize(firstFrame(b) + 6); }),
         "is damaged. No audio could be read from it.", false},
        // Stream information that does not decode: not known as FLAC at all.
        {made("header.flac",
              [](std::string& b) {
                  // Bytes 8 to 41 are the 34-byte body of the stream information block, behind the
                  // marker and the block's header. The XOR changes every one of them and keeps the
                  // file's length, so only the content is damaged.
                  for (std::size_t i = 8; i < 42; ++i)
                      b[i] = static_cast<char>(b[i] ^ 0x5A);
              }),
         nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string ff = c.path + ".f32";
        Shell("ffmpeg -v quiet -i '" + c.path + "' -f f32le -y '" + ff + "'");
        // Every source here is stereo, so a frame of ffmpeg's output is two four-byte floats, 8
        // bytes. If ffmpeg wrote no file, nothing was decoded and the count is 0.
        const LONGLONG want = fs::exists(ff) ? static_cast<LONGLONG>(fs::file_size(ff) / 8) : 0;
        Boxes boxes;
        CAudioDoc* doc = Open(c.path);
        ASSERT_EQ(doc != nullptr, c.opens);
        // A case without a message of its own expects the general refusal of an unknown format.
        const std::string named = c.message ? "The file " + c.path + " " + c.message
                                            : "The file format of " + c.path + " is not supported by";
        EXPECT_TRUE(boxes.Saw(named)) << (boxes.texts.empty() ? "no message" : boxes.texts.front());
        // Exactly one box: a damaged file must not also bring up the unknown-format message.
        EXPECT_EQ(boxes.texts.size(), 1u);
        if (!doc) {
            // A refusal is right only if ffmpeg got no frame out of the same bytes either.
            EXPECT_EQ(want, 0);
            continue;
        }
        EXPECT_GT(want, 0);
        EXPECT_EQ(Frames(doc), want);
        EXPECT_TRUE(boxes.Saw(std::to_string(want) + " frames"));
        EXPECT_EQ(doc->GetUndoCount(), 0u);
        delete doc;
    }
    // Inserted into a recording, the same: what decoded goes in with the message, and a file
    // of which nothing decoded changes nothing.
    CAudioDoc* doc = FromSilence(1000, 44100, 2);
    // The FLAC cut in half, which still decodes in part, and the Ogg stub, which does not decode
    // at all.
    for (const Case& c : {cases[0], cases[3]}) {
        SCOPED_TRACE(c.path);
        Boxes boxes;
        const LONGLONG before = Frames(doc);
        // The insertion is at frame 100, inside the 1000 frames of silence. The comparison with
        // FALSE turns the BOOL into a bool that can be held against `opens`.
        EXPECT_EQ(doc->InsertAudioFile(win::Utf8ToUtf16(c.path).c_str(), 100, FALSE) != FALSE, c.opens);
        EXPECT_TRUE(boxes.Saw("The file " + c.path + " " + c.message));
        EXPECT_EQ(Frames(doc) > before, c.opens);
    }
    delete doc;
}

// One field of what sox --i tells of a file (-c, -r, -b, -s), without its line end.
std::string SoxInfo(const std::string& path, const char* field)
{
    const std::string out = path + ".info";
    // A failing sox gives a text that no expected value equals, so the check that called this
    // fails and shows the reason.
    if (Shell("sox --i " + std::string(field) + " '" + path + "' > '" + out + "' 2>/dev/null") != 0)
        return "sox refused it";
    std::ifstream in(out);
    std::string line;
    std::getline(in, line);
    return line;
}

// A valid file of no frames opens as an empty recording of its format, which can be recorded
// into, pasted into and saved as a valid empty file again.
TEST_F(DocTest, EmptyFilesOpenAsEmptyDocumentsOfTheirFormat)
{
    struct Case {
        const char* ext;
        SHORT bits; // Vorbis has no width of its own: its import decodes 16 bits
    } cases[] = {{"wav", 24}, {"flac", 24}, {"ogg", 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string path = (dir / (std::string("empty.") + c.ext)).string();
        // Sox reads no input (-n), and `trim 0 0` keeps nothing of it, which leaves headers
        // without a single frame.
        ASSERT_EQ(Shell("sox -n -r 48000 -c 6 -b 24 '" + path + "' trim 0 0 2>/dev/null"), 0);
        Boxes boxes;
        CAudioDoc* doc = Open(path);
        ASSERT_NE(doc, nullptr);
        // The streamed part is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
        EXPECT_EQ(Frames(doc), 0);
        EXPECT_EQ(doc->GetSampleRate(), 48000);
        EXPECT_EQ(doc->GetChannelCount(), 6);
        EXPECT_EQ(doc->GetBitsPerSample(), c.bits);

        // Saved as it is: a valid file of no frames in the same format.
        const std::string saved = (dir / (std::string("saved.") + c.ext)).string();
        ASSERT_TRUE(doc->SaveToFile(win::Utf8ToUtf16(saved).c_str(), nullptr, nullptr));
        EXPECT_EQ(SoxInfo(saved, "-c"), "6");
        EXPECT_EQ(SoxInfo(saved, "-r"), "48000");
        EXPECT_EQ(SoxInfo(saved, "-s"), "0");
        // The width is compared for FLAC alone, and the flac tool then decodes the saved file as a
        // second judge.
        if (std::string(c.ext) == "flac") {
            EXPECT_EQ(SoxInfo(saved, "-b"), "24");
            EXPECT_EQ(Shell("flac -s -t '" + saved + "' 2>/dev/null"), 0);
        }

        // Recorded into at the start: the recording's audio, in the document's format.
        ASSERT_TRUE(doc->StartTask(new WriteTask(doc, CSection(0, 0), 4800, 0.25f)));
        RunTaskToEnd(doc);
        EXPECT_EQ(Frames(doc), 4800);
        // Pasted into at the start: a stretch of the same format from the clipboard.
        CAudioDoc* other = FromSilence(1200, 48000, 6);
        // The shared clipboard is filled directly from a second document of the same rate and
        // channel count, which holds silence so that it can be told from the 0.25 already there.
        ASSERT_EQ(other->m_pEditedAudio->Copy(theApp.m_pClipboard, 0, 1200), S_OK);
        ASSERT_TRUE(doc->BeginEdit(CString(u"Paste")));
        EXPECT_EQ(doc->m_pEditedAudio->Insert(0, theApp.m_pClipboard), S_OK);
        doc->CommitEdit();
        // The source document goes before the samples are read back, so the pasted frames have to
        // be readable without it.
        delete other;
        EXPECT_EQ(Frames(doc), 6000);
        const std::vector<float> got = ReadAll(doc->m_pEditedAudio);
        ASSERT_EQ(got.size(), 6000u * 6);
        // Samples are interleaved, so the 1200 pasted frames fill indices 0 to 7199. Index 7199 is
        // the last of the silence and 7200 the first of the task's audio, now pushed behind it.
        EXPECT_EQ(got[1200 * 6 - 1], 0.0f);
        EXPECT_EQ(got[1200 * 6], 0.25f);
        EXPECT_EQ(got.back(), 0.25f);
        ASSERT_TRUE(doc->SaveToFile(win::Utf8ToUtf16(saved).c_str(), nullptr, nullptr));
        EXPECT_EQ(SoxInfo(saved, "-s"), "6000");
        delete doc;
    }
}

// ---------------------------------------------------------------- undo and redo

TEST_F(DocTest, UndoAndRedoSwapWholeStatesWithTheirNames)
{
    CAudioDoc* doc = Open(MakeStereo());
    ASSERT_NE(doc, nullptr);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    // Added outside any edit, so it belongs to the state that a full undo has to bring back.
    AddMarker(doc, CLSID_CLabelAnchor, IID_IBaseAnchor, u"Start", 100);
    auto markers0 = Markers(doc->m_pEditedAudio);
    const char16_t* names[] = {u"One", u"Two", u"Three"};
    // states[i] holds the samples after i edits, with the opened file at index 0.
    std::vector<std::vector<float>> states{original};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(doc->BeginEdit(CString(names[i])));
        // Each deletion starts at a different frame, so the sweep and noise in the file give four
        // states that cannot be mistaken for one another.
        doc->m_pEditedAudio->Delete(1000 * (i + 1), 1000 * (i + 1) + 4410);
        doc->CommitEdit();
        states.push_back(ReadAll(doc->m_pEditedAudio));
    }
    EXPECT_TRUE(doc->IsModified());
    doc->UndoRedo(-2);
    EXPECT_EQ(doc->GetUndoCount(), 1u);
    ASSERT_EQ(doc->GetRedoCount(), 2u);
    std::vector<CString> redo;
    doc->GetRedoNames(redo);
    // Two steps back from three edits leave "One" applied. The last redo name is the step that
    // would be redone next, here "Two".
    EXPECT_EQ(redo.back(), CString(u"Two"));
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), states[1]);
    doc->UndoRedo(1);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), states[2]);
    // More steps than there are: as many as there are.
    doc->UndoRedo(-100);
    EXPECT_EQ(doc->GetUndoCount(), 0u);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);
    EXPECT_EQ(Markers(doc->m_pEditedAudio), markers0);
    EXPECT_TRUE(doc->IsModified()); // back at the file's state, still modified
    // Zero steps must move nothing; the 100 that follow are then cut to the three there are and
    // end at the last state.
    doc->UndoRedo(0);
    doc->UndoRedo(100);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), states[3]);
    doc->UndoRedo(-1);
    ASSERT_TRUE(doc->BeginEdit(CString(u"Four")));
    // The undo before this left "Three" to be redone. A new edit drops it, even one that changes
    // no sample.
    doc->CommitEdit();
    EXPECT_EQ(doc->GetRedoCount(), 0u);
    delete doc;
}

// ---------------------------------------------------------------- tasks

TEST_F(DocTest, ATaskReplacesItsSectionAndMovesTheMarkers)
{
    // 60 s at 1000 Hz: a task turns [10 s, 20 s) into 20 s.
    CAudioDoc* doc = FromSilence(60000, 1000, 1);
    // The section doubles in length, so a marker inside it keeps its relative place: b lies 5000
    // frames in and moves to 10000 + 5000 * 2 = 20000. c lies behind and shifts by the 10000
    // frames gained. r ends at 30000, which becomes 40000, while a lies in front and stays.
    AddMarker(doc, CLSID_CLabelAnchor, IID_IBaseAnchor, u"a", 5000);
    AddMarker(doc, CLSID_CLabelAnchor, IID_IBaseAnchor, u"b", 15000);
    AddMarker(doc, CLSID_CLabelAnchor, IID_IBaseAnchor, u"c", 40000);
    AddMarker(doc, CLSID_CRegionAnchor, IID_IRegionAnchor, u"r", 0, 30000);
    ASSERT_TRUE(doc->StartTask(new WriteTask(doc, CSection(10000, 20000), 20000, 0.25f)));
    RunTaskToEnd(doc);
    EXPECT_EQ(Frames(doc), 70000);
    std::vector<std::tuple<std::string, LONGLONG, LONGLONG>> want{
        {"a", 5000, -1}, {"b", 20000, -1}, {"c", 50000, -1}, {"r", 0, 40000}};
    auto got = Markers(doc->m_pEditedAudio);
    // Sorted by name on both sides, so the order in which the document lists its markers does not
    // matter.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    std::vector<CString> undo;
    doc->GetUndoNames(undo);
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0], CString(u"Test & Task"));
    std::vector<float> s = ReadAll(doc->m_pEditedAudio);
    // The new audio occupies frames 10000 to 29999; the frames on either side of it must still be
    // silent.
    EXPECT_EQ(s[9999], 0.0f);
    EXPECT_EQ(s[10000], 0.25f);
    EXPECT_EQ(s[29999], 0.25f);
    EXPECT_EQ(s[30000], 0.0f);
    delete doc;
}

// Cancels a task that still writes to the pool, then runs a second one. Both the unchanged
// document and the second task's clean result have to hold.
TEST_F(DocTest, ACancelledTaskChangesNothingAndLeavesNoStretchForTheNext)
{
    CAudioDoc* doc = FromSilence(10000, 1000, 2);
    AddMarker(doc, CLSID_CLabelAnchor, IID_IBaseAnchor, u"m", 7000);
    auto before = ReadAll(doc->m_pEditedAudio);
    auto* cancelled = new WriteTask(doc, CSection(0, 1000), 500, 0.9f, true);
    ASSERT_TRUE(doc->StartTask(cancelled));
    doc->OnCancelTask();
    RunTaskToEnd(doc); // it wrote its stretch, then reported no change
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), before);
    EXPECT_EQ(doc->GetUndoCount(), 0u);
    EXPECT_EQ(Markers(doc->m_pEditedAudio).size(), 1u);
    // If the 500 frames of 0.9 from the cancelled task were still pending, they would turn up at
    // the start of this result.
    ASSERT_TRUE(doc->StartTask(new WriteTask(doc, CSection(0, 1000), 1000, 0.5f)));
    RunTaskToEnd(doc);
    auto after = ReadAll(doc->m_pEditedAudio);
    EXPECT_EQ(after[0], 0.5f);
    // Two channels, so the 1000 replaced frames end at sample 1999.
    EXPECT_EQ(after[1999], 0.5f);
    EXPECT_EQ(after[2000], 0.0f);
    delete doc;
}

// Holds a task open with its wait flag, tries each way of changing, saving or closing the
// document, and then lets the task finish normally.
TEST_F(DocTest, WhileATaskRunsNothingChangesTheRecording)
{
    CAudioDoc* doc = FromSilence(10000, 1000, 1);
    // Puts one step on the undo list, so that the refusal of UndoRedo(-1) below comes from the
    // running task and not from an empty list.
    ASSERT_TRUE(doc->BeginEdit(CString(u"Before")));
    doc->CommitEdit();
    auto* task = new WriteTask(doc, CSection(0, 100), 100, 0.5f, true);
    ASSERT_TRUE(doc->StartTask(task));
    // A local object, unlike the tasks handed over with new, because StartTask is expected to turn
    // it away.
    WriteTask second(doc, CSection(0, 1), 1, 0.1f);
    EXPECT_FALSE(doc->StartTask(&second));
    EXPECT_FALSE(doc->BeginEdit(CString(u"During")));
    EXPECT_FALSE(doc->UndoRedo(-1));
    EXPECT_FALSE(doc->InsertAudioFile(win::Utf8ToUtf16(MakeStereo()).c_str(), 0, FALSE));
    EXPECT_FALSE(doc->InterpolateSection(CSection(10, 20), 1));
    EXPECT_FALSE(doc->CanCloseFrame(nullptr));
    EXPECT_FALSE(doc->SaveToFile(win::Utf8ToUtf16((dir / "x.wav").string()).c_str(), nullptr, nullptr));
    // Released, not cancelled, so the task reports its section and adds an undo step: with
    // "Before" that makes two.
    task->release = true;
    RunTaskToEnd(doc);
    EXPECT_EQ(doc->GetUndoCount(), 2u);
    EXPECT_TRUE(doc->BeginEdit(CString(u"After")));
    doc->CommitEdit();
    delete doc;
}

// Calls the two marker steps directly, without a task. CopyAnchorsFrom has to come first, since it
// takes the markers that RestoreAnchors then places. An empty section has no length to scale by,
// so what lies behind 5000 moves by the full 250 frames and what lies in front stays.
TEST_F(DocTest, MarkersAfterAnEmptySectionShiftByTheInsertedLength)
{
    CAudioDoc* doc = FromSilence(10000, 1000, 1);
    AddMarker(doc, CLSID_CLabelAnchor, IID_IBaseAnchor, u"before", 100);
    AddMarker(doc, CLSID_CLabelAnchor, IID_IBaseAnchor, u"after", 6000);
    doc->CopyAnchorsFrom(doc->m_pEditedAudio);
    doc->RestoreAnchors(doc->m_pEditedAudio, CSection(5000, 5000), 250);
    auto got = Markers(doc->m_pEditedAudio);
    std::sort(got.begin(), got.end());
    std::vector<std::tuple<std::string, LONGLONG, LONGLONG>> want{{"after", 6250, -1}, {"before", 100, -1}};
    EXPECT_EQ(got, want);
    delete doc;
}

// The sign of the second argument gives the direction of the search and its size the reach. A
// search that finds nothing returns the position it was given, which also holds at both ends of
// the recording.
TEST_F(DocTest, ZeroCrossingsStayInsideTheRecording)
{
    // A sine of 100 Hz at 8000 Hz: a rising crossing every 80 frames, the first at 0.
    std::string path = Make("sine.wav", "-r 8000 -c 1 -b 16", "1 sine 100");
    CAudioDoc* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    std::vector<float> s = ReadAll(doc->m_pEditedAudio);
    // Needs a frame before it, so frame 0 does not count although the sine starts there.
    auto isCrossing = [&](LONGLONG f) { return f > 0 && s[f] >= 0 && s[f - 1] < 0; };
    LONGLONG back = doc->FindZeroCrossing(4000, -800);
    // The reach of 800 frames covers ten periods, so a hit within 80 frames shows that the nearest
    // crossing was taken and not just some crossing.
    EXPECT_TRUE(isCrossing(back) && back <= 4000 && back > 4000 - 80) << back;
    LONGLONG fwd = doc->FindZeroCrossing(4001, 800);
    EXPECT_TRUE(isCrossing(fwd) && fwd >= 4001 && fwd < 4001 + 80) << fwd;
    EXPECT_EQ(doc->FindZeroCrossing(0, -800), 0);
    // 8000 is one past the last frame, the end of the recording, and a valid position to ask for.
    EXPECT_EQ(doc->FindZeroCrossing(8000, 800), 8000);
    delete doc;
    // Only positive samples: no crossing, the bounds stay.
    CAudioDoc* dc = FromSilence(1000, 8000, 1);
    // Silence is zero throughout and no sample lies below zero, so no frame can be a rising
    // crossing.
    EXPECT_EQ(dc->FindZeroCrossing(500, -100), 500);
    EXPECT_EQ(dc->FindZeroCrossing(500, 100), 500);
    delete dc;
}

// The playback device reaches an open document when it is given to it, not only when the
// document is made; its time strings take the profile's mode and the recording's rate and
// meter, with 1 for a rate or beat length there is not.
TEST_F(DocTest, APlaybackDeviceGivenLaterPlaysAndTimeStringsFollowTheRecording)
{
    auto device = [](DWORD index) {
        CComPtr<IAudioPlayback> d;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot
        // be used in a lambda that returns one.
        EXPECT_EQ(CoCreateInstance(CLSID_CAudioPlayback, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioPlayback,
                                   reinterpret_cast<void**>(&d)),
                  S_OK);
        d->SetDevice(index);
        return d;
    };
    // Set before the document is opened, so the document starts out with a device on which Play
    // fails. Only then does the later success show that SetPlaybackDevice took effect.
    theApp.m_pPlayback = device(999);
    std::string path = Make("short.wav", "-r 8000 -c 1 -b 16", "0.2 sine 300");
    CAudioDoc* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    const LONGLONG n = doc->GetSampleCount();
    EXPECT_EQ(doc->m_pEditedAudio->Play(0, n, 1, VARIANT_FALSE), E_FAIL);
    const std::string heard = (dir / "heard.wav").string();
    // Set before the mapper device is made, so that what it plays ends up in this file.
    setenv("HARMOLITH_MME_CAPTURE_FILE", heard.c_str(), 1);
    CComPtr<IAudioPlayback> mapper = device(0xFFFFFFFF); // the wave mapper
    doc->SetPlaybackDevice(mapper);
    ASSERT_EQ(doc->m_pEditedAudio->Play(0, n, 1, VARIANT_FALSE), S_OK);
    VARIANT_BOOL playing = VARIANT_TRUE, locked = VARIANT_FALSE;
    LONGLONG pos = 0;
    // At most 5000 rounds of about a millisecond for 0.2 s of audio: a playback that never stops
    // fails the check below instead of hanging the test.
    for (int i = 0; i < 5000 && playing; ++i) {
        doc->m_pEditedAudio->GetPlayStatus(&playing, &locked, &pos);
        usleep(1000);
    }
    EXPECT_EQ(playing, VARIANT_FALSE);

    theApp.WriteProfileInt(u"TimeString", u"Mode", CTimeString::kBarsBeats);
    doc->m_fTempo = 90.0f;
    doc->m_nMeterBeats = 3;
    CTimeString ts;
    doc->InitTimeString(ts);
    EXPECT_EQ(ts.m_nMode, CTimeString::kBarsBeats);
    EXPECT_EQ(ts.m_nSampleRate, 8000);
    EXPECT_EQ(ts.m_nBeatsPerBar, 3);
    EXPECT_EQ(ts.m_nSamplesPerBeat, 5333); // 8000 * 60 / 90, truncated
    delete doc;
    // A document without content has no rate, so both the rate and the samples per beat fall back
    // to 1.
    auto* empty = new CAudioDoc;
    CTimeString none;
    empty->InitTimeString(none);
    EXPECT_EQ(none.m_nSampleRate, 1);
    EXPECT_EQ(none.m_nSamplesPerBeat, 1);
    delete empty;
    // The profile and the playback device belong to the shared application object, so they are put
    // back for the tests that follow.
    theApp.WriteProfileInt(u"TimeString", u"Mode", 0);
    theApp.m_pPlayback = nullptr;
    mapper.Release();
    unsetenv("HARMOLITH_MME_CAPTURE_FILE");
    // Read only after the document is deleted and the mapper released. The recording is mono, so
    // one captured sample per frame is expected.
    EXPECT_EQ(SoxInts(heard).size(), static_cast<size_t>(n));
}

// Zero, negative, NaN and infinite tempos all become 120. Valid ones pass through, and 90.5 can be
// compared exactly because a float holds it without rounding.
TEST(DocumentValues, TemposAndSamplesPerBeatStayFinite)
{
    EXPECT_EQ(CAudioDoc::SanitizeTempo(0), 120.0f);
    EXPECT_EQ(CAudioDoc::SanitizeTempo(-5), 120.0f);
    EXPECT_EQ(CAudioDoc::SanitizeTempo(std::nan("")), 120.0f);
    EXPECT_EQ(CAudioDoc::SanitizeTempo(INFINITY), 120.0f);
    EXPECT_EQ(CAudioDoc::SanitizeTempo(90.5), 90.5f);
    // 8 beats in 4 s is 120 whatever the file says.
    EXPECT_EQ(CAudioDoc::SanitizeTempo(8.0 * 60.0 * 44100 / (4.0 * 44100)), 120.0f);
}

// A dot counts only in the last part of the path, so the one in takes.2024 gives no extension,
// while .hidden counts as all extension. An extension already present is kept, even an unknown
// one.
TEST(DocumentValues, FileNamesExtensionsAndTypePatterns)
{
    struct Case {
        const char16_t* path;
        const char16_t* ext;
    } cases[] = {{u"/a/b/song.wav", u"wav"},
                 {u"/music/takes.2024/song", u""},
                 {u"/music/takes.2024/song.flac", u"flac"},
                 {u"noext", u""},
                 {u"/x/.hidden", u"hidden"}};
    for (auto& c : cases)
        EXPECT_EQ(document::ExtensionOf(c.path), CString(c.ext)) << win::Utf16ToUtf8(c.path);
    EXPECT_EQ(AddExtensionIfMissing(u"/music/takes.2024/song", u"wav"), CString(u"/music/takes.2024/song.wav"));
    EXPECT_EQ(AddExtensionIfMissing(u"/music/song.mine", u"wav"), CString(u"/music/song.mine"));
    CString filter(u"WAV files (*.wav)|*.wav|MPEG-4 audio|*.m4a;*.mp4;*.aac||");
    // Filter indices start at 1. A type with several patterns yields its first, here m4a, and an
    // index of 0 or past the last type yields an empty string.
    EXPECT_EQ(ExtensionOfFilterIndex(filter, 1), CString(u"wav"));
    EXPECT_EQ(ExtensionOfFilterIndex(filter, 2), CString(u"m4a"));
    EXPECT_EQ(ExtensionOfFilterIndex(filter, 3), CString(u""));
    EXPECT_EQ(ExtensionOfFilterIndex(filter, 0), CString(u""));
}
