// The dynamics processors and the multiband compressor under ThreadSanitizer: a page
// thread stores blocks, picks presets, sets named parameters and loads streams while
// the streaming thread runs Transform and the end of the stream, and the gauge and
// meters go to a connected page that answers them.
#include "AudioArray.h"
#include "CompressorTransform.h"
#include "DynamicsTransform.h"
#include "com/atl/dispatch.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A page that counts the reports it is sent, from any thread.
class Recorder : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                 public IDispatchImpl<ISDynamicsPage>,
                 public IPropertyPage {
public:
    // QueryInterface on the page answers only from this map and for IUnknown, so the transform can
    // reach UpdateGauge only while ISDynamicsPage is listed here.
    BEGIN_COM_MAP(Recorder)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISDynamicsPage)
    END_COM_MAP()
    STDMETHOD(UpdateGauge)(FLOAT) override
    {
        // The counter is atomic because a plain int would be a data race of the test's own,
        // reported beside those of the transform.
        ++reports;
        return S_OK;
    }
    STDMETHOD(SetPageSite)(IPropertyPageSite*) override { return S_OK; }
    STDMETHOD(Activate)(HWND, LPCRECT, BOOL) override { return S_OK; }
    STDMETHOD(Deactivate)() override { return S_OK; }
    STDMETHOD(GetPageInfo)(PROPPAGEINFO*) override { return E_NOTIMPL; }
    STDMETHOD(SetObjects)(ULONG, IUnknown**) override { return S_OK; }
    STDMETHOD(Show)(UINT) override
    {
        ++refreshes;
        return S_OK;
    }
    STDMETHOD(Move)(LPCRECT) override { return S_OK; }
    STDMETHOD(IsPageDirty)() override { return S_FALSE; }
    STDMETHOD(Apply)() override { return S_OK; }
    STDMETHOD(Help)(LPCOLESTR) override { return S_OK; }
    STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }
    std::atomic<int> reports{0}, refreshes{0};
};

// The same kind of page for the compressor, whose report carries four values instead of one. Race
// reads the member reports from whichever page type it is given, so that name must match in both
// classes.
class MeterRecorder : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                      public IDispatchImpl<ISCompressorPage>,
                      public IPropertyPage {
public:
    BEGIN_COM_MAP(MeterRecorder)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISCompressorPage)
    END_COM_MAP()
    STDMETHOD(UpdateMeters)(FLOAT, FLOAT, FLOAT, FLOAT) override
    {
        ++reports;
        return S_OK;
    }
    STDMETHOD(SetPageSite)(IPropertyPageSite*) override { return S_OK; }
    STDMETHOD(Activate)(HWND, LPCRECT, BOOL) override { return S_OK; }
    STDMETHOD(Deactivate)() override { return S_OK; }
    STDMETHOD(GetPageInfo)(PROPPAGEINFO*) override { return E_NOTIMPL; }
    STDMETHOD(SetObjects)(ULONG, IUnknown**) override { return S_OK; }
    STDMETHOD(Show)(UINT) override { return S_OK; }
    STDMETHOD(Move)(LPCRECT) override { return S_OK; }
    STDMETHOD(IsPageDirty)() override { return S_FALSE; }
    STDMETHOD(Apply)() override { return S_OK; }
    STDMETHOD(Help)(LPCOLESTR) override { return S_OK; }
    STDMETHOD(TranslateAccelerator)(MSG*) override { return S_FALSE; }
    std::atomic<int> reports{0};
};

// Runs one effect of class T on this thread while a second thread changes its settings in four
// ways. Block must be the structure that T takes in SetParameters and reads from a stream, since
// its raw bytes are passed both ways. The list of blocks must not be empty, and presets and params
// must not be zero, because all three are used as divisors.
template <class T, class Page, class Block> void Race(std::vector<Block> blocks, LONG presets, LONG params)
{
    CComPtr<IAudioTransform> t;
    ASSERT_EQ(com::atl::CreateInstance<T>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)), S_OK);
    // CreateInstance hands back an object with a reference count of zero. The CComPtr built from
    // it takes the first reference and so keeps the page alive until the end of the function.
    CComObject<Page>* created = nullptr;
    CComObject<Page>::CreateInstance(&created);
    CComPtr<CComObject<Page>> page(created);
    CComPtr<ITransformGUIConnect> connect;
    t->QueryInterface(IID_ITransformGUIConnect, reinterpret_cast<void**>(&connect));
    IAudioTransform* same = nullptr; // not counted: the page's pointer back
    connect->ConnectPage(page, &same);
    // The format is set before the second thread starts, so Initialize itself is not part of the
    // race.
    t->Initialize(44100, 2);
    std::atomic<bool> done{false};
    std::thread ui([&] {
        CComPtr<IStaticFilterPreset> p;
        t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&p));
        CComPtr<IPlugInParams> named;
        t->QueryInterface(IID_IPlugInParams, reinterpret_cast<void**>(&named));
        // The loop spins without a pause until the streaming side sets done, so the number of
        // changes per audio block varies from run to run.
        for (int i = 0; !done; ++i) {
            // With two blocks the choice is tied to the operation: i % 4 == 0 means an even i, so
            // SetParameters stores blocks[0], and i % 4 == 3 means an odd i, so the stream carries
            // blocks[1].
            Block& b = blocks[static_cast<std::size_t>(i) % blocks.size()];
            switch (i % 4) {
            case 0: t->SetParameters(reinterpret_cast<BYTE*>(&b)); break;
            case 1: p->UsePreset(i % presets); break;
            case 2:
                // A class without IPlugInParams leaves this pointer null, and the step is then
                // skipped. The values cycle through 0.2, 0.6, 0.0, 0.4 and 0.8 for i = 2, 6, 10,
                // 14 and 18.
                if (named)
                    named->SetValue(i % params, static_cast<float>(i % 10) / 10.0f, TRUE);
                break;
            default: {
                CComPtr<IStream> s;
                // TRUE lets the stream free its memory on the last release, so each pass cleans up
                // after itself.
                CreateStreamOnHGlobal(nullptr, TRUE, &s);
                ULONG written = 0;
                s->Write(&b, sizeof b, &written);
                // Writing leaves the position at the end; without the seek ReadFromStream would
                // find no bytes.
                LARGE_INTEGER zero{};
                s->Seek(zero, STREAM_SEEK_SET, nullptr);
                t->ReadFromStream(s);
            }
            }
        }
    });
    // Interleaved stereo, 4096 frames or about 93 ms at 44100 Hz, so the thirty blocks carry about
    // 2.8 seconds of audio.
    std::vector<float> audio(2 * 4096);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.7f * std::sin(0.01f * static_cast<float>(i));
    for (int block = 0; block < 30; ++block) {
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        // A null out means there is no separate output array, so the samples are checked in the
        // input array instead.
        CAudioArrayAccess access(out ? out : in);
        for (LONG i = 0; i < access.Count(); ++i)
            ASSERT_TRUE(std::isfinite(access.Data()[i]));
        SafeArrayDestroy(out);
        SafeArrayDestroy(in);
        // After blocks 9, 19 and 29 the stream is ended and reset while the other thread keeps
        // changing settings, which puts these two calls into the race as well.
        if (block % 10 == 9) {
            SAFEARRAY* tail = nullptr;
            t->GetEndOfStream(&tail);
            SafeArrayDestroy(tail);
            t->Reset();
        }
    }
    // The flag must be set before the join, or the loop would never end and the join would wait
    // forever.
    done = true;
    ui.join();
    // At least one report must have arrived; otherwise the run would have proved nothing about the
    // path to the page.
    EXPECT_GT(page->reports.load(), 0);
    connect->DisconnectPage(page);
}

} // namespace

TEST(DynamicsUnderTsan, CurveChangesBesideTransform)
{
    std::vector<SDynamicsSettings> blocks = {CSDynamicsTransform::Preset(1), CSDynamicsTransform::Preset(6)};
    // A 32-point curve: x rises evenly from 0 to 1 in steps of 1/31, while y repeats 0, 0.5, 1, so
    // neighbouring points differ sharply. Switching between this block and a preset changes the
    // point count as well as the values.
    blocks[1].count = 32;
    for (int k = 0; k < 32; ++k) {
        blocks[1].x[k] = static_cast<float>(k) / 31.0f;
        blocks[1].y[k] = static_cast<float>(k % 3) / 2.0f;
        blocks[1].r[k] = 0.1f;
    }
    Race<CSDynamicsTransform, Recorder>(blocks, 7, 99);
}

TEST(DynamicsUnderTsan, OlderProcessorBesideTransform)
{
    DynamicsSettings a{}, b{};
    CDynamicsTransform::ApplyPreset(1, a);
    CDynamicsTransform::ApplyPreset(3, b);
    // The older class reports nothing to pages; its race is the block and the follower.
    CComPtr<IAudioTransform> t;
    ASSERT_EQ(com::atl::CreateInstance<CDynamicsTransform>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)),
              S_OK);
    t->Initialize(44100, 2);
    std::atomic<bool> done{false};
    std::thread ui([&] {
        CComPtr<IStaticFilterPreset> p;
        t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&p));
        for (int i = 0; !done; ++i) {
            // Odd passes store a block, a for i = 1, 5, 9 and b for i = 3, 7, 11. Even passes pick
            // presets in the order 0, 2, 4, 1, 3.
            if (i % 2)
                t->SetParameters(reinterpret_cast<BYTE*>(i % 4 == 1 ? &a : &b));
            else
                p->UsePreset(i % 5);
        }
    });
    std::vector<float> audio(2 * 4096);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.7f * std::sin(0.01f * static_cast<float>(i));
    for (int block = 0; block < 30; ++block) {
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        SafeArrayDestroy(in);
        if (block % 10 == 9)
            t->Reset();
    }
    done = true;
    ui.join();
}

TEST(DynamicsUnderTsan, CompressorBandsChangeBesideTransform)
{
    std::vector<SCompressorSettings> blocks = {CSCompressorTransform::Preset(1), CSCompressorTransform::Preset(3)};
    blocks[1].crossover[0] = 5000.0f; // out of order
    // The last two arguments bound the preset and parameter indexes, so these run from 0 to 3 and
    // from 0 to 22.
    Race<CSCompressorTransform, MeterRecorder>(blocks, 4, 23);
}
