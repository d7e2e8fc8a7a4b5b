// The edit, conversion and merge tasks as a user starts them: sox-made files opened in a wave
// window, the view's and the document's commands, the dialogs answered as a user would, the
// result read back and judged against sox's own reverse, remix, rate, mix and stats. The
// tasks' failure and cancel paths run over computed readers and writers.
#include <unistd.h>

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <functional>
#include <sstream>

#include "document/AudioDoc.h"
#include "documenttest/DocFixture.h"
#include "views/SampleFormatDlg.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "afx/afxframe.h"
#include "afx/qtbridge.h"
#include "WaveWindowTest.h"
#include "fakes.h"
#include "views/ConvertFormatDlg.h"
#include "processing/ConvertFormat.h"
#include "processing/EditResources.h"
#include "processing/EditTasks.h"
#include "processing/MergeTask.h"
#include "processing/NormalizeDlg.h"
#include "views/MixPasteDlg.h"

// The dialogs keep their last settings in this object's profile, which the tests fill beforehand
// and read back afterwards.
CHarmolithApp theApp;

using namespace doctest;

namespace {

void WaitFor(IAudioTask* task)
{
    // Polls once a millisecond, so that the callers look at results, counters and written samples
    // after the run has ended and not while it still changes them.
    while (task->IsRunning())
        usleep(1000);
}

// The document's running task to its end and its completion, as the view's timer does it.
void RunTaskToEnd(CAudioDoc* doc)
{
    // The assertion returns from this helper alone. It keeps the wait below from a null task,
    // while the calling test goes on with the failure recorded.
    ASSERT_NE(doc->m_pRunningTask, nullptr) << "no task was started";
    WaitFor(doc->m_pRunningTask);
    // Completion must follow the wait. The tests look at the undo list, the message boxes and the
    // edited audio after this call.
    doc->OnTaskComplete();
}

void Press(HWND d, int id)
{
    // SendMessage returns after the dialog's handler has run, so a handler's effect is in place
    // when Press returns.
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
}

std::string Grab(HWND h, const std::string& name)
{
#ifdef HARMOLITH_SCREENSHOT_DIR
    std::string path = std::string(HARMOLITH_SCREENSHOT_DIR) + "/" + name;
#else
    std::string path = (fs::temp_directory_path() / name).string();
#endif
    // Gives Qt time to lay out and paint before the picture is taken: twenty rounds, each handling
    // events for up to 20 ms and then sleeping 5 ms, so at least 100 ms in all.
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        usleep(5000);
    }
    // A handle without a widget fails the expectation instead of being dereferenced, because the
    // null test comes first in the condition.
    QWidget* w = afx::WidgetOf(h);
    EXPECT_TRUE(w && w->grab().save(QString::fromStdString(path), "PNG")) << name;
    return path;
}

// sox's "stats" of a file, one value by its row name ("DC offset", "Pk lev dB", "RMS lev dB").
double SoxStat(const std::string& file, const std::string& effects, const std::string& row)
{
    // sox prints its statistics on standard error, so that stream is redirected to a file beside
    // the input. The audio itself goes to the null output.
    std::string out = file + ".stats";
    EXPECT_EQ(Shell("sox '" + file + "' -n " + effects + " stats 2> '" + out + "'"), 0);
    std::ifstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // Matches the row name at the start of a line only, and the first such line wins.
        if (line.rfind(row, 0) == 0) {
            std::istringstream values(line.substr(row.size()));
            // Takes the first number of the row. The callers reduce the file to one channel with
            // "remix 1", so this is that channel's value.
            double v = NAN;
            values >> v;
            return v;
        }
    }
    ADD_FAILURE() << "sox stats gave no \"" << row << "\"";
    // NaN compares false with everything, so a missing row also fails the caller's EXPECT_NEAR
    // instead of passing as some number.
    return NAN;
}

void WriteRaw(const std::string& path, const std::vector<float>& v)
{
    // The file has no header. Whoever reads it has to name type, rate and channel count, as the
    // callers do with "-t f32 -r 44100 -c 2".
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

// Signal to error ratio of `got` against `want` in dB, over [from, to) of the shorter.
double SnrDb(const std::vector<float>& got, const std::vector<float>& want, size_t from, size_t to)
{
    double s = 0, e = 0;
    // The end is clipped to both vectors, so a caller may pass a limit beyond either. Both limits
    // count samples, not frames, when the data is interleaved.
    to = std::min({to, got.size(), want.size()});
    for (size_t i = from; i < to; ++i) {
        s += static_cast<double>(want[i]) * want[i];
        double d = static_cast<double>(got[i]) - want[i];
        e += d * d;
    }
    // The floor keeps identical signals from dividing by zero: a signal energy of 1 with no error
    // reads 300 dB instead of infinity.
    return 10.0 * std::log10(s / std::max(e, 1e-30));
}

std::vector<float> Channel(const std::vector<float>& v, int channels, int c)
{
    std::vector<float> out;
    // Starts at the channel's own offset and steps by whole frames: from L0 R0 L1 R1, channel 1 of
    // 2 gives R0 R1.
    for (size_t i = static_cast<size_t>(c); i < v.size(); i += static_cast<size_t>(channels))
        out.push_back(v[i]);
    return out;
}

// The reference files are made in the test's directory under fixed names, and a name used twice
// replaces the earlier file. A reference must therefore be read or spliced before the next one of
// the same name is made.
class Edit : public WaveWindowTest<> {
protected:
    static CAudioDoc* Doc(CWaveView* v) { return v->GetDocument(); }
    std::string Sox(const std::string& args, const std::string& name)
    {
        // The output name is put after args, so any output format options have to stand last in
        // args, behind the inputs.
        std::string out = (dir / name).string();
        EXPECT_EQ(Shell("sox " + args + " '" + out + "'"), 0) << args;
        return out;
    }
    // The file with [b, e) replaced by `middle` (a file), as sox joins the pieces.
    std::string Spliced(const std::string& in, LONGLONG b, LONGLONG e, const std::string& middle)
    {
        std::string a = (dir / "head.wav").string(), c = (dir / "tail.wav").string();
        // The "s" suffix makes sox count sample frames instead of seconds. The head is the first b
        // frames and the tail starts at frame e, so with b equal to e nothing is dropped and the
        // middle is purely inserted, as a paste at the cursor does.
        EXPECT_EQ(Shell("sox '" + in + "' -e floating-point -b 32 '" + a + "' trim 0s " + std::to_string(b) + "s"), 0);
        EXPECT_EQ(Shell("sox '" + in + "' -e floating-point -b 32 '" + c + "' trim " + std::to_string(e) + "s"), 0);
        // Given several inputs and no combining option, sox plays them one after another, which
        // joins head, middle and tail.
        return Sox("'" + a + "' '" + middle + "' '" + c + "' -e floating-point -b 32", "spliced.wav");
    }
    // sox applied to `in`, written as floats.
    std::string SoxOf(const std::string& in, const std::string& effects, const std::string& name)
    {
        // Unlike Sox, this takes effects, which sox expects behind the output file.
        std::string out = (dir / name).string();
        EXPECT_EQ(Shell("sox '" + in + "' -e floating-point -b 32 '" + out + "' " + effects), 0) << effects;
        return out;
    }
    std::vector<std::string> Undo(CAudioDoc* d)
    {
        // The names are taken from the document as a list, so comparing it with a one-element
        // vector also proves that an edit left exactly one undo step.
        std::vector<CString> names;
        d->GetUndoNames(names);
        std::vector<std::string> out;
        for (auto& n : names)
            out.push_back(win::Utf16ToUtf8(n.GetString()));
        return out;
    }
};

} // namespace

// ===== the tasks over computed audio: failures, cancel, sums =====

TEST(EditTaskRuns, EveryFailureStopsTheRunClosesWhatItOpenedAndReportsNoChange)
{
    CoInitialize(nullptr);
    processing::EnsureEditResources();
    enum Fault { kNone, kReaderOpen, kWriterOpen, kSeek, kRead, kWrite };
    using Make = std::function<CBaseTask*(fakes::Reader*, fakes::Writer*)>;
    // The section is 5 * 16384 + 7 = 81927 frames, from 1000 to 82927, inside the reader's 200000
    // frames. It spans several blocks with a short one at the end, so a fault at the third read or
    // the second write falls in the middle of a run.
    const CSection s(1000, 1000 + 5 * 16384 + 7);
    // The kinds share one signature, so each of them goes through every fault. The last argument
    // of the reverse and DC offset tasks is the channel mask: 3 is both channels, 2 the second
    // alone.
    const std::pair<const char*, Make> kinds[] = {
        {"reverse", [&](fakes::Reader* r, fakes::Writer* w) { return new CReverseTask(r, w, s, 3); }},
        {"reverse of one channel", [&](fakes::Reader* r, fakes::Writer* w) { return new CReverseTask(r, w, s, 2); }},
        {"DC offset", [&](fakes::Reader* r, fakes::Writer* w) { return new CDCOffsetTask(r, w, s, 3); }},
        {"normalize", [&](fakes::Reader* r, fakes::Writer* w) { return new CNormalizeTask(r, w, s, 3, 0.5f, false); }},
    };
    for (auto& [kind, make] : kinds) {
        for (Fault f : {kNone, kReaderOpen, kWriterOpen, kSeek, kRead, kWrite}) {
            SCOPED_TRACE(std::string(kind) + ", fault " + std::to_string(f));
            auto r =
                fakes::New<fakes::Reader>(44100, 2, 200000, [](LONGLONG j, int c) { return 0.1f + 0.001f * (j % 7) + c; });
            auto w = fakes::New<fakes::Writer>();
            // At most one fault is switched on per round. For the two counted faults 0 means none,
            // which the kNone round relies on, since it has to succeed with both at 0.
            r->failOpen = f == kReaderOpen;
            w->failOpen = f == kWriterOpen;
            r->failSeek = f == kSeek;
            r->failReadAt = f == kRead ? 3 : 0;
            w->failWriteAt = f == kWrite ? 2 : 0;
            CBaseTask* task = make(r, w);
            ASSERT_TRUE(task->Start());
            WaitFor(task);
            // The section starts at a value no run reports, so the failing rounds can show that
            // GetChangedSection leaves its argument alone when it returns false.
            CSection changed(-1, -1);
            if (f == kNone) {
                EXPECT_EQ(task->GetResult(), S_OK);
                EXPECT_TRUE(task->GetChangedSection(changed));
                EXPECT_EQ(changed, s);
                // The writer counts samples, not frames: 81927 frames give 163854. The same number
                // holds for the reverse of one channel, because the other channel is written along
                // with it.
                EXPECT_EQ(w->count, s.GetLength() * 2);
            } else {
                EXPECT_TRUE(FAILED(task->GetResult()));
                EXPECT_FALSE(task->GetChangedSection(changed));
                EXPECT_EQ(changed, CSection(-1, -1));
                if (f == kWrite) {
                    EXPECT_EQ(w->writes, 2) << "nothing is written after the failed block";
                }
            }
            // Whatever opened was closed.
            EXPECT_EQ(r->opened, r->closed);
            // Opens and closes are compared as counts, so the check holds whether the fault came
            // before or after the writer was opened.
            EXPECT_EQ(w->opened, w->closed);
            // The task was handed both fakes, so it is deleted before the test gives up its own
            // references to them.
            delete task;
            r.Release();
            w.Release();
        }
    }
}

TEST(EditTaskRuns, CancelAndEmptySectionsReportNoChange)
{
    CoInitialize(nullptr);
    // An empty section writes nothing.
    for (int kind = 0; kind < 3; ++kind) {
        // The section from 10 to 10 has no frames. The task must still start and run to its end,
        // so an empty section is an ordinary run without a change, not an error at the start.
        auto r = fakes::New<fakes::Reader>(44100, 1, 1000, [](LONGLONG, int) { return 0.5f; });
        auto w = fakes::New<fakes::Writer>();
        std::unique_ptr<CBaseTask> task(kind == 0 ? static_cast<CBaseTask*>(new CReverseTask(r, w, CSection(10, 10), 1))
                                        : kind == 1
                                            ? static_cast<CBaseTask*>(new CDCOffsetTask(r, w, CSection(10, 10), 1))
                                            : new CNormalizeTask(r, w, CSection(10, 10), 1, 1.0f, true));
        ASSERT_TRUE(task->Start());
        WaitFor(task.get());
        CSection changed;
        EXPECT_FALSE(task->GetChangedSection(changed)) << kind;
        EXPECT_EQ(w->count, 0) << kind;
        task.reset();
        r.Release();
        w.Release();
    }
    // Normalize cancelled while it measures an hour of audio writes nothing.
    auto r = fakes::New<fakes::Reader>(44100, 2, 3600LL * 44100, [](LONGLONG, int) { return 0.25f; });
    auto w = fakes::New<fakes::Writer>();
    // The samples of this run are not looked at, and an hour of stereo floats would take about
    // 1.27 GB, so the writer is told not to keep them.
    w->keep = false;
    CNormalizeTask task(r, w, CSection(0, r->length), 3, 1.0f, false);
    ASSERT_TRUE(task.Start());
    task.Cancel();
    WaitFor(&task);
    CSection changed;
    EXPECT_FALSE(task.GetChangedSection(changed));
    EXPECT_EQ(w->writes, 0);
    // The measuring pass takes the first half of the progress range, so a run stopped within it
    // cannot have gone beyond 0.5.
    EXPECT_LE(task.GetProgress(), 0.5f);
    r.Release();
    w.Release();
}

// A cancel at any read of any pass (the measuring pass of DC removal and normalize, then
// their writing pass; reverse's one): the run stops there, closes what it opened, reports
// neither a change nor a failure, and writes nothing after the read it was cancelled at.
TEST(EditTaskRuns, CancelInEveryPassReportsNoChange)
{
    CoInitialize(nullptr);
    using Make = std::function<CBaseTask*(fakes::Reader*, fakes::Writer*)>;
    // The section is 4 * 16384 + 11 = 65547 frames, which is four full blocks and a short fifth.
    const CSection s(500, 500 + 4 * 16384 + 11);
    const std::pair<const char*, Make> kinds[] = {
        {"reverse", [&](fakes::Reader* r, fakes::Writer* w) { return new CReverseTask(r, w, s, 3); }},
        {"DC offset", [&](fakes::Reader* r, fakes::Writer* w) { return new CDCOffsetTask(r, w, s, 3); }},
        {"normalize", [&](fakes::Reader* r, fakes::Writer* w) { return new CNormalizeTask(r, w, s, 1, 0.5f, true); }},
    };
    for (auto& [kind, make] : kinds) {
        // How many reads a whole run makes.
        int reads = 0;
        {
            // An uncancelled run first counts the reads, so that the cancel points below can be
            // placed relative to the real length of the run instead of a fixed number.
            auto r = fakes::New<fakes::Reader>(44100, 2, 100000,
                                        [](LONGLONG j, int c) { return 0.2f + 0.01f * (j % 5) - c * 0.1f; });
            auto w = fakes::New<fakes::Writer>();
            std::unique_ptr<CBaseTask> task(make(r, w));
            ASSERT_TRUE(task->Start());
            WaitFor(task.get());
            reads = r->reads;
            task.reset();
            r.Release();
            w.Release();
        }
        // Fewer than five reads would make the cancel points below fall together, and half of them
        // could not be told from the first or the last.
        ASSERT_GE(reads, 5) << kind;
        // The middle pair is there for the tasks with two passes. If such a run makes 10 reads,
        // the points are 1, 2, 5, 6, 9 and 10, where 5 ends the measuring pass and 6 begins the
        // writing pass.
        for (int at : {1, 2, reads / 2, reads / 2 + 1, reads - 1, reads}) {
            SCOPED_TRACE(std::string(kind) + ", cancelled at read " + std::to_string(at) + " of " +
                         std::to_string(reads));
            auto r = fakes::New<fakes::Reader>(44100, 2, 100000,
                                        [](LONGLONG j, int c) { return 0.2f + 0.01f * (j % 5) - c * 0.1f; });
            auto w = fakes::New<fakes::Writer>();
            std::unique_ptr<CBaseTask> task(make(r, w));
            int writesAtCancel = -1;
            // The hook is set before Start, because reading begins with the run. It takes the task
            // as a raw pointer, so ownership stays with the unique_ptr.
            r->onRead = [&, t = task.get()](int n) {
                if (n == at) {
                    // The count is noted before Cancel is called, so it holds the blocks written
                    // up to this read and none that the cancelled block may still add.
                    writesAtCancel = w->writes;
                    t->Cancel();
                }
            };
            ASSERT_TRUE(task->Start());
            WaitFor(task.get());
            CSection changed;
            EXPECT_FALSE(task->GetChangedSection(changed));
            // A cancelled run is not a failed one: the result stays S_OK, and the missing changed
            // section is what tells the caller that nothing is to be taken over.
            EXPECT_EQ(task->GetResult(), S_OK);
            // Both bounds leave room for the block in hand when Cancel is called. A run cancelled
            // at read 3 may show a fourth read and one write more than noted, but not a second of
            // either.
            EXPECT_LE(r->reads, at + 1);
            EXPECT_LE(w->writes, writesAtCancel + 1);
            EXPECT_EQ(r->opened, r->closed);
            EXPECT_EQ(w->opened, w->closed);
            task.reset();
            r.Release();
            w.Release();
        }
    }
}

// The squares are summed in double: over 2^26 samples of 0.5 a float sum stalls at 2^23
// and would read the RMS far too low; the sum of two equal channels over the frames reads
// sqrt(2) times the level.
TEST(EditTaskRuns, NormalizeMeasuresLongSectionsExactly)
{
    CoInitialize(nullptr);
    struct Case {
        SHORT channels;
        DWORD mask;
        LONGLONG frames;
        bool rms;
        float peak, rms_, gain;
    };
    const float r2 = std::sqrt(2.0f);
    // In the first case each square is 0.25, so the RMS is 0.5 and the gain 1 / 0.5 = 2. With two
    // channels a frame adds 0.25 + 0.25 = 0.5, whose root is 0.7071, for a gain of 1.4142. In peak
    // mode the same audio gets 1 / 0.5 = 2, and silence, which has no level to raise, gets 1.
    for (const Case c :
         {Case{1, 1, 1LL << 26, true, 0.5f, 0.5f, 2.0f},
          Case{2, 3, 1LL << 20, true, 0.5f, 0.5f * r2, 1.0f / (0.5f * r2)},
          Case{2, 3, 1LL << 20, false, 0.5f, 0.5f * r2, 2.0f}, Case{1, 1, 100000, false, 0.0f, 0.0f, 1.0f}}) {
        SCOPED_TRACE(std::to_string(c.channels) + " channels, " + std::to_string(c.frames) + " frames");
        const bool silent = c.peak == 0.0f;
        // The sign alternates, but the magnitude stays at 0.5, so peak and RMS are known exactly
        // without being computed a second time here.
        auto r = fakes::New<fakes::Reader>(44100, c.channels, c.frames,
                                    [silent](LONGLONG j, int) { return silent ? 0.0f : (j % 2 ? 0.5f : -0.5f); });
        auto w = fakes::New<fakes::Writer>();
        // Only the silent case compares the written samples. The others can be up to 2^26 frames
        // long, so their output is not kept.
        w->keep = silent;
        CNormalizeTask task(r, w, CSection(0, c.frames), c.mask, 1.0f, c.rms);
        ASSERT_TRUE(task.Start());
        WaitFor(&task);
        // The peak is compared exactly, since 0.5 is a sample value and passes through no
        // arithmetic that rounds. RMS and gain come from a root and a division, so they are
        // compared with a few units of rounding allowed.
        EXPECT_EQ(task.GetPeak(), c.peak);
        EXPECT_FLOAT_EQ(task.GetRms(), c.rms_);
        EXPECT_FLOAT_EQ(task.GetGain(), c.gain);
        if (silent) {
            // Gain 1 leaves digital silence as it was.
            EXPECT_EQ(w->samples, std::vector<float>(static_cast<size_t>(c.frames), 0.0f));
        }
        r.Release();
        w.Release();
    }
}

// ===== reverse, mute, DC offset and normalize from the wave window =====

TEST_F(Edit, ReverseMatchesSoxAndLeavesUnselectedChannelsAlone)
{
    std::string in = MakeStereo();
    struct Case {
        const char* name;
        // Bit 0 selects the left channel and bit 1 the right, so 3 is both.
        LONG mask;
        LONGLONG begin, end;
    };
    // 3 x 16384 + 1 frames: several blocks, the last of one frame, an odd block's middle frame.
    for (const Case c : {Case{"both channels", 3, 44100, 44100 + 3 * 16384 + 1}, Case{"right only", 2, 1000, 21001},
                         Case{"left only", 1, 5, 16390}}) {
        SCOPED_TRACE(c.name);
        CWaveView* view = OpenInWindow(in);
        ASSERT_NE(view, nullptr);
        CAudioDoc* doc = Doc(view);
        // The samples before the edit serve twice: for the channel that was not selected, and for
        // the state that undo must bring back.
        std::vector<float> original = ReadAll(doc->m_pEditedAudio);
        view->SetSelection(c.begin, c.end);
        // The command works on the view's selection and channel mask, so both are set before it is
        // called.
        view->m_pWave->SetChannelMask(c.mask);
        view->OnReverse();
        RunTaskToEnd(doc);
        // sox's reverse of the selected channels, the others as they were, merged again.
        std::string range = " trim " + std::to_string(c.begin) + "s =" + std::to_string(c.end) + "s";
        // Mask 2 gives "remix 1" for the left, which stays as it was, and "remix 2 reverse" for
        // the right.
        std::string l = c.mask & 1 ? " remix 1 reverse" : " remix 1";
        std::string r = c.mask & 2 ? " remix 2 reverse" : " remix 2";
        std::string lf = SoxOf(in, range + l, "l.wav"), rf = SoxOf(in, range + r, "r.wav");
        // -M merges the two mono files into the channels of one file, left first, as opposed to
        // playing them one after the other.
        std::string middle = Sox("-M '" + lf + "' '" + rf + "' -e floating-point -b 32", "middle.wav");
        EXPECT_EQ(Mismatches(doc->m_pEditedAudio, Spliced(in, c.begin, c.end, middle), doc->GetBitsPerSample()), 0);
        if (c.mask != 3) {
            std::vector<float> now = ReadAll(doc->m_pEditedAudio);
            // Mask 1 leaves channel 1 untouched, mask 2 leaves channel 0.
            int other = c.mask == 1 ? 1 : 0;
            EXPECT_EQ(Channel(now, 2, other), Channel(original, 2, other)) << "bit-identical";
        }
        EXPECT_EQ(Undo(doc), std::vector<std::string>{"Reversing"});
        // Undo has to restore the samples exactly, not just within the tolerance of the comparison
        // with sox.
        view->OnUndo();
        EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);
    }
}

TEST_F(Edit, MutingOneChannelIsATaskThatKeepsTheOther)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    CAudioDoc* doc = Doc(view);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    // A label inside the section and a region across its end keep their places.
    CComPtr<IAnchorSupport> anchors;
    doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&anchors));
    ASSERT_NE(anchors.p, nullptr);
    CComPtr<IBaseAnchor> label;
    CComPtr<IRegionAnchor> region;
    CoCreateInstance(CLSID_CLabelAnchor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseAnchor,
                     reinterpret_cast<void**>(&label));
    CoCreateInstance(CLSID_CRegionAnchor, nullptr, CLSCTX_INPROC_SERVER, IID_IRegionAnchor,
                     reinterpret_cast<void**>(&region));
    ASSERT_TRUE(label && region);
    // The label lies inside the section from 10000 to 70000. The region runs from 60000 to 90000,
    // across the section's end, so it would be cut or moved if the edit removed the section and
    // inserted a new one without care for the marks.
    label->SetPosition(20000);
    region->SetPosition(60000);
    region->SetDuration(30000);
    ULONGLONG h = 0;
    anchors->AddAnchor(label, &h);
    anchors->AddAnchor(region, &h);
    // The test gives up its own references here; from now on the marks are reached through the
    // document's anchor list, which is what the check is about.
    label.Release();
    region.Release();
    view->SetSelection(10000, 70000);
    view->m_pWave->SetChannelMask(1);
    view->OnMute();
    // With a channel to keep, the section cannot just become silence as a whole. Its audio is
    // written anew, which takes a running task.
    ASSERT_TRUE(doc->IsTaskRunning());
    RunTaskToEnd(doc);
    // In remix, 0 stands for a silent channel: the left is muted and the right is taken from
    // channel 2 of the input.
    std::string middle = SoxOf(in, "trim 10000s =70000s remix 0 2", "m.wav");
    EXPECT_EQ(Mismatches(doc->m_pEditedAudio, Spliced(in, 10000, 70000, middle), doc->GetBitsPerSample()), 0);
    EXPECT_EQ(Channel(ReadAll(doc->m_pEditedAudio), 2, 1), Channel(original, 2, 1));
    std::vector<std::pair<LONGLONG, LONGLONG>> marks;
    ULONGLONG it = 0;
    anchors->GetFirstAnchor(&it);
    // A handle of zero ends the walk, and it is also what remains if the list gives no first
    // anchor.
    while (it) {
        CComPtr<IBaseAnchor> a;
        if (SUCCEEDED(anchors->GetAnchor(it, &a)) && a) {
            // The duration starts at -1, which stays for a mark without the region interface. That
            // is how a label can be told from a region of length 0.
            LONGLONG p = 0, d = -1;
            a->GetPosition(&p);
            CComPtr<IRegionAnchor> r;
            if (SUCCEEDED(a->QueryInterface(IID_IRegionAnchor, reinterpret_cast<void**>(&r))) && r) {
                r->GetDuration(&d);
                r.Release();
            }
            marks.emplace_back(p, d);
            a.Release();
        }
        // A failing call ends the walk too, since the handle may then still be the one just
        // visited and the loop would not end.
        if (FAILED(anchors->GetNextHandle(&it)))
            break;
    }
    anchors.Release();
    // Pairs sort by position first, so the comparison does not depend on the order in which the
    // list returns its handles.
    std::sort(marks.begin(), marks.end());
    EXPECT_EQ(marks, (std::vector<std::pair<LONGLONG, LONGLONG>>{{20000, -1}, {60000, 30000}}));
    EXPECT_EQ(Undo(doc), std::vector<std::string>{"Mute"});
    view->OnUndo();
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);
}

TEST_F(Edit, DcOffsetComesOutAsSoxStatsMeasureIt)
{
    // 5 s at +0.1 then 2 s at +0.3: only the first five seconds are measured, the whole
    // section corrected.
    std::string a = Make("a.wav", "-r 44100 -c 2 -e floating-point -b 32", "5 sine 441 sine 882 vol 0.5 dcshift 0.1");
    std::string b = Make("b.wav", "-r 44100 -c 2 -e floating-point -b 32", "2 sine 441 sine 882 vol 0.5 dcshift 0.3");
    std::string in = Sox("'" + a + "' '" + b + "'", "dc.wav");
    struct Case {
        const char* name;
        LONG mask;
        LONGLONG begin, end;
        double firstDc, lastDc; // the left channel after, in the first 5 s and in the rest
    };
    // For the whole file the first five seconds measure 0.1, which is taken off all seven: 0.1 -
    // 0.1 = 0 at the start and 0.3 - 0.1 = 0.2 in the last two. In the other case only the first
    // second is corrected, so the end keeps its 0.3.
    for (const Case c :
         {Case{"whole, left only", 1, 0, 7 * 44100, 0.0, 0.2}, Case{"one second, both", 3, 0, 44100, 0.0, 0.3}}) {
        SCOPED_TRACE(c.name);
        CWaveView* view = OpenInWindow(in);
        ASSERT_NE(view, nullptr);
        CAudioDoc* doc = Doc(view);
        std::vector<float> original = ReadAll(doc->m_pEditedAudio);
        view->SetSelection(c.begin, c.end);
        view->m_pWave->SetChannelMask(c.mask);
        view->OnRemoveDCOffset();
        RunTaskToEnd(doc);
        std::vector<float> now = ReadAll(doc->m_pEditedAudio);
        std::string raw = (dir / "now.f32").string();
        // The edited samples go to sox through a raw file, so the offset is judged by a program
        // other than the one that removed it.
        WriteRaw(raw, now);
        std::string file = Sox("-t f32 -r 44100 -c 2 '" + raw + "'", "now.wav");
        // The measured stretch stops where the correction stops: 5 seconds for the whole file, but
        // 1 second in the second case. Otherwise four uncorrected seconds at 0.1 would enter the
        // average.
        double first = SoxStat(file, "remix 1 trim 0 " + std::to_string(std::min<LONGLONG>(c.end, 5 * 44100) / 44100.0),
                               "DC offset");
        // From second 5 on lies the second sine, with its own offset of 0.3 before the edit.
        double last = SoxStat(file, "remix 1 trim 5", "DC offset");
        EXPECT_NEAR(first, c.firstDc, 2e-4);
        EXPECT_NEAR(last, c.lastDc, 2e-4);
        if (c.mask == 1) {
            EXPECT_EQ(Channel(now, 2, 1), Channel(original, 2, 1));
        }
        EXPECT_EQ(Undo(doc), std::vector<std::string>{"Remove DC offset"});
    }
}

TEST_F(Edit, NormalizeBringsPeakOrRmsToTheLevelAsSoxStatsReadIt)
{
    std::string in = Make("n.wav", "-r 44100 -c 2 -e floating-point -b 32", "3 sine 300 sine 300 vol 0.3");
    struct Case {
        const char* name;
        LONG tenths;
        bool rms;
        LONG mask;
        const char* row;
        double want; // of the left channel
    };
    // The levels are tenths of a decibel, so -30 is -3 dB. In the RMS case both channels carry the
    // same sine and are measured together, which reads sqrt(2) times the level of one. Brought to
    // 0 dB as a sum, a single channel is left at 1 / sqrt(2), which is -3.0103 dB.
    for (const Case c : {Case{"peak to -3 dB", -30, false, 3, "Pk lev dB", -3.0},
                         Case{"RMS of two equal channels to 0 dB", 0, true, 3, "RMS lev dB", -3.0103},
                         Case{"peak of the left to -1 dB", -10, false, 1, "Pk lev dB", -1.0}}) {
        SCOPED_TRACE(c.name);
        CWaveView* view = OpenInWindow(in);
        ASSERT_NE(view, nullptr);
        CAudioDoc* doc = Doc(view);
        std::vector<float> original = ReadAll(doc->m_pEditedAudio);
        view->SetSelection(0, 3 * 44100);
        view->m_pWave->SetChannelMask(c.mask);
        afx::ModalService::SetDialogHandler([&](HWND d) {
            // FromHandle gives the dialog object that the view itself is running, so the handler
            // can call the methods its controls would call.
            auto* dlg = static_cast<CNormalizeDlg*>(CWnd::FromHandle(d));
            dlg->OnLevelChanged(c.tenths);
            if (c.rms)
                dlg->OnRms();
            else
                dlg->OnPeak();
            Press(d, IDOK);
        });
        // The call returns once the dialog has closed with OK; the task it started is then
        // completed by RunTaskToEnd.
        view->OnNormalize();
        afx::ModalService::SetDialogHandler(nullptr);
        RunTaskToEnd(doc);
        std::vector<float> now = ReadAll(doc->m_pEditedAudio);
        std::string raw = (dir / "now.f32").string();
        WriteRaw(raw, now);
        std::string file = Sox("-t f32 -r 44100 -c 2 '" + raw + "'", "now.wav");
        EXPECT_NEAR(SoxStat(file, "remix 1", c.row), c.want, 0.01);
        if (c.mask == 1) {
            EXPECT_EQ(Channel(now, 2, 1), Channel(original, 2, 1));
        }
        EXPECT_EQ(Undo(doc), std::vector<std::string>{"Normalize"});
        // The dialog kept its choice for the next time.
        EXPECT_EQ(theApp.GetProfileInt(u"LastSettings", u"Normalize", 99), static_cast<UINT>(c.tenths));
        EXPECT_EQ(theApp.GetProfileInt(u"LastSettings", u"NormalizeRMS", 99), c.rms ? 1u : 0u);
    }
}

TEST_F(Edit, NormalizeDialogDefaultsCancelAndPicture)
{
    // No stored settings: 0 (tenths of a dB, linear 1.0) and peak mode.
    theApp.WriteProfileInt(u"LastSettings", u"Normalize", 0);
    // Other tests of this fixture store a level and a mode as well, so both are set to 0 here,
    // whatever ran before.
    theApp.WriteProfileInt(u"LastSettings", u"NormalizeRMS", 0);
    {
        CNormalizeDlg dlg;
        // The values are copied inside the handler, before it changes them, and start at -1, which
        // the checks would catch if no dialog had come up.
        LONG level = -1, rms = -1;
        float linear = 0;
        afx::ModalService::SetDialogHandler([&](HWND d) {
            auto* self = static_cast<CNormalizeDlg*>(CWnd::FromHandle(d));
            level = self->m_nLevel;
            rms = self->m_bRms;
            linear = self->m_fLevel;
            // -61 is -6.1 dB, a linear level of about 0.495. The member keeps it even though the
            // dialog is then cancelled; what Cancel must not touch is the profile.
            self->OnLevelChanged(-61);
            self->OnRms();
            Grab(d, "normalize.png");
            Press(d, IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(level, 0);
        EXPECT_EQ(rms, 0);
        EXPECT_EQ(linear, 1.0f);
        EXPECT_FLOAT_EQ(dlg.m_fLevel, static_cast<float>(std::pow(10.0, -6.1 / 20.0)));
    }
    // Cancel wrote nothing; a cancelled dialog starts no task.
    EXPECT_EQ(theApp.GetProfileInt(u"LastSettings", u"Normalize", 99), 0u);
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    view->SetSelection(0, 1000);
    afx::ModalService::SetDialogHandler([&](HWND d) { Press(d, IDCANCEL); });
    view->OnNormalize();
    // With no task running there is nothing to complete, so the undo list can be looked at right
    // away.
    EXPECT_FALSE(Doc(view)->IsTaskRunning());
    EXPECT_TRUE(Undo(Doc(view)).empty());
}

// A task whose engine calls fail leaves the recording as it was and says which task failed.
TEST_F(Edit, AFailedTaskIsReportedAndChangesNothing)
{
    CWaveView* view = OpenInWindow(MakeStereo());
    ASSERT_NE(view, nullptr);
    CAudioDoc* doc = Doc(view);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    auto reader = fakes::New<fakes::Reader>(44100, 2, 5 * 44100, [](LONGLONG, int) { return 0.5f; });
    // The first read succeeds and the second fails, so the run stops partway through its four
    // blocks.
    reader->failReadAt = 2;
    CComPtr<IAudioWriter> writer;
    // The writer is the document's own pool, not a fake, so what the failed run wrote before it
    // stopped really lands where later edits store their audio.
    doc->m_pAudioPool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&writer));
    ASSERT_TRUE(doc->StartTask(new CReverseTask(reader, writer, CSection(0, 4 * 16384), 3)));
    writer.Release();
    reader.Release();
    // Created before the task is completed, because the failure is reported by a message box
    // during completion.
    Boxes boxes;
    RunTaskToEnd(doc);
    EXPECT_TRUE(boxes.Saw("\"Reversing\" failed")) << (boxes.texts.empty() ? "" : boxes.texts[0]);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);
    EXPECT_TRUE(Undo(doc).empty());
    // The stretch the failed run left is not taken by the next task.
    view->SetSelection(0, 100);
    view->OnReverse();
    RunTaskToEnd(doc);
    std::vector<float> now = ReadAll(doc->m_pEditedAudio);
    // After reversing frames 0 to 99 the first frame is the old frame 99, whose left sample has
    // the index 2 * 99 = 198. Had the reverse picked up what the failed run wrote, the fake
    // reader's constant 0.5 would stand here instead.
    EXPECT_EQ(now[0], original[2 * 99]);
    EXPECT_EQ(now.size(), original.size());
}

// Record refuses, before its window opens, a recording the thread cannot serve.
TEST_F(Edit, RecordRefusesFormatsTheRecordingCannotServe)
{
    // Each pair has one value out of range: nine channels at an ordinary rate, and an ordinary
    // stereo format at 24 Hz.
    for (const auto& [rate, channels] : {std::pair<LONG, SHORT>{44100, 9}, {24, 2}}) {
        SCOPED_TRACE(channels);
        // A new recording given the format, as the format question would.
        auto* doc = dynamic_cast<CAudioDoc*>(tmpl->OpenDocumentFile(nullptr));
        ASSERT_NE(doc, nullptr);
        docs.push_back(doc);
        // The format is set on the audio directly, so no question has to be answered and values a
        // dialog would not offer can be used.
        ASSERT_EQ(doc->m_pEditedAudio->SetFormat(rate, channels, 16), S_OK);
        POSITION p = doc->GetFirstViewPosition();
        auto* view = dynamic_cast<CWaveView*>(doc->GetNextView(p));
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(doc->GetChannelCount(), channels);
        // A dialog that does open is cancelled and counted, so the mistake shows as a failed
        // expectation and the test does not wait for an answer.
        int dialogs = 0;
        afx::ModalService::SetDialogHandler([&](HWND d) {
            ++dialogs;
            Press(d, IDCANCEL);
        });
        Boxes boxes;
        view->OnRecord();
        afx::ModalService::SetDialogHandler(nullptr);
        EXPECT_EQ(dialogs, 0);
        EXPECT_TRUE(boxes.Saw("cannot be recorded"));
        EXPECT_TRUE(Undo(Doc(view)).empty());
    }
}

// ===== format conversion =====

TEST_F(Edit, ConversionAgainstSoxRateAndRemix)
{
    // 44.1 -> 48 kHz float against sox's very high quality rate at the rate the step gives,
    // the input delayed by the resampler's one frame.
    std::string in = Make("c.wav", "-r 44100 -c 2 -e floating-point -b 32", "4 sine 100:15000 sine 1000 vol 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    CAudioDoc* doc = Doc(view);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    const LONGLONG L = 4 * 44100;
    // The conversion dialog takes its starting values from the profile, so the wanted format is
    // stored first and the dialog is just confirmed with OK. The lambda refers to doc by
    // reference, so it follows when doc is pointed at another document further down.
    auto convert = [&](LONG rate, LONG bits, LONG channels, LONG dither) {
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"SampleRate", rate);
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"Resolution", bits);
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"Channels", channels);
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"DitherMode", dither);
        afx::ModalService::SetDialogHandler([](HWND d) { Press(d, IDOK); });
        doc->OnConvertSampleFormat();
        afx::ModalService::SetDialogHandler(nullptr);
        RunTaskToEnd(doc);
    };
    convert(48000, 32, 2, 0);
    EXPECT_EQ(doc->GetSampleRate(), 48000);
    // The resampler's step is a whole number of 4096ths: 44100 / 48000 * 4096 = 3763.2 becomes
    // 3763. The length is the quotient rounded up: 176400 * 4096 / 3763 gives 192011 frames, a
    // little more than the 192000 of an exact 48 kHz.
    EXPECT_EQ(doc->GetSampleCount(), (L * 4096 + 3762) / 3763);
    std::vector<float> got = ReadAll(doc->m_pEditedAudio);
    // sox is given the rate that the rounded step really yields, 44100 * 4096 / 3763, about
    // 48002.55 Hz. Against a plain 48000 the two signals would drift apart and the ratio would
    // measure the drift instead of the quality.
    std::string ref = SoxOf(in, "pad 1s rate -v " + std::to_string(44100.0 * 4096.0 / 3763.0), "ref.wav");
    std::vector<float> want = SoxSamples(ref);
    // The worse channel decides. A thousand frames at either end are left out, where the two
    // filters run into the edges of the audio and differ for that reason alone.
    double snr = std::min(SnrDb(Channel(got, 2, 0), Channel(want, 2, 0), 1000, got.size() / 2 - 1000),
                          SnrDb(Channel(got, 2, 1), Channel(want, 2, 1), 1000, got.size() / 2 - 1000));
    std::printf("44.1 -> 48 kHz against sox rate -v: SNR %.1f dB over %zu frames\n", snr, got.size() / 2);
    EXPECT_GT(snr, 55.0);
    EXPECT_EQ(Undo(doc), std::vector<std::string>{"Converting sample format"});
    view->OnUndo();
    // Undo has to bring back the format together with the samples.
    EXPECT_EQ(doc->GetSampleRate(), 44100);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);

    // Channel formats at the same rate equal sox's remix at 0.7071 within float rounding.
    struct Remix {
        const char* name;
        const char* format;
        const char* synth;
        LONG to;
        const char* sox;
    };
    // In the reduction from six channels, left is 1 + 0.7071 * 3 + 0.7071 * 5 and right is 2 +
    // 0.7071 * 3 + 0.7071 * 6, by sox's channel numbers from 1. Channel 4 goes into neither, so
    // its sine must not be heard in the result.
    for (const Remix r : {Remix{"2 -> 1", "-c 2", "1 sine 200 sine 300 vol 0.4", 1, "remix 1v0.7071,2v0.7071"},
                          Remix{"6 -> 2", "-c 6", "1 sine 200 sine 300 sine 400 sine 500 sine 600 sine 700 vol 0.4", 2,
                                "remix 1,3v0.7071,5v0.7071 2,3v0.7071,6v0.7071"},
                          Remix{"1 -> 2", "-c 1", "1 sine 200 vol 0.4", 2, "remix 1 1"}}) {
        SCOPED_TRACE(r.name);
        std::string src = Make("src.wav", std::string("-r 44100 -e floating-point -b 32 ") + r.format, r.synth);
        CWaveView* v = OpenInWindow(src);
        ASSERT_NE(v, nullptr);
        doc = Doc(v);
        // Rate and resolution stay as in the source and dither is off, so the change of channels
        // is the one thing compared.
        convert(44100, 32, r.to, 0);
        std::string expect = SoxOf(src, r.sox, "remix.wav");
        std::vector<float> mine = ReadAll(doc->m_pEditedAudio), theirs = SoxSamples(expect);
        // Asserted before the loop, which indexes both vectors by the length of the first.
        ASSERT_EQ(mine.size(), theirs.size());
        float worst = 0;
        for (size_t i = 0; i < mine.size(); ++i)
            worst = std::max(worst, std::fabs(mine[i] - theirs[i]));
        EXPECT_LT(worst, 2e-6f);
        EXPECT_EQ(doc->GetChannelCount(), r.to);
    }
}

TEST_F(Edit, ConversionMovesMarkersAndACancelKeepsDocumentAndPool)
{
    // Thirty seconds are 1323000 frames, which gives the cancel right after the start a long run
    // to interrupt.
    std::string in = Make("long.wav", "-r 44100 -c 2 -b 16", "30 sine 100:8000 whitenoise vol 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    CAudioDoc* doc = Doc(view);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    CComPtr<IAnchorSupport> anchors;
    doc->m_pEditedAudio->QueryInterface(IID_IAnchorSupport, reinterpret_cast<void**>(&anchors));
    ASSERT_NE(anchors.p, nullptr);
    CComPtr<IBaseAnchor> label;
    CoCreateInstance(CLSID_CLabelAnchor, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseAnchor,
                     reinterpret_cast<void**>(&label));
    ASSERT_NE(label.p, nullptr);
    // 441000 is second 10 at 44100 Hz and halves without a remainder at 22050 Hz.
    label->SetPosition(441000);
    ULONGLONG h = 0;
    anchors->AddAnchor(label, &h);
    label.Release();

    // Cancelled at once: document, markers and pool stay as they were.
    auto* task = new CConvertFormatTask(doc->m_pEditedAudio, doc->m_pAudioPool, 48000, 1, 16, 2);
    ASSERT_TRUE(doc->StartTask(task));
    // The cancelled task still goes through completion, which is where a finished conversion would
    // be taken over by the document.
    doc->OnCancelTask();
    RunTaskToEnd(doc);
    EXPECT_EQ(doc->GetSampleRate(), 44100);
    EXPECT_EQ(doc->GetChannelCount(), 2);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);
    EXPECT_TRUE(Undo(doc).empty());
    LONG rate = 0;
    SHORT channels = 0;
    // The conversion asked for 48000 Hz mono. The pool is shared by later edits, so after a cancel
    // it must be back at the document's format, or their samples would be stored for the wrong
    // rate and channel count.
    doc->m_pAudioPool->GetFormat(&rate, &channels);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(channels, 2);
    // The pool stores floats in the document's format again: a reverse comes back exact.
    view->SetSelection(0, 44100);
    view->OnReverse();
    RunTaskToEnd(doc);
    std::vector<float> reversed = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(reversed.size(), original.size());
    // Frame 0 now holds frame 44099, the last of the reversed second: samples 88198 and 88199 of
    // the original.
    EXPECT_EQ(reversed[0], original[2 * 44099]);
    EXPECT_EQ(reversed[1], original[2 * 44099 + 1]);
    // Undone so that the conversion below starts from the original audio again.
    view->OnUndo();

    // 44100 -> 22050 halves every marker.
    theApp.WriteProfileInt(u"ConvertFormatDlg", u"SampleRate", 22050);
    theApp.WriteProfileInt(u"ConvertFormatDlg", u"Resolution", 16);
    theApp.WriteProfileInt(u"ConvertFormatDlg", u"Channels", 2);
    afx::ModalService::SetDialogHandler([](HWND d) { Press(d, IDOK); });
    doc->OnConvertSampleFormat();
    afx::ModalService::SetDialogHandler(nullptr);
    RunTaskToEnd(doc);
    EXPECT_EQ(doc->GetSampleRate(), 22050);
    EXPECT_EQ(doc->GetBitsPerSample(), 16);
    ULONGLONG first = 0;
    anchors->GetFirstAnchor(&first);
    CComPtr<IBaseAnchor> moved;
    ASSERT_TRUE(first && SUCCEEDED(anchors->GetAnchor(first, &moved)) && moved);
    LONGLONG p = 0;
    moved->GetPosition(&p);
    moved.Release();
    // The position scales with the rate: 441000 * 22050 / 44100 = 220500, still second 10.
    EXPECT_EQ(p, 220500);
    anchors.Release();
}

// An empty recording (a file of no frames) converts too: no audio, only its format changes,
// as one undo step.
TEST_F(Edit, AnEmptyRecordingConvertsItsFormat)
{
    const std::string in = (dir / "empty.wav").string();
    // Trimming the null input to a length of 0 writes a header without any frames, so the format
    // is all this file carries.
    ASSERT_EQ(Shell("sox -n -r 48000 -c 6 -b 24 '" + in + "' trim 0 0"), 0);
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    CAudioDoc* doc = Doc(view);
    // An assertion, because the rest proves nothing unless the file's own format was taken over
    // although it holds no audio.
    ASSERT_EQ(doc->GetSampleRate(), 48000);
    ASSERT_TRUE(doc->StartTask(new CConvertFormatTask(doc->m_pEditedAudio, doc->m_pAudioPool, 44100, 2, 16, 0)));
    RunTaskToEnd(doc);
    EXPECT_EQ(doc->GetSampleRate(), 44100);
    EXPECT_EQ(doc->GetChannelCount(), 2);
    EXPECT_EQ(doc->GetBitsPerSample(), 16);
    EXPECT_EQ(doc->GetSampleCount(), 0);
    // One step, even though no audio changed, because the format did. Undoing that step must
    // return the rate and all six channels.
    EXPECT_EQ(Undo(doc).size(), 1u);
    doc->UndoRedo(-1);
    EXPECT_EQ(doc->GetSampleRate(), 48000);
    EXPECT_EQ(doc->GetChannelCount(), 6);
}

TEST_F(Edit, ConversionDialogDefaultsRangesAndPicture)
{
    struct Case {
        LONG rate, bits, channels, dither;
        LONG wantRate, wantBits, wantChannels, wantDither;
    };
    // Stored values the dialog cannot offer fall back to the defaults.
    for (const Case c : {Case{44100, 16, 2, 2, 44100, 16, 2, 2}, Case{0, 16, 2, 1, 44100, 16, 2, 1},
                         Case{48000, 12, 2, 0, 44100, 16, 2, 0}, Case{48000, 24, 5, 7, 44100, 16, 2, 2},
                         Case{96000, 24, 6, 0, 96000, 24, 6, 0}}) {
        // Rate, resolution and channels stand or fall together: with 12 bits stored, the valid
        // 48000 Hz also goes back to 44100. The dither mode is judged by itself, so in that same
        // case its 0 is kept, while a stored 7 becomes 2.
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"SampleRate", c.rate);
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"Resolution", c.bits);
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"Channels", c.channels);
        theApp.WriteProfileInt(u"ConvertFormatDlg", u"DitherMode", c.dither);
        // Constructed after the writes, since the members are checked without the dialog ever
        // being shown.
        CConvertFormatDlg dlg;
        EXPECT_EQ(dlg.m_nSampleRate, c.wantRate);
        EXPECT_EQ(dlg.m_nResolution, c.wantBits);
        EXPECT_EQ(dlg.m_nChannels, c.wantChannels);
        EXPECT_EQ(dlg.m_nDitherMode, c.wantDither);
    }
    // The dialog shows them; OK writes back what was chosen.
    CConvertFormatDlg dlg;
    afx::ModalService::SetDialogHandler([&](HWND d) {
        // This dialog was constructed after the loop, so it starts from the last case written:
        // 96000 Hz, 24 bits, six channels and dither 0.
        EXPECT_EQ(SendDlgItemMessageW(d, IDC_CONVERT_DITHER, CB_GETCURSEL, 0, 0), 0);
        SendDlgItemMessageW(d, IDC_CONVERT_DITHER, CB_SETCURSEL, 2, 0);
        SetDlgItemTextW(d, IDC_FORMAT_RATE, u"22050");
        Grab(d, "convert-format.png");
        Press(d, IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    afx::ModalService::SetDialogHandler(nullptr);
    EXPECT_EQ(theApp.GetProfileInt(u"ConvertFormatDlg", u"SampleRate", 0), 22050u);
    EXPECT_EQ(theApp.GetProfileInt(u"ConvertFormatDlg", u"DitherMode", 0), 2u);
    // Resolution and channels were not touched in the dialog, so OK writes them back as they came,
    // 24 and 6, next to the two values that were changed.
    EXPECT_EQ(theApp.GetProfileInt(u"ConvertFormatDlg", u"Resolution", 0), 24u);
    EXPECT_EQ(theApp.GetProfileInt(u"ConvertFormatDlg", u"Channels", 0), 6u);
}

// ===== pastes through the merge task =====

TEST_F(Edit, PastesIntoChannelsAndFromOtherRatesMatchSox)
{
    std::string stereo = MakeStereo("doc.wav", "-r 44100 -c 2 -e floating-point -b 32");
    std::string mono = Make("mono.wav", "-r 44100 -c 1 -e floating-point -b 32", "2 sine 500:3000 vol 0.4");
    std::string clip2 = Make("clip2.wav", "-r 44100 -c 2 -e floating-point -b 32", "2 sine 700 sine 900 vol 0.3");
    std::string slow = Make("slow.wav", "-r 22050 -c 2 -e floating-point -b 32", "2 sine 300 sine 400 vol 0.5");
    // Opens the source in a window of its own and copies from there, so the clipboard holds audio
    // from another document than the one pasted into.
    auto copyFrom = [&](const std::string& file, LONGLONG b, LONGLONG e, LONG mask) {
        CWaveView* v = OpenInWindow(file);
        EXPECT_NE(v, nullptr);
        v->SetSelection(b, e);
        v->m_pWave->SetChannelMask(mask);
        v->OnCopy();
    };
    struct Case {
        const char* name;
        // Both are functions, called in turn for the case at hand: several cases use the same
        // reference file names, and files made in advance would have replaced one another.
        std::function<void(CWaveView*)> act;
        std::function<std::string()> expect; // the file sox makes of the whole document
        const char* undo;
    };
    // The selection is 30000 frames long, which the clipboards of 40000 and 10000 frames below
    // exceed and fall short of.
    const LONGLONG at = 44100, selEnd = 44100 + 30000;
    auto piece = [&](const std::string& args) { return Sox(args + " -e floating-point -b 32", "piece.wav"); };
    auto cut = [&](const std::string& file, const std::string& effects, const char* name) {
        return SoxOf(file, effects, name);
    };
    const Case cases[] = {
        {"mono into both channels",
         [&](CWaveView* v) {
             copyFrom(mono, 0, 20000, 1);
             // A paste at the cursor selects nothing, so the expected file splices in at a single
             // point and becomes 20000 frames longer.
             v->SetCursor(at);
             v->m_pWave->SetChannelMask(3);
             v->OnPaste();
         },
         [&] { return Spliced(stereo, at, at, cut(mono, "trim 0s 20000s remix 1 1", "p.wav")); }, "Paste"},
        {"stereo into the right only",
         [&](CWaveView* v) {
             copyFrom(clip2, 0, 20000, 3);
             v->SetCursor(at);
             // The left channel also has to grow by the inserted 20000 frames, so it receives
             // silence, the 0 in the expected remix. The right takes the clipboard's first
             // selected channel, not its second.
             v->m_pWave->SetChannelMask(2);
             v->OnPaste();
         },
         [&] { return Spliced(stereo, at, at, cut(clip2, "trim 0s 20000s remix 0 1", "p.wav")); }, "Paste"},
        {"overwrite of the right with a longer clipboard",
         [&](CWaveView* v) {
             copyFrom(clip2, 0, 40000, 3);
             v->SetSelection(at, selEnd);
             v->m_pWave->SetChannelMask(2);
             v->OnOverwritePaste();
         },
         [&] {
             // Of the 40000 copied frames only the first 30000 are used, so the document keeps its
             // length and nothing behind the selection changes. The left half of the expected
             // piece is the document's own audio.
             std::string l = cut(stereo, "trim " + std::to_string(at) + "s 30000s remix 1", "ol.wav");
             std::string r = cut(clip2, "trim 0s 30000s remix 1", "or.wav");
             return Spliced(stereo, at, selEnd, piece("-M '" + l + "' '" + r + "'"));
         },
         "Overwrite Paste"},
        {"overwrite of the right with a shorter clipboard",
         [&](CWaveView* v) {
             copyFrom(clip2, 0, 10000, 3);
             v->SetSelection(at, selEnd);
             v->m_pWave->SetChannelMask(2);
             v->OnOverwritePaste();
         },
         [&] {
             // The clipboard ends after 10000 frames, and so does the overwriting: the other 20000
             // frames of the selection stay as they were.
             std::string l = cut(stereo, "trim " + std::to_string(at) + "s 10000s remix 1", "ol.wav");
             std::string r = cut(clip2, "trim 0s 10000s remix 1", "or.wav");
             return Spliced(stereo, at, at + 10000, piece("-M '" + l + "' '" + r + "'"));
         },
         "Overwrite Paste"},
        {"mix with the maximum of clipboard and selection",
         [&](CWaveView* v) {
             copyFrom(clip2, 0, 40000, 3);
             v->SetSelection(at, selEnd);
             v->m_pWave->SetChannelMask(3);
             afx::ModalService::SetDialogHandler([](HWND d) {
                 // The control counts tenths of a decibel: -60 is -6 dB, a gain of about 0.501,
                 // and the 0 below leaves the document's level as it is.
                 SetAxControlValue(CWnd::FromHandle(d), IDC_MIX_CLIPBOARD_LEVEL, -60);
                 SetAxControlValue(CWnd::FromHandle(d), IDC_MIX_CONTENT_LEVEL, 0);
                 CheckRadioButton(d, IDC_MIX_MINIMUM, IDC_MIX_MAXIMUM, IDC_MIX_MAXIMUM);
                 Press(d, IDOK);
             });
             v->OnMixPaste();
             afx::ModalService::SetDialogHandler(nullptr);
         },
         [&] {
             // The maximum of 40000 and 30000 frames is mixed, so the result reaches 10000 frames
             // past the end of the selection, into audio that was not selected.
             std::string c = cut(clip2, "trim 0s 40000s", "mc.wav");
             std::string d = cut(stereo, "trim " + std::to_string(at) + "s 40000s", "md.wav");
             // With -m alone sox would scale its inputs down by their number; the explicit -v
             // before each file replaces that by the gains set in the dialog.
             return Spliced(
                 stereo, at, at + 40000,
                 piece("-m -v " + std::to_string(CMixPasteDlg::GainOf(-60)) + " '" + c + "' -v 1 '" + d + "'"));
         },
         "Mix Paste"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case opens the file anew, before its act copies from another window, so no case
        // builds on the edits of an earlier one.
        CWaveView* view = OpenInWindow(stereo);
        ASSERT_NE(view, nullptr);
        CAudioDoc* doc = Doc(view);
        std::vector<float> original = ReadAll(doc->m_pEditedAudio);
        c.act(view);
        RunTaskToEnd(doc);
        std::vector<float> want = SoxSamples(c.expect()), got = ReadAll(doc->m_pEditedAudio);
        // Asserted before the comparison, which indexes both vectors; it also catches a paste of
        // the wrong length.
        ASSERT_EQ(got.size(), want.size());
        float worst = 0;
        for (size_t i = 0; i < got.size(); ++i)
            worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LT(worst, 1e-6f);
        EXPECT_EQ(Undo(doc), std::vector<std::string>{c.undo});
        view->OnUndo();
        EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);
    }

    // 22050 Hz into 44100 Hz: resampled (step 2048, so exactly twice the frames), judged
    // against sox's rate with the resampler's one-frame delay.
    CWaveView* view = OpenInWindow(stereo);
    ASSERT_NE(view, nullptr);
    CAudioDoc* doc = Doc(view);
    // One second of the slow file, 22050 frames, which has to fill one second of the document,
    // 44100 frames.
    copyFrom(slow, 0, 22050, 3);
    view->SetCursor(at);
    view->m_pWave->SetChannelMask(3);
    view->OnPaste();
    RunTaskToEnd(doc);
    // 220500 frames of the document and 44100 inserted make 264600.
    EXPECT_EQ(doc->GetSampleCount(), 5 * 44100 + 44100);
    std::vector<float> got = ReadAll(doc->m_pEditedAudio);
    // The samples are interleaved, so frame 44100 starts at sample 88200 and the inserted second
    // is 88200 samples long.
    std::vector<float> inserted(got.begin() + 2 * at, got.begin() + 2 * (at + 44100));
    std::string ref = SoxOf(slow, "trim 0s 22050s pad 1s rate -v 44100", "slowref.wav");
    std::vector<float> want = SoxSamples(ref);
    // Here the limits count interleaved samples: 2000 at either end are 1000 frames, left out
    // because the filters differ at the edges.
    double snr = SnrDb(inserted, want, 2000, 2 * 44100 - 2000);
    std::printf("22050 -> 44100 Hz paste against sox rate -v: SNR %.1f dB\n", snr);
    EXPECT_GT(snr, 55.0);
}

// The clipboard's selected channels feed the document's selected channels in order; past the
// clipboard's last selected channel that one is reused, and without any, channel 0.
TEST(MergeChannels, SelectedChannelsMapInOrder)
{
    struct Case {
        DWORD destination, source;
        int sourceChannels, d, want;
    };
    // In the case 0b101 from 0b110, channel 2 is the second selected one of the destination, so it
    // takes the second selected one of the source, which is channel 2. In 0b11 from 0b10 the
    // source has channel 1 alone, so destination channel 1, the second in order, gets it again.
    for (const Case c : {Case{0b11, 0b1, 1, 0, 0}, Case{0b11, 0b1, 1, 1, 0}, Case{0b10, 0b11, 2, 1, 0},
                         Case{0b11, 0b10, 2, 0, 1}, Case{0b11, 0b10, 2, 1, 1}, Case{0b101, 0b110, 3, 0, 1},
                         Case{0b101, 0b110, 3, 2, 2}, Case{0b11, 0b0, 2, 1, 0}, Case{0b111111, 0b11, 2, 5, 1}})
        EXPECT_EQ(CMergeTask::SourceChannelFor(c.d, c.destination, c.source, c.sourceChannels), c.want)
            << c.destination << " " << c.source << " " << c.d;
    // The mix dialog's lowest level is silence.
    EXPECT_EQ(CMixPasteDlg::GainOf(-481), 0.0f);
    // Tenths of a decibel again: -60 is -6 dB, or 10 to the power -0.3, and 120 is +12 dB, nearly
    // four times the amplitude.
    EXPECT_FLOAT_EQ(CMixPasteDlg::GainOf(-60), static_cast<float>(std::pow(10.0, -0.3)));
    EXPECT_FLOAT_EQ(CMixPasteDlg::GainOf(120), static_cast<float>(std::pow(10.0, 0.6)));
}
