// Effects as a user applies them from the wave window: the menu command opens the effect
// dialog, a built-in preset is picked, OK runs the transform task, and the result is one
// undo step judged against sox's own edit of the same file. Also the transform task's own
// rules (failures change nothing, channels outside the mask stay bit-identical), the
// presets' storage table, the dialog's layout for effects of 0, 1 and 3 pages, plug-ins from
// the plug-in menu (programs as presets, states as files, a plug-in whose output is not audio).
#include <fcntl.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QImage>
#include <QMenu>
#include <chrono>
#include <set>

#include "documenttest/DocFixture.h"
#include "EffectWindowTest.h"
#include "views/ViewResources.h"
#include "views/WaveView.h"
#include "afx/afxframe.h"
#include "com/atl/object.h"
#include "processing/AddPresetDlg.h"
#include "processing/ApplyTransformDlg.h"
#include "processing/EffectPresets.h"
#include "processing/TransformTask.h"
#include "registry/registry.h"
#include "afxtest/testpage.h"
#include "win/endian.h"

CHarmolithApp theApp;

namespace afx::detail {
// The framework's own rendering of a menu handle, as its popup menus show it.
QMenu* ToQMenu(HMENU h, QWidget* parent);
} // namespace afx::detail

using namespace doctest;

namespace {

constexpr UINT kAdjustVolume = 1302;

// An effect whose state is `size` bytes and whose pages are the given classes; its
// Transform scales by `gain` or fails from block `failAt` on. It is also the object the
// test page server's spy page edits, and keeps what that page did to it.
// What the spy page reports: a part of the effect (CComContainedObject), whose identity it shares.
class TargetPart : public CComObjectRootEx<CComMultiThreadModel>, public ITestTarget {
public:
    BEGIN_COM_MAP(TargetPart)
    COM_INTERFACE_ENTRY(ITestTarget)
    END_COM_MAP()

    STDMETHODIMP Record(LPCOLESTR event) override
    {
        events.emplace_back(win::Utf16ToUtf8(event));
        return S_OK;
    }
    STDMETHODIMP SetValue(LONG) override { return S_OK; }
    STDMETHODIMP GetValue(LONG* v) override
    {
        *v = 0;
        return S_OK;
    }
    std::vector<std::string> events;
};

class FakeEffect : public CComObjectRootEx<CComMultiThreadModel>, public IAudioTransform {
public:
    BEGIN_COM_MAP(FakeEffect)
    COM_INTERFACE_ENTRY(IAudioTransform)
    COM_INTERFACE_ENTRY_FUNC(IID_ITestTarget, 0, &FakeEffect::QueryTarget)
    END_COM_MAP()

    explicit FakeEffect(size_t size = 8, std::vector<CLSID> pages = {}) : state(size, 0x5A), pages(std::move(pages)) {}
    static HRESULT QueryTarget(void* self, REFIID, void** ppv, DWORD_PTR)
    {
        ITestTarget* target = &static_cast<FakeEffect*>(self)->target;
        target->AddRef();
        *ppv = target;
        return S_OK;
    }
    STDMETHODIMP Transform(SAFEARRAY* in, SAFEARRAY** out) override
    {
        *out = nullptr;
        while (hang.load())
            usleep(1000);
        if (failAt >= 0 && blocks++ >= failAt)
            return E_FAIL;
        float* d = nullptr;
        SafeArrayAccessData(in, reinterpret_cast<void**>(&d));
        LONG hi = -1;
        SafeArrayGetUBound(in, 1, &hi);
        for (LONG i = 0; i <= hi; ++i)
            d[i] *= gain;
        SafeArrayUnaccessData(in);
        if (badOutput) {
            *out = SafeArrayCreateVector(VT_R4, 0, 3); // not whole frames of two channels
            return S_OK;
        }
        return S_OK;
    }
    STDMETHODIMP GetEndOfStream(SAFEARRAY** out) override
    {
        *out = nullptr;
        return S_OK;
    }
    STDMETHODIMP GetPages(CAUUID* p) override
    {
        p->cElems = static_cast<ULONG>(pages.size());
        p->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID) * std::max<size_t>(1, pages.size())));
        for (size_t i = 0; i < pages.size(); ++i)
            p->pElems[i] = pages[i];
        return S_OK;
    }
    STDMETHODIMP Reset() override { return S_OK; }
    STDMETHODIMP Initialize(LONG, SHORT) override { return S_OK; }
    STDMETHODIMP WriteToStream(IStream* s) override
    {
        ULONG n = 0;
        return s->Write(state.data(), static_cast<ULONG>(state.size()), &n);
    }
    STDMETHODIMP ReadFromStream(IStream* s) override
    {
        std::vector<BYTE> got;
        BYTE b[512];
        ULONG n = 0;
        while (SUCCEEDED(s->Read(b, sizeof b, &n)) && n)
            got.insert(got.end(), b, b + n);
        loaded = got;
        ++loads;
        return S_OK;
    }
    STDMETHODIMP GetMaxSettingsLength(LONG* n) override
    {
        *n = static_cast<LONG>(state.size());
        return S_OK;
    }
    STDMETHODIMP GetParameters(BYTE**) override { return E_NOTIMPL; }
    STDMETHODIMP SetParameters(BYTE*) override { return E_NOTIMPL; }
    STDMETHODIMP GetName(BSTR* name) override
    {
        *name = SysAllocString(u"Fake Effect");
        return S_OK;
    }
    STDMETHODIMP SetSection(LONGLONG, LONGLONG) override { return S_OK; }
    STDMETHODIMP GetSection(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

    std::vector<BYTE> state, loaded;
    std::vector<CLSID> pages;
    CComContainedObject<TargetPart> target{static_cast<IUnknown*>(static_cast<IAudioTransform*>(this))};
    std::vector<std::string>& pageEvents = target.events;
    int loads = 0;
    float gain = 0.5f;
    int failAt = -1, blocks = 0;
    bool badOutput = false;
    std::atomic<bool> hang{false};
};

template <class... Args> CComPtr<FakeEffect> NewEffect(Args&&... args)
{
    return com::atl::NewObject<FakeEffect>(std::forward<Args>(args)...);
}

class Effects : public EffectWindowTest {
protected:
    std::vector<float> Channel(const std::vector<float>& v, int c, size_t from, size_t to)
    {
        std::vector<float> out;
        for (size_t i = from; i < to; ++i)
            out.push_back(v[i * 2 + c]);
        return out;
    }
};

} // namespace

// "&Adjust Volume..." with its -6 dB preset over [2 s, 5 s) of a 10 s 24-bit stereo file:
// the selection is sox's vol -6dB, the rest the original, one undo step that undoes and
// redoes exactly; the last settings are kept on OK, loaded on the next open and left alone
// by Cancel; with one channel selected the other stays bit-identical.
TEST_F(Effects, AdjustVolumeFromTheMenuMatchesSox)
{
    std::string in = Make("in.wav", "-r 44100 -c 2 -b 24", "10 sine 100:8000 whitenoise vol 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    const size_t rate = 44100, b = 2 * rate, e = 5 * rate, n = 10 * rate;
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(original.size(), n * 2);
    std::string wantPath = (dir / "want.wav").string();
    ASSERT_EQ(Shell("sox '" + in + "' -e floating-point -b 32 '" + wantPath + "' vol -6dB"), 0);
    std::vector<float> want = SoxSamples(wantPath);
    ASSERT_EQ(want.size(), n * 2);

    // Without a selection the effect rule disables the command.
    EXPECT_FALSE(view->IsEffectEnabled(kAdjustVolume));
    view->SetSelection(static_cast<LONGLONG>(b), static_cast<LONGLONG>(e));
    EXPECT_TRUE(view->IsEffectEnabled(kAdjustVolume));
    std::vector<std::u16string> listed;
    Answer(u"[ROM] Reduce volume by 6 dB", IDOK, &listed);
    ASSERT_TRUE(view->OnEffectCommand(kAdjustVolume));
    ASSERT_TRUE(WaitForTask());
    EXPECT_EQ(listed.size(), 5u);
    if (!listed.empty()) {
        EXPECT_EQ(listed[0], u"[ROM] Reset");
    }

    std::vector<float> got = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(got.size(), n * 2);
    double worst = 0;
    size_t outside = 0;
    for (size_t i = 0; i < n * 2; ++i) {
        size_t f = i / 2;
        if (f >= b && f < e)
            worst = std::max(worst, std::fabs(static_cast<double>(got[i]) - want[i]));
        else
            outside += got[i] != original[i];
    }
    EXPECT_LT(worst, 1e-6);
    EXPECT_EQ(outside, 0u);
    std::vector<CString> undo;
    doc->GetUndoNames(undo);
    ASSERT_EQ(undo.size(), 1u);
    view->OnUndo();
    EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original);
    view->OnRedo();
    EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == got);
    view->OnUndo();

    // "(def)" holds the -6 dB gain; the next open starts from it.
    CString key = presets::KeyName(CLSID_CVolumeTransform);
    std::vector<CString> def = presets::PresetNames(presets::LastSettingsRoot(), key);
    ASSERT_EQ(def.size(), 1u);
    EXPECT_EQ(def[0], CString(u"(def)"));
    // Cancel after picking "Reset" leaves "(def)" as it was and changes nothing.
    Answer(u"[ROM] Reset", IDCANCEL);
    view->OnEffectCommand(kAdjustVolume);
    EXPECT_FALSE(doc->IsTaskRunning());
    EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original);
    // Only the left channel, no preset picked: the last settings give -6 dB again.
    view->SendMessage(WM_COMMAND, ID_CHANNEL_FIRST + 1, 0);
    EXPECT_EQ(view->GetMaskedChannelMask(), 1u);
    Answer(u"", IDOK);
    view->OnEffectCommand(kAdjustVolume);
    ASSERT_TRUE(WaitForTask());
    got = ReadAll(doc->m_pEditedAudio);
    EXPECT_TRUE(Channel(got, 1, 0, n) == Channel(original, 1, 0, n));
    worst = 0;
    for (size_t f = b; f < e; ++f)
        worst = std::max(worst, std::fabs(static_cast<double>(got[f * 2]) - want[f * 2]));
    EXPECT_LT(worst, 1e-6);
}

// The transform task itself: blocks of 16384 frames, a failing transform or a block that
// is not whole frames stops it with nothing spliced and a message naming it; a cancel
// reports no change either.
TEST_F(Effects, TransformTaskFailuresLeaveTheAudioAlone)
{
    std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "2 sine 440 whitenoise vol 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    CComPtr<IAudioWriter> writer;
    doc->m_pAudioPool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&writer));
    ASSERT_NE(writer.p, nullptr);
    struct Case {
        const char* what;
        int failAt;
        bool bad;
        bool changes;
    } cases[] = {{"works", -1, false, true}, {"fails in block 3", 2, false, false}, {"bad block", -1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CComPtr<FakeEffect> fx = NewEffect();
        fx->failAt = c.failAt;
        fx->badOutput = c.bad;
        CSection s(1000, 1000 + 3 * CTransformTask::kBlockFrames + 5);
        Boxes boxes;
        ASSERT_TRUE(doc->StartTask(new CTransformTask(doc->m_pEditedAudio, writer, fx, s, 3)));
        fx.Release();
        ASSERT_TRUE(WaitForTask());
        std::vector<float> got = ReadAll(doc->m_pEditedAudio);
        ASSERT_EQ(got.size(), original.size());
        std::vector<CString> undo;
        doc->GetUndoNames(undo);
        if (c.changes) {
            EXPECT_EQ(undo.size(), 1u);
            EXPECT_EQ(got[2 * 1000], original[2 * 1000] * 0.5f);
            EXPECT_EQ(got[2 * 999], original[2 * 999]);
            EXPECT_TRUE(boxes.texts.empty());
            view->OnUndo();
        } else {
            EXPECT_TRUE(undo.empty());
            EXPECT_TRUE(got == original);
            EXPECT_TRUE(boxes.Saw("Fake Effect")) << "the failure names the task";
        }
    }
    // Cancelled while it runs (the document's cancel command): no change, no message.
    {
        CComPtr<FakeEffect> fx = NewEffect();
        Boxes boxes;
        ASSERT_TRUE(
            doc->StartTask(new CTransformTask(doc->m_pEditedAudio, writer, fx, CSection(0, original.size() / 2), 3)));
        fx.Release();
        doc->OnCancelTask();
        ASSERT_TRUE(WaitForTask());
        std::vector<CString> undo;
        doc->GetUndoNames(undo);
        EXPECT_TRUE(undo.empty());
        EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original);
        EXPECT_TRUE(boxes.texts.empty());
    }
    // Cancelled before it ran: no change, no message.
    {
        CComPtr<FakeEffect> fx = NewEffect();
        Boxes boxes;
        auto* task = new CTransformTask(doc->m_pEditedAudio, writer, fx, CSection(0, 44100), 3);
        fx.Release();
        task->Cancel();
        CSection s;
        EXPECT_FALSE(task->GetChangedSection(s));
        delete task;
    }
    writer.Release();
}

// Presets as stored: up to 256 bytes a binary value, above that a 0600 ".pre" file the
// string value names; a file preset saved again keeps its file; links, FIFOs, oversized
// binaries and other types are refused with the effect unchanged; removing deletes the
// file only when it is one of the preset folder's.
TEST_F(Effects, PresetStorageTable)
{
    const CString root = presets::kDirectShowRoot, key = u"{00000000-1111-2222-3333-444444444444}";
    struct Case {
        size_t size;
        DWORD type;
    } cases[] = {{8, REG_BINARY}, {256, REG_BINARY}, {257, REG_SZ}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        CComPtr<FakeEffect> fx = NewEffect(c.size);
        CString name(win::Utf8ToUtf16("p" + std::to_string(c.size)).c_str());
        ASSERT_TRUE(presets::SavePreset(root, key, name, fx, true));
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, root + key, 0, KEY_READ, &k), ERROR_SUCCESS);
        DWORD type = 0, size = 0;
        BYTE data[1024];
        size = sizeof data;
        ASSERT_EQ(RegQueryValueExW(k, name, nullptr, &type, data, &size), ERROR_SUCCESS);
        RegCloseKey(k);
        EXPECT_EQ(type, c.type);
        if (type == REG_SZ) {
            std::string path = win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data));
            EXPECT_EQ(fs::path(path).parent_path(), dir / "data" / "Harmolith Lumen Edition");
            EXPECT_EQ(fs::path(path).extension(), ".pre");
            struct stat st {};
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            EXPECT_EQ(static_cast<size_t>(st.st_size), c.size);
            // Saved again: the same file, rewritten.
            fx->state.assign(300, 0x11);
            ASSERT_TRUE(presets::SavePreset(root, key, name, fx, true));
            size = sizeof data;
            RegOpenKeyExW(HKEY_CURRENT_USER, root + key, 0, KEY_READ, &k);
            RegQueryValueExW(k, name, nullptr, &type, data, &size);
            RegCloseKey(k);
            EXPECT_EQ(win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data)), path);
            EXPECT_EQ(fs::file_size(path), 300u);
            // Loaded: the file's bytes reach the effect.
            CComPtr<FakeEffect> other = NewEffect(1);
            std::vector<CString> names = presets::PresetNames(root, key);
            DWORD index = static_cast<DWORD>(std::find(names.begin(), names.end(), name) - names.begin());
            EXPECT_TRUE(presets::LoadPreset(root, key, index, other));
            EXPECT_EQ(other->loaded, std::vector<BYTE>(300, 0x11));
            other.Release();
            // Removing deletes file and value.
            presets::RemovePreset(root, key, name);
            EXPECT_FALSE(fs::exists(path));
        }
        fx.Release();
    }

    // Values that are refused: the effect is not touched.
    fs::create_directories(dir / "data" / "Harmolith Lumen Edition");
    std::string target = (dir / "secret").string(),
                link = (dir / "data" / "Harmolith Lumen Edition" / "9.pre").string();
    std::ofstream(target) << "not a preset";
    fs::create_symlink(target, link);
    std::string fifo = (dir / "fifo.pre").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<BYTE> big(300, 1);
    DWORD dword = 7;
    struct Bad {
        const char16_t* name;
        DWORD type;
        std::vector<BYTE> data;
    };
    auto sz = [](const std::string& s) {
        std::u16string w = win::Utf8ToUtf16(s);
        const BYTE* p = reinterpret_cast<const BYTE*>(w.c_str());
        return std::vector<BYTE>(p, p + (w.size() + 1) * 2);
    };
    std::vector<Bad> bad = {
        {u"link", REG_SZ, sz(link)},
        {u"fifo", REG_SZ, sz(fifo)},
        {u"folder", REG_SZ, sz(dir.string())},
        {u"missing", REG_SZ, sz((dir / "none.pre").string())},
        {u"big", REG_BINARY, big},
        {u"dword", REG_DWORD, std::vector<BYTE>(reinterpret_cast<BYTE*>(&dword), reinterpret_cast<BYTE*>(&dword) + 4)}};
    const CString badKey = u"{99999999-1111-2222-3333-444444444444}";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root + badKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    for (const Bad& v : bad)
        RegSetValueExW(k, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
    RegCloseKey(k);
    std::vector<CString> names = presets::PresetNames(root, badKey);
    ASSERT_EQ(names.size(), bad.size());
    CComPtr<FakeEffect> fx = NewEffect(4);
    for (DWORD i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(win::Utf16ToUtf8(names[i].GetString()));
        EXPECT_FALSE(presets::LoadPreset(root, badKey, i, fx));
    }
    EXPECT_EQ(fx->loads, 0);
    // Removing the link's value leaves the file it points to; the link is not ours to follow.
    presets::RemovePreset(root, badKey, u"link");
    EXPECT_TRUE(fs::exists(target));
    // An empty name is the unnamed value, listed as "[User] ".
    ASSERT_TRUE(presets::SavePreset(root, badKey, CString(), fx, true));
    std::vector<CString> all = presets::PresetNames(root, badKey);
    EXPECT_NE(std::find(all.begin(), all.end(), CString()), all.end());
    fx.Release();
}

// Every built-in preset of the dynamics and ambience effects goes through the store and
// back: blocks of up to 256 bytes as binary values, the 272- and 400-byte dynamics curves
// as preset files, each reloaded into a fresh instance with the same state and the same
// output, bit for bit.
TEST_F(Effects, DynamicsAndAmbiencePresetsThroughTheStore)
{
    const CString root = presets::kDirectShowRoot;
    const CLSID* classes[] = {&CLSID_CSReverbTransform,     &CLSID_CSLimiterTransform,  &CLSID_CLimiterTransform,
                              &CLSID_CSEqualizerTransform,  &CLSID_CSDynamicsTransform, &CLSID_CDynamicsTransform,
                              &CLSID_CSCompressorTransform, &CLSID_CSModulatorTransform, &CLSID_CSDelayTransform};
    auto make = [](const CLSID& clsid) {
        CComPtr<IAudioTransform> fx;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                                   reinterpret_cast<void**>(&fx)),
                  S_OK);
        return fx;
    };
    // Noise with louder and quieter passages, so followers, lines and filters all move.
    std::vector<float> input(2 * 44100);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < input.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float level = (i / 8192) % 2 ? 0.9f : 0.05f;
        input[i] = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    auto render = [&](IAudioTransform* fx) {
        std::vector<float> out;
        if (FAILED(fx->Initialize(44100, 2)))
            return out;
        for (std::size_t at = 0; at < input.size(); at += 16384) {
            const std::size_t n = std::min<std::size_t>(16384, input.size() - at);
            SAFEARRAY* in = SafeArrayCreateVector(VT_R4, 0, static_cast<ULONG>(n));
            std::copy_n(input.data() + at, n, static_cast<float*>(in->pvData));
            SAFEARRAY* result = nullptr;
            EXPECT_EQ(fx->Transform(in, &result), S_OK);
            SAFEARRAY* got = result ? result : in;
            const float* d = static_cast<const float*>(got->pvData);
            out.insert(out.end(), d, d + got->rgsabound[0].cElements);
            if (result)
                SafeArrayDestroy(result);
            SafeArrayDestroy(in);
        }
        return out;
    };
    std::set<size_t> sizes;
    for (const CLSID* clsid : classes) {
        const CString key = presets::KeyName(*clsid);
        SCOPED_TRACE(win::Utf16ToUtf8(key.GetString()));
        CComPtr<IAudioTransform> first = make(*clsid);
        ASSERT_TRUE(first);
        CComQIPtr<IStaticFilterPreset> builtIn(first);
        ASSERT_TRUE(builtIn);
        LONG count = 0;
        ASSERT_EQ(builtIn->GetPresetCount(&count), S_OK);
        ASSERT_GT(count, 0);
        for (LONG i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            // A fresh instance for each preset, so no earlier render's state is compared.
            CComPtr<IAudioTransform> fx = make(*clsid);
            ASSERT_EQ(CComQIPtr<IStaticFilterPreset>(fx)->UsePreset(i), S_OK);
            const std::vector<BYTE> state = presets::MakeState(fx);
            ASSERT_FALSE(state.empty());
            sizes.insert(state.size());
            const CString name(win::Utf8ToUtf16("preset " + std::to_string(i)).c_str());
            ASSERT_TRUE(presets::SavePreset(root, key, name, fx, true));
            HKEY k = nullptr;
            ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, root + key, 0, KEY_READ, &k), ERROR_SUCCESS);
            DWORD type = 0, size = 0;
            EXPECT_EQ(RegQueryValueExW(k, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
            RegCloseKey(k);
            EXPECT_EQ(type, state.size() <= presets::kRegistryLimit ? DWORD(REG_BINARY) : DWORD(REG_SZ));
            CComPtr<IAudioTransform> other = make(*clsid);
            const std::vector<CString> names = presets::PresetNames(root, key);
            const DWORD index = static_cast<DWORD>(std::find(names.begin(), names.end(), name) - names.begin());
            ASSERT_TRUE(presets::LoadPreset(root, key, index, other));
            EXPECT_EQ(presets::MakeState(other), state);
            const std::vector<float> a = render(fx), b = render(other);
            ASSERT_FALSE(a.empty()); // a look-ahead limiter withholds its latency
            EXPECT_TRUE(a == b) << "output after reloading differs";
        }
    }
    // The two curve blocks too large for a binary value were among them.
    EXPECT_TRUE(sizes.count(272) && sizes.count(400));
}

// The dialog's layout for effects of 0, 1 and 3 pages: one tab per page in the effect's
// order (a page that cannot be made left out), the page area as high as the highest page
// and the dialog that much taller. The spy page among them is activated, shown and
// deactivated as its tab comes and goes, but the dialog never applies a page: the pages edit
// the effect live, and OK keeps what the effect holds.
TEST_F(Effects, DialogLayoutFollowsThePages)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"CLSID\\{5A1C0E3B-6D2F-4B8E-9A41-2C7E18D3056B}\\InprocServer32",
                                  0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        std::u16string server = win::Utf8ToUtf16(HARMOLITH_AFX_PAGESERVER);
        RegSetValueExW(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                       static_cast<DWORD>((server.size() + 1) * 2));
        RegCloseKey(k);
    }
    const CLSID nowhere = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        std::vector<CLSID> pages;
        size_t shown;
        int button;
    } cases[] = {{{}, 0, IDCANCEL},
                 {{CLSID_CVolumePage}, 1, IDCANCEL},
                 {{CLSID_CVolumePage, nowhere, CLSID_TestGainPage, CLSID_CDistortionPage}, 3, IDOK},
                 {{CLSID_TestGainPage}, 1, IDCANCEL}};
    int baseHeight = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        CComPtr<FakeEffect> fx = NewEffect(8, c.pages);
        int tabs = -1, height = -1;
        CRect page;
        {
            CApplyTransformDlg dlg(doc->m_pEditedAudio, CSection(0, 44100), 3, fx, FALSE, CLSID_CVolumeTransform);
            ASSERT_FALSE(dlg.PreviewFailed());
            EXPECT_EQ(dlg.PageCount(), c.shown);
            afx::ModalService::SetDialogHandler([&](HWND d) {
                HWND tab = GetDlgItem(d, IDC_PAGE_TABS);
                tabs = static_cast<int>(SendMessageW(tab, TCM_GETITEMCOUNT, 0, 0));
                RECT rc;
                GetWindowRect(d, &rc);
                height = rc.bottom - rc.top;
                page = dlg.PageRect();
                // Every tab once, then back to the first.
                for (int i : {1, 2, 0}) {
                    if (i >= tabs)
                        continue;
                    SendMessageW(tab, TCM_SETCURSEL, static_cast<WPARAM>(i), 0);
                    NMHDR hdr{tab, static_cast<UINT_PTR>(IDC_PAGE_TABS), static_cast<UINT>(TCN_SELCHANGE)};
                    SendMessageW(d, WM_NOTIFY, IDC_PAGE_TABS, reinterpret_cast<LPARAM>(&hdr));
                    EXPECT_EQ(dlg.ShownPage(), i);
                }
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED), 0);
            });
            EXPECT_EQ(dlg.DoModal(), c.button);
        }
        EXPECT_EQ(tabs, static_cast<int>(c.shown));
        if (c.shown == 0) {
            baseHeight = height;
            EXPECT_EQ(page.Height(), 0);
        } else {
            EXPECT_GT(page.Height(), 0);
            EXPECT_EQ(height - baseHeight, page.Height());
        }
        const bool spied = std::find(c.pages.begin(), c.pages.end(), CLSID_TestGainPage) != c.pages.end();
        if (spied) {
            EXPECT_NE(std::find(fx->pageEvents.begin(), fx->pageEvents.end(), "Activate"), fx->pageEvents.end());
            EXPECT_NE(std::find(fx->pageEvents.begin(), fx->pageEvents.end(), "Deactivate"), fx->pageEvents.end());
        }
        EXPECT_EQ(std::count(fx->pageEvents.begin(), fx->pageEvents.end(), "Apply"), 0);
        fx.Release();
    }
}

namespace {

void SetString(const CString& path, const CString& name, const CString& data)
{
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.GetString()),
                   static_cast<DWORD>((data.GetLength() + 1) * 2));
    RegCloseKey(k);
}

// The menu as text: "-" a separator, "[name]" a sub-menu followed by its items, "id name".
void Describe(CMenu* m, std::vector<std::string>& out, const std::string& indent = "")
{
    for (int i = 0; i < m->GetMenuItemCount(); ++i) {
        CString text;
        m->GetMenuString(static_cast<UINT>(i), text, MF_BYPOSITION);
        if (CMenu* sub = m->GetSubMenu(i)) {
            out.push_back(indent + "[" + win::Utf16ToUtf8(text.GetString()) + "]");
            Describe(sub, out, indent + "  ");
        } else if (GetMenuState(m->m_hMenu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) {
            out.push_back(indent + "-");
        } else {
            out.push_back(indent + std::to_string(m->GetMenuItemID(i)) + " " + win::Utf16ToUtf8(text.GetString()));
        }
    }
}

} // namespace

// The plug-in menu from the registry tree: a separator, folders before plug-ins at every
// level, each with its first letter as mnemonic, commands from 5000 in entry order. The
// scan's "VST" folder names the location in the value's name and the menu text in its data;
// a tree deeper than the menu follows ends there, and a rebuild numbers from 5000 again.
TEST_F(Effects, PlugInMenuFromTheRegistry)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    const CString root = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Plug Ins";
    SetString(root + u"\\DirectX", u"Echo", u"{11111111-2222-3333-4444-555555555555}");
    SetString(root + u"\\DirectX", u"Gargle", u"{22222222-2222-3333-4444-555555555555}");
    SetString(root + u"\\VST", u"/usr/lib/vst/3BandEQ-vst.so[1144210769]", u"3 Band EQ");
    CString deep = root + u"\\Deep";
    for (int i = 0; i < 40; ++i)
        deep += u"\\D";
    SetString(deep, u"Lost", u"{33333333-2222-3333-4444-555555555555}");
    CMenu menu;
    menu.CreatePopupMenu();
    doc->RebuildPlugInMenu(&menu);
    std::vector<std::string> got;
    Describe(&menu, got);
    ASSERT_GE(got.size(), 7u);
    EXPECT_EQ(got[0], "-");
    EXPECT_NE(std::find(got.begin(), got.end(), "[&Deep]"), got.end());
    auto at = std::find(got.begin(), got.end(), "[&DirectX]");
    ASSERT_NE(at, got.end());
    EXPECT_EQ(*(at + 1), "  5000 &Echo");
    EXPECT_EQ(*(at + 2), "  5001 &Gargle");
    EXPECT_EQ(*(at + 3), "[&VST]");
    EXPECT_EQ(*(at + 4), "  5002 &3 Band EQ");
    EXPECT_EQ(
        std::count_if(got.begin(), got.end(), [](const std::string& s) { return s.find("Lost") != std::string::npos; }),
        0);
    const auto& entries = doc->GetPlugInEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[2], CString(u"/usr/lib/vst/3BandEQ-vst.so[1144210769]"));
    EXPECT_EQ(
        CAudioDoc::FindPlugInName(root, {0x22222222, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}}),
        CString(u"Gargle"));
    // Rebuilt: numbered from 5000 again; ids outside the entries do nothing.
    CMenu again;
    again.CreatePopupMenu();
    doc->RebuildPlugInMenu(&again);
    EXPECT_EQ(doc->GetPlugInEntries().size(), 3u);
    view->SetSelection(0, 1000);
    EXPECT_FALSE(doc->OnPlugInCommand(CSection(0, 1000), 5003, 3));
    EXPECT_FALSE(doc->OnPlugInCommand(CSection(0, 1000), 4999, 3));
    // Until the DirectX filter task and the VST host join, their items show disabled.
    EXPECT_FALSE(view->IsEffectEnabled(5000));
}

// The preview as heard on the capture device at the device's own pace: Preview loops the
// selection through the effect (-6 dB), a preset picked while it plays (+3 dB) changes the
// level, Bypass plays it unprocessed, and the second press of Preview stops it.
TEST_F(Effects, PreviewLoopsTheSelectionThroughTheEffect)
{
    std::string in = Make("in.wav", "-r 44100 -c 2 -b 16", "3 sine 1000 vol 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    std::string heard = (dir / "preview.wav").string();
    setenv("HARMOLITH_MME_CAPTURE_FILE", heard.c_str(), 1);
    setenv("HARMOLITH_MME_CAPTURE_PACE", "realtime", 1);
    CComPtr<IAudioTransform> fx;
    ASSERT_EQ(fx.CoCreateInstance(CLSID_CVolumeTransform, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComQIPtr<IStaticFilterPreset> p(fx);
    ASSERT_NE(p, nullptr);
    p->UsePreset(1); // -6 dB
    p.Release();
    std::vector<std::string> captions;
    {
        CApplyTransformDlg dlg(doc->m_pEditedAudio, CSection(0, 22050), 3, fx, FALSE, CLSID_CVolumeTransform);
        ASSERT_FALSE(dlg.PreviewFailed());
        auto pump = [](int ms) {
            for (int i = 0; i < ms / 10; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                usleep(10000);
            }
        };
        auto caption = [&](HWND d) {
            WCHAR t[64] = {};
            GetWindowTextW(GetDlgItem(d, IDC_PREVIEW), t, 64);
            captions.push_back(win::Utf16ToUtf8(t));
        };
        afx::ModalService::SetDialogHandler([&](HWND d) {
            auto click = [&](int id) {
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
            };
            click(IDC_PREVIEW);
            caption(d);
            pump(1200);
            // "+3 dB" picked while it plays.
            HWND combo = GetDlgItem(d, IDC_PRESET_COMBO);
            SendMessageW(combo, CB_SETCURSEL, 3, 0);
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_PRESET_COMBO, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
            pump(1200);
            SendMessageW(GetDlgItem(d, IDC_BYPASS), BM_SETCHECK, BST_CHECKED, 0);
            click(IDC_BYPASS);
            pump(1200);
            click(IDC_PREVIEW);
            caption(d);
            click(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    fx.Release();
    // The device lets the capture file go when it closes.
    theApp.m_pPlayback.Release();
    unsetenv("HARMOLITH_MME_CAPTURE_PACE");
    EXPECT_EQ(captions, (std::vector<std::string>{"&Stop", "Preview"}));
    std::vector<float> v = SoxSamples(heard);
    ASSERT_GT(v.size(), 2u * 44100) << "about three seconds were heard";
    // Peak level of each quarter second: the first ones at -6 dB, the last ones at the source's.
    auto peak = [&](size_t from) {
        float m = 0;
        for (size_t i = from * 2; i < (from + 11025) * 2 && i < v.size(); ++i)
            m = std::max(m, std::fabs(v[i]));
        return m;
    };
    size_t frames = v.size() / 2;
    EXPECT_NEAR(peak(11025), 0.5f * 0.501187f, 0.01f);
    float loudest = 0;
    for (size_t f = 0; f + 11025 < frames; f += 11025)
        loudest = std::max(loudest, peak(f));
    EXPECT_NEAR(loudest, 0.5f * 1.412538f, 0.01f);
    EXPECT_NEAR(peak(frames - 2 * 11025), 0.5f, 0.01f);
}

// An effect that hangs on the streaming thread: pressing Preview again gives up waiting
// for it after the player's bound, and the dialog still answers and closes.
TEST_F(Effects, PreviewStopIsBoundedWhenTheEffectHangs)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    CComPtr<FakeEffect> fx = NewEffect();
    double stopSeconds = -1;
    {
        CApplyTransformDlg dlg(doc->m_pEditedAudio, CSection(0, 44100), 3, fx, FALSE, CLSID_CVolumeTransform);
        ASSERT_FALSE(dlg.PreviewFailed());
        afx::ModalService::SetDialogHandler([&](HWND d) {
            auto click = [&](int id) {
                SendMessageW(d, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, id)));
            };
            fx->hang = true;
            click(IDC_PREVIEW);
            for (int i = 0; i < 30; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                usleep(10000);
            }
            auto t0 = std::chrono::steady_clock::now();
            click(IDC_PREVIEW);
            stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            click(IDCANCEL);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    // The stop waited for the hung thread up to the bound, no longer.
    EXPECT_GE(stopSeconds, CDShowPreviewPlayer::kStopWaitMs / 1000.0 - 0.5);
    EXPECT_LT(stopSeconds, CDShowPreviewPlayer::kStopWaitMs / 1000.0 + 2.0);
    // Let the abandoned graph's thread finish and free the graph, whose last reference to
    // the effect goes with it, before the effect goes.
    fx->hang = false;
    for (int i = 0; i < 3000 && __atomic_load_n(&fx->m_dwRef, __ATOMIC_ACQUIRE) > 1; ++i)
        usleep(10000);
    EXPECT_EQ(__atomic_load_n(&fx->m_dwRef, __ATOMIC_ACQUIRE), 1);
    fx.Release();
}

// The noise profile goes into the noise reduction plug-in's state only when the plug-in is
// the maker's ('VOHL') and its state reaches the profile area; any other state is left alone.
TEST(NoiseProfile, PatchedOnlyIntoTheNoiseReductionState)
{
    const LONG vohl = 0x564F484C;
    std::vector<float> profile(1025);
    for (size_t i = 0; i < profile.size(); ++i)
        profile[i] = 0.001f * static_cast<float>(i);
    struct Case {
        LONG id;
        size_t size;
        bool patched;
    } cases[] = {
        {vohl, 440, true}, {vohl, 6000, true}, {vohl, 439, false}, {0x12345678, 6000, false}, {vohl, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::vector<BYTE> state(c.size, 0xEE), before = state;
        EXPECT_EQ(document::PatchNoiseProfile(state, c.id, profile), c.patched);
        if (!c.patched) {
            EXPECT_EQ(state, before);
            continue;
        }
        EXPECT_EQ(state.size(), std::max<size_t>(c.size, 440 + 8 + 4 * 1025));
        EXPECT_EQ(win::ReadLEFloat(&state[316]), 1.0f);
        EXPECT_EQ(win::ReadLE32(&state[440]), 1u);
        EXPECT_EQ(win::ReadLE32(&state[444]), 1025u);
        const float scale = static_cast<float>(5.0 / std::sqrt(1025.0));
        EXPECT_EQ(win::ReadLEFloat(&state[448 + 4 * 1024]), profile[1024] * scale);
        EXPECT_EQ(state[315], 0xEE);
        EXPECT_EQ(state[320], 0xEE);
    }
}

// A third-party plug-in from the plug-in menu: the scan's entry for 3 Band EQ becomes a
// command from 5000; OK with its defaults gives one undo step "3 Band EQ" whose selection is
// the host library's standalone run over the same samples in 16384-frame
// blocks (within a float step), the rest untouched. Its programs are the built-in presets, and a user preset of its
// state (over 256 bytes) goes to a file keyed by the plug-in's number. Kars, an instrument
// without inputs, cannot serve the document: message 246 and nothing changes.
TEST_F(Effects, ThirdPartyPlugInFromThePlugInMenu)
{
    std::string in = Make("in.wav", "-r 44100 -c 2 -e floating-point -b 32", "4 sine 100:8000 whitenoise vol 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    const CString root = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Plug Ins";
    SetString(root + u"\\VST", u"/usr/lib/vst/3BandEQ-vst.so", u"3 Band EQ");
    SetString(root + u"\\VST", u"/usr/lib/vst/Kars-vst.so", u"Kars");
    CMenu menu;
    menu.CreatePopupMenu();
    doc->RebuildPlugInMenu(&menu);
    const auto& entries = doc->GetPlugInEntries();
    ASSERT_EQ(entries.size(), 2u);
    UINT eq = 5000, kars = 5001;
    if (entries[0] != CString(u"/usr/lib/vst/3BandEQ-vst.so"))
        std::swap(eq, kars);
    const size_t b = 44100, e = 3 * 44100 + 123, n = 4 * 44100;
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    view->SetSelection(static_cast<LONGLONG>(b), static_cast<LONGLONG>(e));
    EXPECT_TRUE(view->IsEffectEnabled(eq));
    std::vector<std::u16string> listed;
    Answer(u"", IDOK, &listed);
    ASSERT_TRUE(view->OnEffectCommand(eq));
    ASSERT_TRUE(WaitForTask());
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed[0], u"[ROM] Default");
    std::vector<CString> undo;
    doc->GetUndoNames(undo);
    ASSERT_EQ(undo.size(), 1u);
    EXPECT_EQ(undo[0], CString(u"3 Band EQ"));
    std::string sel = (dir / "sel.wav").string(), out = (dir / "out.wav").string();
    ASSERT_EQ(Shell("sox '" + in + "' '" + sel + "' trim " + std::to_string(b) + "s " + std::to_string(e - b) + "s"),
              0);
    ASSERT_EQ(Shell(std::string(VST2_RUN) + " /usr/lib/vst/3BandEQ-vst.so '" + sel + "' '" + out +
                    "' --blocks 16384 > /dev/null"),
              0);
    std::vector<float> alone = SoxSamples(out), got = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(alone.size(), (e - b) * 2);
    ASSERT_EQ(got.size(), n * 2);
    size_t differ = 0, outside = 0;
    double worstDiff = 0;
    size_t firstDiff = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        size_t f = i / 2;
        if (f >= b && f < e && std::fabs(double(got[i]) - alone[i - b * 2]) > 1e-6) {
            if (!differ)
                firstDiff = i - b * 2;
            ++differ;
            worstDiff = std::max(worstDiff, std::fabs(double(got[i]) - alone[i - b * 2]));
        }
        if (f >= b && f < e)
            continue;
        else
            outside += got[i] != original[i];
    }
    // Within a float step of the standalone run (measured: at most one unit in the last place
    // from the third sample on; its cause is not pinned down).
    EXPECT_EQ(differ, 0u) << "first at " << firstDiff << ", worst " << worstDiff;
    EXPECT_EQ(outside, 0u);

    // A user preset of the plug-in's state: a file, under the plug-in's number.
    view->OnUndo();
    afx::ModalService::SetPopupMenuHandler([](const afx::PopupMenuRequest&) { return UINT(ID_ADD_PRESET); });
    afx::ModalService::SetDialogHandler([](HWND d) {
        if (GetDlgItem(d, IDC_PRESET_NAME)) {
            SetDlgItemTextW(d, IDC_PRESET_NAME, u"Mine");
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
            return;
        }
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_PRESET_MORE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_PRESET_MORE)));
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(d, IDCANCEL)));
    });
    view->OnEffectCommand(eq);
    afx::ModalService::SetPopupMenuHandler(nullptr);
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                            u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\VST-Presets\\VST1144210769", 0, KEY_READ,
                            &k),
              ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExW(k, u"Mine", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

    // Kars: message 246, no dialog, nothing changed.
    Boxes boxes;
    afx::ModalService::SetDialogHandler([](HWND d) {
        ADD_FAILURE() << "a dialog opened";
        EndDialog(d, IDCANCEL);
    });
    view->OnEffectCommand(kars);
    EXPECT_TRUE(boxes.Saw("could not be initialized with the current recording format"));
    EXPECT_FALSE(doc->IsTaskRunning());
    EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original);
}

namespace {

const CString kPlugInRoot = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\Plug Ins";

// The type and data of one value, or REG_NONE when there is none.
DWORD ReadValue(const CString& path, const CString& name, std::vector<BYTE>& data)
{
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &k) != ERROR_SUCCESS)
        return REG_NONE;
    DWORD type = REG_NONE, size = 0;
    if (RegQueryValueExW(k, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        type = REG_NONE;
    data.assign(size, 0);
    if (type != REG_NONE)
        RegQueryValueExW(k, name, nullptr, &type, data.data(), &size);
    RegCloseKey(k);
    return type;
}

// "More", "Add Preset..." and the name typed, then Cancel on the effect dialog. With a
// picture name the More menu is drawn as the framework shows it and saved (into the
// screenshots with HARMOLITH_UPDATE_SCREENSHOTS set).
void AddUserPreset(CWaveView* view, UINT command, const std::u16string& name, const std::string& shot = "")
{
    afx::ModalService::SetPopupMenuHandler([shot](const afx::PopupMenuRequest& r) {
        if (!shot.empty()) {
            QMenu* m = afx::detail::ToQMenu(r.menu, nullptr);
            m->adjustSize();
            QImage picture = m->grab().toImage();
            EXPECT_GE(m->actions().size(), 4) << "add, remove, save and load";
            const fs::path to = std::getenv("HARMOLITH_UPDATE_SCREENSHOTS") ? fs::path(HARMOLITH_SCREENSHOT_DIR) / shot
                                                                            : fs::temp_directory_path() / shot;
            EXPECT_TRUE(picture.width() > 0 && picture.save(QString::fromStdString(to.string()), "PNG"));
            delete m;
        }
        return UINT(ID_ADD_PRESET);
    });
    afx::ModalService::SetDialogHandler([name](HWND d) {
        if (GetDlgItem(d, IDC_PRESET_NAME)) {
            SetDlgItemTextW(d, IDC_PRESET_NAME, name.c_str());
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
            return;
        }
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_PRESET_MORE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_PRESET_MORE)));
        SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(d, IDCANCEL)));
    });
    view->OnEffectCommand(command);
    afx::ModalService::SetPopupMenuHandler(nullptr);
}

} // namespace

// Plug-in presets as stored, one row per plug-in: the programs are the built-in presets (an
// unnamed one is "Init N"), and picking one and OK processes with it exactly; a user preset
// of the state (the location block, the form and the payload: never under 264 bytes) is a
// 0600 file the value "VST<id>" names; OK keeps "(def)" there too.
TEST_F(Effects, PlugInPresetsTable)
{
    std::string in = Make("in.wav", "-r 44100 -c 2 -e floating-point -b 32", "2 sine 300 whitenoise vol 0.5");
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    const std::string gain = std::string(VST2_TEST_PLUGIN_DIR) + "/gain.so";
    struct Case {
        std::string file;
        LONG id;
        std::vector<std::u16string> programs;
    } cases[] = {
        {gain, 0x4874476E /* 'HtGn' */, {u"[ROM] Unity", u"[ROM] Init 2", u"[ROM] Quiet"}},
        {"/usr/lib/vst/3BandEQ-vst.so", 1144210769, {u"[ROM] Default"}},
        {"/usr/lib/vst/lsp-plugins/para-equalizer-x16-stereo.so", 1630889330, {}},
    };
    for (const Case& c : cases)
        SetString(kPlugInRoot + u"\\VST", CString(win::Utf8ToUtf16(c.file).c_str()), u"Plug-in");
    CMenu menu;
    menu.CreatePopupMenu();
    doc->RebuildPlugInMenu(&menu);
    const auto& entries = doc->GetPlugInEntries();
    ASSERT_EQ(entries.size(), 3u);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    const size_t b = 1000, e = 40000;
    view->SetSelection(static_cast<LONGLONG>(b), static_cast<LONGLONG>(e));
    const CString vstRoot = u"Software\\Vornwerk\\Harmolith Lumen Edition 6\\VST-Presets\\";
    const fs::path folder = dir / "data" / "Harmolith Lumen Edition";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        UINT command = 0;
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i] == CString(win::Utf8ToUtf16(c.file).c_str()))
                command = static_cast<UINT>(5000 + i);
        ASSERT_NE(command, 0u);
        const CString key = u"VST" + CString(win::Utf8ToUtf16(std::to_string(c.id)).c_str());

        AddUserPreset(view, command, u"Mine", c.id == 1144210769 ? "preset-menu.png" : "");
        std::vector<BYTE> data;
        ASSERT_EQ(ReadValue(vstRoot + key, u"Mine", data), static_cast<DWORD>(REG_SZ));
        fs::path file = win::Utf16ToUtf8(reinterpret_cast<const char16_t*>(data.data()));
        EXPECT_EQ(file.parent_path(), folder);
        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_GE(st.st_size, 264);
        // The block names the plug-in's location.
        std::ifstream f(file, std::ios::binary);
        std::vector<char16_t> location(130, 0);
        f.read(reinterpret_cast<char*>(location.data()), 260);
        EXPECT_EQ(win::Utf16ToUtf8(location.data()), c.file);

        if (c.programs.empty())
            continue;
        // The first program picked and OK: the programs listed, "(def)" kept.
        std::vector<std::u16string> listed;
        const std::u16string pick = c.programs.size() > 1 ? c.programs[1] : c.programs[0];
        Answer(pick, IDOK, &listed);
        ASSERT_TRUE(view->OnEffectCommand(command));
        ASSERT_TRUE(WaitForTask());
        ASSERT_GE(listed.size(), c.programs.size());
        EXPECT_TRUE(std::vector<std::u16string>(listed.begin(), listed.begin() + c.programs.size()) == c.programs);
        EXPECT_NE(std::find(listed.begin(), listed.end(), u"[User] Mine"), listed.end());
        EXPECT_NE(ReadValue(presets::LastSettingsRoot() + key, u"(def)", data), static_cast<DWORD>(REG_NONE));
        std::vector<CString> undo;
        doc->GetUndoNames(undo);
        ASSERT_EQ(undo.size(), 1u);
        if (c.file == gain) {
            // "Init 2" is the test plug-in's half gain (its "Unity" is 1): exact in float.
            EXPECT_EQ(undo[0], CString(u"Test Gain"));
            std::vector<float> got = ReadAll(doc->m_pEditedAudio);
            size_t wrong = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const size_t fr = i / 2;
                wrong += got[i] != (fr >= b && fr < e ? original[i] * 0.5f : original[i]);
            }
            EXPECT_EQ(wrong, 0u);
        }
        view->OnUndo();
        EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original);
    }
}

// A plug-in whose output is not audio (a NaN in every block): the task stops at the first
// block, the message names it, and the document keeps its audio with no undo step.
TEST_F(Effects, PlugInWithNonFiniteOutputChangesNothing)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    SetString(kPlugInRoot + u"\\VST",
              CString(win::Utf8ToUtf16(std::string(VST2_TEST_PLUGIN_DIR) + "/nan-process.so").c_str()), u"NaN");
    CMenu menu;
    menu.CreatePopupMenu();
    doc->RebuildPlugInMenu(&menu);
    ASSERT_EQ(doc->GetPlugInEntries().size(), 1u);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    view->SetSelection(0, static_cast<LONGLONG>(original.size() / 2));
    Boxes boxes;
    Answer(u"", IDOK);
    ASSERT_TRUE(view->OnEffectCommand(5000));
    ASSERT_TRUE(WaitForTask());
    EXPECT_TRUE(boxes.Saw("\"Test Gain\" failed"));
    std::vector<CString> undo;
    doc->GetUndoNames(undo);
    EXPECT_TRUE(undo.empty());
    EXPECT_TRUE(ReadAll(doc->m_pEditedAudio) == original);
}

namespace {

size_t ThreadCount()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

} // namespace

// A capture file that cannot be written (its folder is missing): Preview says so and stays
// "Preview", nothing plays, OK still applies the effect, and no thread is left behind.
TEST_F(Effects, PreviewOnADeviceThatCannotOpenFailsClearly)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    setenv("HARMOLITH_MME_CAPTURE_FILE", (dir / "missing" / "heard.wav").c_str(), 1);
    std::vector<float> original = ReadAll(doc->m_pEditedAudio);
    const size_t before = ThreadCount();
    CComPtr<FakeEffect> fx = NewEffect();
    std::string caption;
    bool running = true;
    Boxes boxes;
    {
        CApplyTransformDlg dlg(doc->m_pEditedAudio, CSection(0, 44100), 3, fx, FALSE, CLSID_CVolumeTransform);
        ASSERT_FALSE(dlg.PreviewFailed());
        afx::ModalService::SetDialogHandler([&](HWND d) {
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_PREVIEW, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_PREVIEW)));
            for (int i = 0; i < 50; ++i) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                usleep(10000);
            }
            WCHAR t[64] = {};
            GetWindowTextW(GetDlgItem(d, IDC_PREVIEW), t, 64);
            caption = win::Utf16ToUtf8(t);
            running = dlg.Player().IsRunning();
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
    }
    EXPECT_EQ(caption, "Preview");
    EXPECT_FALSE(running);
    EXPECT_TRUE(boxes.Saw("preview"));
    // The effect still applies over the audio as it was.
    CComPtr<IAudioWriter> writer;
    doc->m_pAudioPool->QueryInterface(IID_IAudioWriter, reinterpret_cast<void**>(&writer));
    ASSERT_TRUE(doc->StartTask(new CTransformTask(doc->m_pEditedAudio, writer, fx, CSection(0, 44100), 3)));
    writer.Release();
    fx.Release();
    ASSERT_TRUE(WaitForTask());
    std::vector<float> got = ReadAll(doc->m_pEditedAudio);
    ASSERT_EQ(got.size(), original.size());
    EXPECT_EQ(got[100], original[100] * 0.5f);
    EXPECT_EQ(got[2 * 44100 + 1], original[2 * 44100 + 1]);
    size_t after = ThreadCount();
    for (int i = 0; i < 500 && after > before; ++i) {
        usleep(10000);
        after = ThreadCount();
    }
    EXPECT_LE(after, before) << "a thread of the preview was left";
}

// A plug-in that never returns from processing, in a child process of its own (the task's
// thread can never be joined, so the child ends itself): the task runs on, the wave window
// keeps answering its events, Cancel is taken at once, and the window refuses to close
// while the task holds the audio.
TEST_F(Effects, PlugInThatHangsInProcessingLeavesTheEditorAnswering)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto scenario = [this] {
        auto check = [](bool ok, const char* what) {
            if (!ok) {
                std::fprintf(stderr, "failed: %s\n", what);
                std::_Exit(1);
            }
        };
        std::string in = MakeStereo();
        CWaveView* view = OpenInWindow(in);
        check(view != nullptr, "the document opens");
        SetString(kPlugInRoot + u"\\VST",
                  CString(win::Utf8ToUtf16(std::string(VST2_TEST_PLUGIN_DIR) + "/hang-process.so").c_str()), u"Hang");
        CMenu menu;
        menu.CreatePopupMenu();
        doc->RebuildPlugInMenu(&menu);
        view->SetSelection(0, 44100);
        Answer(u"", IDOK);
        check(view->OnEffectCommand(5000), "the plug-in command is taken");
        check(doc->IsTaskRunning(), "the task runs");
        using Clock = std::chrono::steady_clock;
        double worst = 0;
        for (int i = 0; i < 100; ++i) {
            const auto t0 = Clock::now();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            worst = std::max(worst, std::chrono::duration<double>(Clock::now() - t0).count());
            usleep(10000);
        }
        check(worst < 1.0, "every turn of the event loop comes back");
        check(doc->IsTaskRunning(), "the hung task is still running");
        check(!view->IsEffectEnabled(5000), "no second effect while it runs");
        const auto t0 = Clock::now();
        doc->OnCancelTask();
        check(std::chrono::duration<double>(Clock::now() - t0).count() < 1.0, "Cancel returns at once");
        check(!doc->CanCloseFrame(view->GetParentFrame()), "the window refuses to close");
        std::fprintf(stderr, "the editor answered\n");
        std::_Exit(0);
    };
    EXPECT_EXIT(scenario(), ::testing::ExitedWithCode(0), "the editor answered");
}

// Save Program and Load Program of the More menu: a program file of 3 Band EQ saved through
// the dialog is the published 'CcnK'/'FxCk' form of its ID; a truncated copy and another
// plug-in's program are refused with message 266 naming the file, the plug-in's parameters
// unchanged; the saved one loads back.
TEST_F(Effects, ProgramFilesFromTheEffectDialog)
{
    std::string in = MakeStereo();
    CWaveView* view = OpenInWindow(in);
    ASSERT_NE(view, nullptr);
    SetString(kPlugInRoot + u"\\VST", u"/usr/lib/vst/3BandEQ-vst.so", u"3 Band EQ");
    CMenu menu;
    menu.CreatePopupMenu();
    doc->RebuildPlugInMenu(&menu);
    view->SetSelection(0, 1000);
    const fs::path saved = dir / "eq.fxp", cut = dir / "cut.fxp", other = dir / "other.fxp";

    // Runs one More-menu command over the file and gives the message boxes shown.
    auto run = [&](UINT command, const fs::path& file) {
        Boxes boxes;
        afx::ModalService::SetPopupMenuHandler([command](const afx::PopupMenuRequest&) { return command; });
        afx::ModalService::SetFileDialogHandler([file](afx::FileDialogRequest& r) {
            r.chosen = {win::Utf8ToUtf16(file.string())};
            return IDOK;
        });
        afx::ModalService::SetDialogHandler([](HWND d) {
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDC_PRESET_MORE, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(d, IDC_PRESET_MORE)));
            SendMessageW(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(d, IDOK)));
        });
        view->OnEffectCommand(5000);
        afx::ModalService::SetPopupMenuHandler(nullptr);
        afx::ModalService::SetFileDialogHandler(nullptr);
        WaitForTask();
        return boxes.texts;
    };
    // What OK stored as the last settings: the plug-in's state after the command.
    auto lastState = [&] {
        std::vector<BYTE> data;
        const CString key = u"VST1144210769";
        DWORD type = ReadValue(presets::LastSettingsRoot() + key, u"(def)", data);
        std::vector<BYTE> state;
        if (type != REG_NONE) {
            EXPECT_TRUE(presets::ReadPresetValue(type, data.data(), static_cast<DWORD>(data.size()), state));
        }
        return state;
    };

    EXPECT_TRUE(run(ID_SAVE_PROGRAM, saved).empty());
    std::ifstream f(saved, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 56u);
    auto be32 = [&](size_t at) {
        return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
               bytes[at + 3];
    };
    EXPECT_EQ(be32(0), 0x43636E4Bu); // 'CcnK'
    EXPECT_EQ(be32(4), bytes.size() - 8);
    EXPECT_EQ(be32(8), 0x4678436Bu); // 'FxCk'
    EXPECT_EQ(be32(16), 1144210769u);
    EXPECT_EQ(be32(24), 6u); // parameters
    const std::vector<BYTE> before = lastState();
    ASSERT_FALSE(before.empty());

    std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), 40);
    std::vector<unsigned char> foreign = bytes;
    foreign[16] ^= 0x01; // another plug-in's ID
    std::ofstream(other, std::ios::binary)
        .write(reinterpret_cast<const char*>(foreign.data()), static_cast<std::streamsize>(foreign.size()));
    for (const fs::path& bad : {cut, other}) {
        SCOPED_TRACE(bad.string());
        std::vector<std::string> shown = run(ID_LOAD_PROGRAM, bad);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "Unable to load the file " + bad.string() + ".");
        EXPECT_TRUE(lastState() == before) << "the plug-in kept its parameters";
    }
    EXPECT_TRUE(run(ID_LOAD_PROGRAM, saved).empty());
    EXPECT_TRUE(lastState() == before);
}
