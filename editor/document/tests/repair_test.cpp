// Edits of the document that splice a rebuilt stretch in place: interpolation through a
// declicker of the tests' own (numpy judges where the rebuilt stretch landed), and the
// write-back of a clip window into a real multitrack timeline of the engine.
#include <dlfcn.h>

#include <atomic>
#include <fstream>

#include "documenttest/DocFixture.h"
#include "TestDeclicker.h"
#include "com/atl/object.h"
#include "registry/registry.h"

using namespace doctest;

namespace {

// Writes the path as the default value of the class's InprocServer32 key. The key is created if
// absent and opened otherwise, so a second call replaces the path of the first; the interpolation
// test uses this to go from a library that cannot be loaded to the real one. A failed ASSERT
// returns from this helper only, and the caller runs on.
void RegisterDeclicker(const std::string& library)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{3783100F-3682-7C31-C77C-08FEAE9189A1}\\InprocServer32", 0,
                              nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // REG_SZ sizes are in bytes and include the terminating null: a path of 10 UTF-16 units is
    // written as (10 + 1) * 2 = 22 bytes.
    std::u16string path = win::Utf8ToUtf16(library);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * 2));
    RegCloseKey(key);
}

// Fetches the record of the declicker's last call from the library itself, or null when the
// library is not loaded or does not export the function.
TestDeclickerCall* LastCall()
{
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking for the
    // record can never be what loads it. A null here means that the edit did not bring the
    // declicker in.
    void* lib = dlopen(HARMOLITH_TEST_DECLICKER, RTLD_NOW | RTLD_NOLOAD);
    if (!lib)
        return nullptr;
    auto get = reinterpret_cast<TestDeclickerCall* (*)()>(dlsym(lib, "TestDeclickerLastCall"));
    TestDeclickerCall* call = get ? get() : nullptr;
    // Gives back only the reference taken by dlopen above. The record is read after this returns,
    // which relies on the library staying mapped through whoever loaded it first.
    dlclose(lib);
    return call;
}

// Dumps interleaved floats with no header, in the host's byte order. The numpy models read them as
// '<f4' and reshape by channel count, so a little-endian host is assumed. The stream closes on
// return, so the file is complete before a script is started on it.
void WriteRaw(const std::string& path, const std::vector<float>& v)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

// Adds a marker of the given class. The duration is applied only if the created object answers
// IRegionAnchor; for a plain label the callers pass -1, the value MarkerPlaces reports for markers
// without a duration.
void AddLabel(IEditedAudio* audio, const CLSID& clsid, LONGLONG position, LONGLONG duration)
{
    CComQIPtr<IAnchorSupport> anchors(audio);
    CComPtr<IBaseAnchor> m;
    ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseAnchor, reinterpret_cast<void**>(&m)),
              S_OK);
    m->SetPosition(position);
    if (CComQIPtr<IRegionAnchor> region{m.p})
        region->SetDuration(duration);
    ULONGLONG h = 0;
    anchors->AddAnchor(m, &h);
}

// Lists position and duration of the markers in handle order, so two lists compare equal only if
// nothing was moved, resized, added or dropped.
std::vector<std::pair<LONGLONG, LONGLONG>> MarkerPlaces(IEditedAudio* audio)
{
    std::vector<std::pair<LONGLONG, LONGLONG>> out;
    CComQIPtr<IAnchorSupport> anchors(audio);
    // Handle 0 means no marker: it ends the loop, and starting from it gives an empty list if
    // GetFirstAnchor sets nothing.
    ULONGLONG h = 0;
    anchors->GetFirstAnchor(&h);
    while (h) {
        CComPtr<IBaseAnchor> m;
        anchors->GetAnchor(h, &m);
        // The -1 survives for a marker that is not a region, which keeps it distinct from a region
        // of length 0.
        LONGLONG p = 0, d = -1;
        m->GetPosition(&p);
        if (CComQIPtr<IRegionAnchor> region{m.p})
            region->GetDuration(&d);
        out.emplace_back(p, d);
        if (FAILED(anchors->GetNextHandle(&h)))
            break;
    }
    return out;
}

// numpy's straight line between the frames on either side of [b, e) of each masked channel,
// everything else as it was: what the document holds when the window landed where it was read.
const char* kInterpolationModel = R"(
import sys, numpy as np
before, after, ch, b, e, mask = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
x = np.fromfile(before, '<f4').reshape(-1, ch).astype(np.float64)
y = np.fromfile(after, '<f4').reshape(-1, ch).astype(np.float64)
want = x.copy()
for c in range(ch):
    if mask >> c & 1:
        want[b:e, c] = np.interp(np.arange(b, e), [b - 1, e], [x[b - 1, c], x[e, c]])
ok = y.shape == x.shape and np.abs(y - want).max() <= 1e-6
print('largest difference', np.abs(y - want).max() if y.shape == x.shape else 'shapes differ')
sys.exit(0 if ok else 1)
)";

} // namespace

// Runs each section through the document and checks both sides of the call: what the declicker
// received, and what the recording holds afterwards according to numpy. Undo and redo are then
// checked against full copies of the samples.
TEST_F(DocTest, InterpolationRebuildsTheStretchInAWindowInsideTheRecording)
{
    std::string in = MakeStereo();
    CAudioDoc* doc = Open(in);
    ASSERT_NE(doc, nullptr);
    const LONGLONG length = doc->GetSampleCount();
    // 5 seconds at 44100 Hz. The expected windows at the end of the recording are counted back
    // from this length.
    ASSERT_EQ(length, 220500);
    // The label lies inside the first rebuilt stretch, 44100..44200, and the region 43000..45000
    // encloses its whole window. A splice that removed and reinserted audio without care for
    // markers would shift or drop one of them.
    AddLabel(doc->m_pEditedAudio, CLSID_CLabelAnchor, 44150, -1);
    AddLabel(doc->m_pEditedAudio, CLSID_CRegionAnchor, 43000, 2000);
    const auto markers = MarkerPlaces(doc->m_pEditedAudio);
    const std::vector<float> original = ReadAll(doc->m_pEditedAudio);

    // Without a declicker nothing changes.
    RegisterDeclicker((dir / "missing.so").string());
    EXPECT_FALSE(doc->InterpolateSection(CSection(44100, 44200), 3));
    EXPECT_EQ(doc->GetUndoCount(), 0u);
    EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);

    RegisterDeclicker(HARMOLITH_TEST_DECLICKER);
    // For the first case 100 frames give a window of 1000, 450 on either side: 43650..44650. For
    // 20..70 the window of 500 would begin at 20 - 225 = -205, so it is moved to 0..500 and keeps
    // its length. The last stretch of 25 frames gets 250, moved back to end at the recording's
    // end.
    struct Case {
        LONGLONG b, e;
        DWORD mask;
        LONGLONG start, end; // the window: ten times the stretch, centred, kept inside
    } cases[] = {
        {44100, 44200, 3, 43650, 44650},
        {20, 70, 1, 0, 500},                               // would begin before the start
        {length - 30, length - 5, 2, length - 250, length}, // would end after the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.b) + ".." + std::to_string(c.e));
        ASSERT_TRUE(doc->InterpolateSection(CSection(c.b, c.e), c.mask));
        TestDeclickerCall* call = LastCall();
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->rate, 44100);
        EXPECT_EQ(call->channels, 2);
        // The declicker sees positions relative to its window: 44100 - 43650 = 450 and 44200 -
        // 43650 = 550 in the first case.
        EXPECT_EQ(call->begin, c.b - c.start);
        EXPECT_EQ(call->end, c.e - c.start);
        EXPECT_EQ(call->mask, c.mask);
        // It was given the recording's own frames of the window.
        std::vector<float> window(original.begin() + c.start * 2, original.begin() + c.end * 2);
        // Positions count frames and the vector holds two floats per frame, hence the factor 2:
        // frames 43650..44650 are floats 87300..89300.
        EXPECT_EQ(call->input, window);

        std::vector<float> after = ReadAll(doc->m_pEditedAudio);
        std::string a = (dir / "before.f32").string(), z = (dir / "after.f32").string();
        WriteRaw(a, original);
        WriteRaw(z, after);
        std::string script = (dir / "model.py").string();
        // The temporary stream is destroyed at the end of this statement, so the script is flushed
        // to disk before Python opens it.
        std::ofstream(script) << kInterpolationModel;
        // The arguments follow the order in which the model unpacks them: before, after, channels,
        // begin, end, mask. Mask 3 means both channels, 1 the first and 2 the second; a channel
        // outside the mask must come back unchanged. Exit status 0 means that no sample is off by
        // more than 1e-6.
        EXPECT_EQ(Shell(std::string(HARMOLITH_PYTHON) + " '" + script + "' '" + a + "' '" + z + "' 2 " +
                        std::to_string(c.b) + " " + std::to_string(c.e) + " " + std::to_string(c.mask)),
                  0);

        std::vector<CString> undo;
        doc->GetUndoNames(undo);
        // One step in each round, because the round before ended with its edit undone.
        ASSERT_EQ(undo.size(), 1u);
        EXPECT_EQ(undo.back(), CString(u"Interpolate"));
        EXPECT_EQ(MarkerPlaces(doc->m_pEditedAudio), markers);
        ASSERT_TRUE(doc->UndoRedo(-1));
        EXPECT_EQ(ReadAll(doc->m_pEditedAudio), original);
        EXPECT_EQ(MarkerPlaces(doc->m_pEditedAudio), markers);
        ASSERT_TRUE(doc->UndoRedo(1));
        EXPECT_EQ(ReadAll(doc->m_pEditedAudio), after) << "redo brings the repair back";
        // Leaves the recording as it was, since the next case compares its window and its result
        // with the original samples.
        ASSERT_TRUE(doc->UndoRedo(-1));
    }
    // Empty, reversed and out-of-range sections are refused.
    EXPECT_FALSE(doc->InterpolateSection(CSection(100, 100), 3));
    EXPECT_FALSE(doc->InterpolateSection(CSection(200, 100), 3));
    // Only the end lies outside here: the section has to be refused, not clipped to the recording.
    EXPECT_FALSE(doc->InterpolateSection(CSection(length - 5, length + 5), 3));
    // The last repair is undone, so the count is back at 0 and any step added by a refused section
    // would show.
    EXPECT_EQ(doc->GetUndoCount(), 0u);
    doc->SetModifiedFlag(FALSE);
    delete doc;
}

namespace {

// numpy's sampler-loop crossfade with the length rule worked out on its own: the loop's last
// g frames fade into the g frames before its start, the g after it out of the g after its
// start, in single precision as the document mixes.
const char* kCrossfadeModel = R"(
import sys, numpy as np
before, after, ch, b, e, q, power = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:8])
x = np.fromfile(before, '<f4').reshape(-1, ch)
y = np.fromfile(after, '<f4').reshape(-1, ch)
n = x.shape[0]
g = max(min((e - b) * q // 100, b, n - e), 0)
want = x.copy()
if g > 0:
    t = (np.arange(g, dtype=np.float32) / np.float32(g)).astype(np.float32)
    if power:
        wa, wb = np.sqrt(np.float32(1) - t), np.sqrt(t)
    else:
        wa, wb = np.float32(1) - t, t
    wa, wb = wa[:, None], wb[:, None]
    want[e - g:e] = wa * x[e - g:e] + wb * x[b - g:b]
    want[e:e + g] = wa * x[b:b + g] + wb * x[e:e + g]
d = np.abs(y.astype(np.float64) - want.astype(np.float64)).max() if y.shape == x.shape else float('inf')
print('crossfade', g, 'frames, largest difference', d)
sys.exit(0 if d <= 1e-6 else 1)
)";

} // namespace

// Compares CrossfadeLoop with the numpy model for loops where the percentage, the audio before the
// loop or the audio after it limits the fade, and for two where the fade length is 0.
TEST_F(DocTest, SamplerLoopCrossfadesAsNumpyMixesThem)
{
    std::string in = MakeStereo();
    CAudioDoc* doc = Open(in);
    ASSERT_NE(doc, nullptr);
    const LONGLONG length = doc->GetSampleCount();
    // Lies in the fade before the loop's end at 88200, which starts at 88200 - 4410 = 83790 for 10
    // percent, so the mix is seen to leave markers alone.
    AddLabel(doc->m_pEditedAudio, CLSID_CLabelAnchor, 88000, -1);
    const auto markers = MarkerPlaces(doc->m_pEditedAudio);
    const std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    std::string a = (dir / "before.f32").string(), z = (dir / "after.f32").string();
    // Written once for all cases, which holds only because every round is undone back to these
    // samples.
    WriteRaw(a, original);
    std::string script = (dir / "model.py").string();
    std::ofstream(script) << kCrossfadeModel;
    // The fade is the smallest of percent of the loop, frames before it and frames after it. 25
    // percent of 44100 is 11025; for 100..5100 the 500 frames of 10 percent are cut to the 100
    // before the loop, and for the loop ending 50 frames before the end to those 50.
    struct Case {
        LONGLONG b, e;
        int percent;
        bool equalPower;
    } cases[] = {
        {44100, 88200, 10, true},                   // 4410 frames, equal power
        {44100, 88200, 25, false},                  // linear
        {100, 5100, 10, true},                      // 100 frames before the loop, not 500
        {length - 5050, length - 50, 10, false},    // 50 frames after it
        {44100, 88200, 0, true},                    // nothing to fade
        {0, 44100, 50, true},                       // a loop from the start has nothing before it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.b) + ".." + std::to_string(c.e) + " " + std::to_string(c.percent) + "%");
        // The caller opens and commits the edit around CrossfadeLoop. The undo below has to
        // succeed in every case, so a committed edit counts as a step even when there was nothing
        // to fade.
        ASSERT_TRUE(doc->BeginEdit(CString(u"Loop")));
        // A fade length of 0 is a success that changes no sample, not an error.
        EXPECT_TRUE(doc->CrossfadeLoop(c.percent, c.equalPower, CSection(c.b, c.e)));
        doc->CommitEdit();
        WriteRaw(z, ReadAll(doc->m_pEditedAudio));
        EXPECT_EQ(Shell(std::string(HARMOLITH_PYTHON) + " '" + script + "' '" + a + "' '" + z + "' 2 " +
                        std::to_string(c.b) + " " + std::to_string(c.e) + " " + std::to_string(c.percent) + " " +
                        (c.equalPower ? "1" : "0")),
                  0);
        EXPECT_EQ(MarkerPlaces(doc->m_pEditedAudio), markers);
        ASSERT_TRUE(doc->UndoRedo(-1));
        // An assertion that stops the test, because later cases would otherwise be judged against
        // a recording that no longer matches before.f32.
        ASSERT_EQ(ReadAll(doc->m_pEditedAudio), original);
    }
    doc->SetModifiedFlag(FALSE);
    delete doc;
}

// ---------------------------------------------------------------- clip write-back

namespace {

// The wave source of a session clip: its duration follows the content it is given.
class ClipSource : public CComObjectRootEx<CComMultiThreadModel>, public IWaveSource {
public:
    // All four identifiers resolve to the same IWaveSource pointer, which works because the other
    // interfaces are its bases.
    BEGIN_COM_MAP(ClipSource)
    COM_INTERFACE_ENTRY_IID(IID_IWaveSource, IWaveSource)
    COM_INTERFACE_ENTRY_IID(IID_IDispatch, IWaveSource)
    COM_INTERFACE_ENTRY_IID(IID_ITimelineSource, IWaveSource)
    COM_INTERFACE_ENTRY_IID(IID_IAudioSource, IWaveSource)
    END_COM_MAP()

    explicit ClipSource(LONGLONG duration) : duration(duration) {}
    STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetBitmap(LONGLONG, LONGLONG, LONGLONG, LONG, LONG, VARIANT_BOOL, LONG, IPictureDisp**) override
    {
        return E_NOTIMPL;
    }
    STDMETHODIMP GetDuration(LONGLONG* d) override
    {
        *d = duration;
        return S_OK;
    }
    // The copy takes over the current duration only; parent, refusal and counters start afresh.
    // Detach hands the new object's reference to the caller.
    STDMETHODIMP Duplicate(ITimelineSource** out) override
    {
        *out = com::atl::NewObject<ClipSource>(duration).Detach();
        return S_OK;
    }
    STDMETHODIMP SupportsTransitions(VARIANT_BOOL* v) override
    {
        *v = VARIANT_TRUE;
        return S_OK;
    }
    STDMETHODIMP SupportsScaling(VARIANT_BOOL* v) override
    {
        *v = VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP SetParent(IUnknown* p) override
    {
        parent = p; // the track holds the clip: no reference back
        return S_OK;
    }
    // The stored pointer is unowned, but the one handed out carries a reference, as COM requires
    // of an out parameter. Without a parent the result is null and still S_OK.
    STDMETHODIMP GetParent(IUnknown** p) override
    {
        *p = parent;
        if (parent)
            parent->AddRef();
        return S_OK;
    }
    STDMETHODIMP SetScale(DOUBLE, VARIANT_BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP Open(BSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetCLSID(GUID*) override { return E_NOTIMPL; }
    STDMETHODIMP StoreState(IUBRFWriter*) override { return E_NOTIMPL; }
    STDMETHODIMP LoadState(IUBRFReader*) override { return E_NOTIMPL; }
    STDMETHODIMP GetReader(IUnknown**) override { return E_NOTIMPL; }
    STDMETHODIMP SetTimelineFormat(LONG, SHORT, SHORT) override { return S_OK; }
    STDMETHODIMP Create(IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP CreateModified(IUnknown*, IUnknown*) override { return E_NOTIMPL; }
    STDMETHODIMP QueryProcessComplete(VARIANT_BOOL* v) override
    {
        *v = VARIANT_TRUE;
        return S_OK;
    }
    // Takes new content and adopts its sample count as duration, so GetDuration answers with the
    // new length from then on. Content that is not an IAudioReader is turned down with the old
    // duration kept.
    STDMETHODIMP ReplaceContent(IUnknown* content) override
    {
        // Counted before the refusal, so the test can tell a clip that was asked and refused from
        // one that was never asked.
        ++replaced;
        if (refuse)
            return E_FAIL;
        CComQIPtr<IAudioReader> reader(content);
        if (!reader)
            return E_INVALIDARG;
        // Kept without a reference and only compared by address; it must not be called through
        // once the document is gone.
        received = content;
        return reader->GetSampleCount(&duration);
    }
    STDMETHODIMP SetFilterRegistryKey(BSTR) override { return S_OK; }
    STDMETHODIMP QueryIsOriginalContent(VARIANT_BOOL* v) override
    {
        *v = VARIANT_FALSE;
        return S_OK;
    }
    STDMETHODIMP PrepareRecord() override { return E_NOTIMPL; }

    LONGLONG duration;
    IUnknown* parent = nullptr;
    IUnknown* received = nullptr;
    int replaced = 0;
    bool refuse = false;
};

// Builds a document of the given length at 1000 Hz, mono, 16 bits, which the caller deletes. The
// reader is given just a frame count, so lengths such as 2^40, far beyond what could be stored as
// samples, can be used.
CAudioDoc* SilentDoc(LONGLONG frames)
{
    auto* doc = new CAudioDoc;
    CComPtr<INullReader> n;
    CoCreateInstance(CLSID_CNullReader, nullptr, CLSCTX_INPROC_SERVER, IID_INullReader, reinterpret_cast<void**>(&n));
    n->Create(frames, 1000, 1);
    CComQIPtr<IAudioReader> r(n);
    doc->SetContentFromReader(r);
    doc->m_pEditedAudio->SetFormat(1000, 1, 16);
    return doc;
}

} // namespace

// Closes a modified clip window under each answer and checks the document, the clip source and the
// session's track. The expected end is begin + (end - begin) * newDuration / oldDuration: 5000 +
// 500 * 2000 / 1000 = 6000. With an old duration of 0 there is no ratio and the clip takes the
// whole new length, 5000 + 2000 = 7000.
TEST_F(DocTest, ClosingAClipWindowWritesTheRecordingBackIntoTheSession)
{
    // With this value the scaling multiplies 2^40 by 2^40, which is 2^80 and overflows a LONGLONG,
    // while the result, 2^40 + 2^41 = 3 * 2^40, fits easily.
    const LONGLONG big = 1LL << 40;
    struct Case {
        const char* what;
        int answer;
        bool refuse;
        LONGLONG oldDuration, begin, end, newDuration;
        bool closes;
        LONGLONG wantEnd; // -1: bounds unchanged
    } cases[] = {
        {"Yes: twice as long, the start kept", IDYES, false, 1000, 5000, 5500, 2000, true, 6000},
        {"Yes: a clip that had no duration", IDYES, false, 0, 5000, 5001, 2000, true, 7000},
        {"Yes: products past 64 bits", IDYES, false, big / 2, big, 2 * big, big, true, 3 * big},
        {"No: the session stays", IDNO, false, 1000, 5000, 5500, 2000, true, -1},
        {"Cancel: the window stays", IDCANCEL, false, 1000, 5000, 5500, 2000, false, -1},
        {"Yes, but the clip refuses", IDYES, true, 1000, 5000, 5500, 2000, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<ITimeline> session;
        ASSERT_EQ(CoCreateInstance(CLSID_CTimeline, nullptr, CLSCTX_INPROC_SERVER, IID_ITimeline,
                                   reinterpret_cast<void**>(&session)),
                  S_OK);
        CComPtr<ITimelineTrack> track;
        ASSERT_EQ(CoCreateInstance(CLSID_CTimelineTrack, nullptr, CLSCTX_INPROC_SERVER, IID_ITimelineTrack,
                                   reinterpret_cast<void**>(&track)),
                  S_OK);
        ASSERT_EQ(session->AddTrack(0, track), S_OK);
        // Another clip first, so the window's clip is found by its source, not by place.
        CComPtr<ClipSource> other = com::atl::NewObject<ClipSource>(300);
        ULONGLONG h0 = 0;
        track->AddClip(0, other, &h0);
        other.Release();
        CComPtr<ClipSource> source = com::atl::NewObject<ClipSource>(c.oldDuration);
        source->refuse = c.refuse;
        ULONGLONG h = 0;
        ASSERT_EQ(track->AddClip(c.begin, source, &h), S_OK);
        // In most cases the clip shows only half of its source, 500 of 1000. That tells scaling
        // from simply taking the new length, which would end at 7000 instead of 6000.
        ASSERT_EQ(track->SetClipBounds(h, c.begin, c.end), S_OK);
        EXPECT_EQ(CAudioDoc::FindClipHandle(source, track), h);

        CAudioDoc* doc = SilentDoc(c.newDuration);
        doc->SetClipSource(source);
        doc->SetClipSource(source); // the same source again changes nothing
        // The question is put only for a modified document, as the next test shows from the other
        // side.
        doc->SetModifiedFlag(TRUE);
        {
            Boxes boxes;
            // Has to be set before CanCloseFrame, which asks and acts on the answer within the one
            // call.
            boxes.answer = c.answer;
            EXPECT_EQ(doc->CanCloseFrame(nullptr), c.closes ? TRUE : FALSE);
            EXPECT_TRUE(boxes.Saw("replace the clip in your multitrack session"));
            EXPECT_EQ(boxes.texts.size(), 1u) << "no save prompt besides";
        }
        // Yes and No both settle the matter and clear the flag. After Cancel or a refused
        // write-back the window stays and its changes still count as unsaved.
        EXPECT_EQ(doc->IsModified(), c.closes ? FALSE : TRUE);
        // The refused case counts too: the clip was asked once and not again.
        EXPECT_EQ(source->replaced, c.answer == IDYES ? 1 : 0);
        LONGLONG b = 0, e = 0;
        ASSERT_EQ(track->GetClipBounds(h, &b, &e), S_OK);
        EXPECT_EQ(b, c.begin);
        // With -1 in the table the end must be the one set before the window was closed.
        EXPECT_EQ(e, c.wantEnd >= 0 ? c.wantEnd : c.end);
        LONGLONG b0 = 0, e0 = 0;
        track->GetClipBounds(h0, &b0, &e0);
        EXPECT_EQ(e0, 300) << "the other clip is untouched";
        if (c.answer == IDYES && !c.refuse) {
            // The clip received the document's edited audio object itself, not a copy of it.
            EXPECT_EQ(source->received, static_cast<IUnknown*>(doc->m_pEditedAudio));
            CComBSTR name;
            session->GetLastOperationName(&name);
            // The name under which the session recorded the change; a null BSTR is read as an
            // empty string so that the comparison fails instead of crashing.
            EXPECT_EQ(std::u16string(name.m_str ? name.m_str : u""), u"Clip edit");
        }
        // No change is left open in the session.
        EXPECT_EQ(session->InitChange(VARIANT_FALSE, nullptr), S_OK);
        // Closes the change which the check itself has just opened.
        session->CommitChange();
        doc->SetModifiedFlag(FALSE);
        delete doc;
        source.Release();
        session->Clear();
    }
}

// The counterpart to the test above: with the modified flag clear, closing shows no box and leaves
// the clip's content alone.
TEST_F(DocTest, AnUnmodifiedClipWindowClosesWithoutAsking)
{
    CComPtr<ClipSource> source = com::atl::NewObject<ClipSource>(1000);
    CAudioDoc* doc = SilentDoc(1000);
    doc->SetClipSource(source);
    doc->SetModifiedFlag(FALSE);
    {
        Boxes boxes;
        EXPECT_TRUE(doc->CanCloseFrame(nullptr));
        EXPECT_TRUE(boxes.texts.empty());
    }
    EXPECT_EQ(source->replaced, 0);
    // Without a track the write-back cannot be made.
    EXPECT_FALSE(doc->UpdateMultitrackClip());
    // Detaching before the document is deleted shows that SetClipSource itself releases the old
    // source, rather than the destructor. The count of 1 left is the pointer held by this test.
    doc->SetClipSource(nullptr);
    EXPECT_EQ(doc->GetClipSource(), nullptr);
    EXPECT_EQ(source->m_dwRef, 1) << "the document gave its reference back";
    delete doc;
    source.Release();
}
