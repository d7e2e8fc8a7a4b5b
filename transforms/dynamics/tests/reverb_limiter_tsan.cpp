// The reverb, the equalizer and both limiters under ThreadSanitizer: a page thread
// stores blocks, picks presets, sets named parameters, loads streams and asks for the
// input or band response while the streaming thread runs Transform, the end of the
// stream and Reset, and the limiter's gauge goes to a connected page.
#include "AudioArray.h"
#include "EqualizerTransform.h"
#include "LimiterTransform.h"
#include "ReverbTransform.h"
#include "com/atl/dispatch.h"
#include "com/atl/object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// A page that counts the gauge reports and refreshes it is sent, from any thread.
class GaugePage : public CComObjectRootEx<CComMultiThreadModelNoCS>,
                  public IDispatchImpl<ISLimiterPage>,
                  public IPropertyPage {
public:
    // Both interfaces derive from IUnknown, and the first entry also answers for IUnknown, which
    // gives the page a single identity.
    BEGIN_COM_MAP(GaugePage)
    COM_INTERFACE_ENTRY(IPropertyPage)
    COM_INTERFACE_ENTRY(ISLimiterPage)
    END_COM_MAP()
    STDMETHOD(UpdateGauge)(FLOAT) override
    {
        // Reports may arrive on the streaming thread while other calls reach the page from the UI
        // thread, so the handlers do nothing but count.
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
    // Atomic, because plain counters would themselves be reported as data races and hide what the
    // test is looking for.
    std::atomic<int> reports{0}, refreshes{0};
};

// The response a page draws: the reverb's input shelves or the equalizer's bands.
void AskResponse(IUnknown* t, int i)
{
    FLOAT amplitude = 0.0f;
    // Steps through 20 Hz to 20 kHz: i = 3 asks for 80 Hz, and i = 999 for 20000 Hz. A transform
    // with neither interface, such as a limiter, is left alone.
    const FLOAT f = 20.0f * static_cast<FLOAT>(1 + i % 1000);
    CComPtr<IReverbTransform> reverb;
    CComPtr<ISEqualizerTransform> equalizer;
    if (SUCCEEDED(t->QueryInterface(IID_IReverbTransform, reinterpret_cast<void**>(&reverb))))
        reverb->GetInputResponse(f, &amplitude);
    else if (SUCCEEDED(t->QueryInterface(IID_ISEqualizerTransform, reinterpret_cast<void**>(&equalizer))))
        equalizer->GetFreqResponse(f, &amplitude);
}

// Runs one transform of class T with a UI thread and the streaming thread working on it at once,
// and returns how many gauge reports the page got. Block is deduced from the vector and must be
// the settings struct T expects, as its bytes are handed over unchecked. presets and params are
// the counts that bound the indices.
template <class T, class Block> int Race(std::vector<Block> blocks, LONG presets, LONG params)
{
    CComPtr<IAudioTransform> t;
    // Not a fatal ASSERT, since that needs a function returning void; the null test below leaves
    // instead.
    EXPECT_EQ(com::atl::CreateInstance<T>(nullptr, IID_IAudioTransform, reinterpret_cast<void**>(&t)), S_OK);
    if (!t)
        return 0;
    // A CComObject starts with a reference count of zero, and the CComPtr below takes the first
    // reference.
    CComObject<GaugePage>* created = nullptr;
    CComObject<GaugePage>::CreateInstance(&created);
    CComPtr<CComObject<GaugePage>> page(created);
    CComPtr<ITransformGUIConnect> connect;
    t->QueryInterface(IID_ITransformGUIConnect, reinterpret_cast<void**>(&connect));
    IAudioTransform* same = nullptr; // not counted: the page's pointer back
    connect->ConnectPage(page, &same);
    EXPECT_EQ(t->Initialize(44100, 2), S_OK);
    std::atomic<bool> done{false};
    std::thread ui([&] {
        CComPtr<IStaticFilterPreset> p;
        t->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&p));
        CComPtr<IPlugInParams> named; // the older limiter has none
        t->QueryInterface(IID_IPlugInParams, reinterpret_cast<void**>(&named));
        // Five actions take turns until the audio is done. As 5 shares no factor with the preset
        // counts used here (9, 4 and 2), i = 1, 6, 11 and so on reaches every preset.
        for (int i = 0; !done; ++i) {
            Block& b = blocks[static_cast<std::size_t>(i) % blocks.size()];
            switch (i % 5) {
            case 0: t->SetParameters(reinterpret_cast<BYTE*>(&b)); break;
            case 1: p->UsePreset(i % presets); break;
            case 2:
                // Here i % 10 is 2 or 7, so the values sent are 0.2 and 0.7.
                if (named)
                    named->SetValue(i % params, static_cast<float>(i % 10) / 10.0f, TRUE);
                break;
            case 3: AskResponse(t, i); break;
            default: {
                CComPtr<IStream> s;
                CreateStreamOnHGlobal(nullptr, TRUE, &s);
                ULONG written = 0;
                s->Write(&b, sizeof b, &written);
                LARGE_INTEGER zero{};
                // Writing leaves the position at the end, so without the seek the transform would
                // find nothing to read.
                s->Seek(zero, STREAM_SEEK_SET, nullptr);
                t->ReadFromStream(s);
            }
            }
        }
    });
    std::vector<float> audio(2 * 4096);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.9f * std::sin(0.01f * static_cast<float>(i));
    for (int block = 0; block < 30; ++block) {
        SAFEARRAY* in = CreateAudioArray(static_cast<LONG>(audio.size()), audio.data());
        SAFEARRAY* out = nullptr;
        EXPECT_EQ(t->Transform(in, &out), S_OK);
        // A null output means the transform left its result in the input array, so that one is
        // checked.
        CAudioArrayAccess access(out ? out : in);
        for (LONG i = 0; i < access.Count(); ++i)
            EXPECT_TRUE(std::isfinite(access.Data()[i]));
        SafeArrayDestroy(out);
        SafeArrayDestroy(in);
        // After blocks 9, 19 and 29 the stream is ended and reset while the UI thread keeps
        // changing settings.
        if (block % 10 == 9) {
            SAFEARRAY* tail = nullptr;
            t->GetEndOfStream(&tail);
            SafeArrayDestroy(tail);
            t->Reset();
        }
    }
    // The UI thread uses t and blocks by reference, so it is joined before the page is
    // disconnected and anything is released.
    done = true;
    ui.join();
    const int reports = page->reports.load();
    connect->DisconnectPage(page);
    page.Release();
    t.Release();
    return reports;
}

} // namespace

TEST(ReverbAndLimitersUnderTsan, ReverbRoomChangesBesideTransform)
{
    Race<CSReverbTransform>(
        std::vector<SReverbSettings>{CSReverbTransform::kPresets[1], CSReverbTransform::kPresets[7]}, 9, 11);
}

TEST(ReverbAndLimitersUnderTsan, EqualizerRedesignsBesideTransform)
{
    // The two blocks differ in one band's gain and another's type, so switching between them
    // changes the filters.
    SEqualizerSettings b = CSEqualizerTransform::Defaults();
    SEqualizerSettings other = b;
    other.gain[2] = 3.0f;
    other.type[4] = 1;
    Race<CSEqualizerTransform>(std::vector<SEqualizerSettings>{b, other}, 4, 25);
}

TEST(ReverbAndLimitersUnderTsan, LimitersBesideTransformWithTheGaugeFed)
{
    const std::vector<SLimiterSettings> blocks{{0.25f, 0.003f, 0.1f, 0.9f}, {0.5f, 0.01f, 2.0f, 1.0f}};
    // Only this limiter is required to have fed the gauge; the other is run for its races alone.
    EXPECT_GT(Race<CSLimiterTransform>(blocks, 2, 4), 0);
    Race<CLimiterTransform>(blocks, 2, 4);
}
