// The volume page in a property frame over its transform, both created by CLSID from
// the registry: keys on the fader change the gain as the page's conversion says, and
// a preset applied from another thread shows after the posted refresh.
#include "BaseTransformPage.h"
#include "VolumePage.h"
#include "VolumeTransform.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "afx/qtbridge.h"
#include "com/runtime.h"
#include "testsupport/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <dlfcn.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the page through a live modal property frame. The global environment starts Qt and COM
// and registers both servers first, because the tests find their classes through that registry.
// Each frame test installs a dialog handler before it opens the frame, since the frame call
// returns only after the sheet closes. Inside the handler, keys and presets go in, and the results
// are read back from the transform's parameter block or the fader's interface. A click on IDOK
// ends the sheet, and the final checks follow the frame's return.
struct QtEnv : ::testing::Environment {
    void SetUp() override
    {
        testsupport::MakeQtTestApplication();
        CoInitialize(nullptr);
        // Both servers into this test's own registry, as a build or an install does.
        for (const char* path : {TRANSFORMS_SERVER_PATH, TRANSFORMS_CONTROLS_PATH}) {
            // The handles are not closed, so both libraries stay loaded for the whole run. Each
            // exports the same DllRegisterServer name, which is why the lookup goes through the
            // handle and not through the global scope.
            void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            ASSERT_NE(library, nullptr) << dlerror();
            auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer"));
            ASSERT_NE(reg, nullptr);
            ASSERT_EQ(reg(), S_OK) << path;
        }
    }
};
// Initialising this constant registers the environment before the tests start. GoogleTest takes
// ownership of the object, so it must not be deleted here.
const auto* const env = ::testing::AddGlobalTestEnvironment(new QtEnv);

// EnumChildWindows also visits grandchildren, which is what reaches a control nested in a page
// within the sheet. The first window with the id wins, and null comes back when there is none.
HWND FindDescendant(HWND parent, int id)
{
    struct Search {
        int id;
        HWND found;
    } s{id, nullptr};
    EnumChildWindows(
        parent,
        [](HWND h, LPARAM lp) -> BOOL {
            // A lambda that converts to a plain callback pointer cannot capture, so the id and the
            // result travel through the LPARAM.
            auto* s = reinterpret_cast<Search*>(lp);
            if (GetDlgCtrlID(h) == s->id) {
                s->found = h;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    return s.found;
}

// The gain is read as the first four bytes of the parameter block. The caller owns that block and
// frees it after the copy.
float Gain(IAudioTransform* t)
{
    BYTE* p = nullptr;
    float g = 0.0f;
    t->GetParameters(&p);
    std::memcpy(&g, p, 4);
    CoTaskMemFree(p);
    return g;
}

// The control is looked up by its host's parent and id. A failed lookup or read returns the text
// "no fader", so a comparison fails with a readable value.
std::u16string FaderText(HWND host)
{
    CComPtr<IFaderControl> fader;
    afx::QueryHostedControl(GetParent(host), GetDlgCtrlID(host), IID_IFaderControl, reinterpret_cast<void**>(&fader));
    BSTR text = nullptr;
    if (!fader || FAILED(fader->GetText(&text)) || !text)
        return u"no fader";
    // The text is copied before the BSTR is freed.
    std::u16string t(text);
    SysFreeString(text);
    return t;
}

// Values are tenths of a decibel, so -60 means -6.0 dB. The start value -99999 is one no test
// expects, so a missing fader shows up as a mismatch.
LONG FaderValue(HWND host)
{
    CComPtr<IFaderControl> fader;
    afx::QueryHostedControl(GetParent(host), GetDlgCtrlID(host), IID_IFaderControl, reinterpret_cast<void**>(&fader));
    LONG v = -99999;
    if (fader)
        fader->GetValue(&v);
    return v;
}

// Keeps processing events until the time is up, even when the queue is empty for a while, so a
// message posted late in the span still runs.
void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace

TEST(VolumePage, ConversionTable)
{
    struct Case {
        float gain;
        std::int32_t position;
    };
    // Positions are tenths of a decibel: 20*log10(0.5) is about -6.02 dB, giving -60. A gain of
    // zero has no logarithm and maps to the fixed position -1000.
    for (const Case& c : {Case{0.0f, -1000}, Case{0.5f, -60}, Case{1.0f, 0}, Case{2.0f, 60}}) {
        EXPECT_EQ(CVolumePage::GainToPosition(c.gain), c.position) << c.gain;
    }
    // The way back is 10^(position/200), so -300 gives 10^-1.5, about 0.0316.
    EXPECT_NEAR(CVolumePage::PositionToGain(-300), 0.0316, 1e-4);
    EXPECT_FLOAT_EQ(CVolumePage::PositionToGain(0), 1.0f);
    EXPECT_NEAR(CVolumePage::PositionToGain(300), 31.62, 1e-2);
    EXPECT_EQ(pages::HelpTopicPath(u"P", u"Volume"), u"P::/Volume.html");
    EXPECT_EQ(pages::HelpTopicPath(u"", u"Volume"), u"::/Volume.html");
}

TEST(VolumePage, FaderInAPropertyFrameDrivesTheTransform)
{
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CVolumeTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    transform->Initialize(44100, 2);
    CComPtr<ITransformGUIConnect> gui;
    transform->QueryInterface(IID_ITransformGUIConnect, reinterpret_cast<void**>(&gui));
    IUnknown* objects[] = {transform.p};
    // The assertions inside the handler prove nothing if it is not called, so this flag is checked
    // after the frame returns.
    bool ran = false;
    // The handler captures locals by reference, so it must be gone before they leave scope; hence
    // the Reset after the frame call.
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        HWND host = FindDescendant(sheet, 275);
        ASSERT_NE(host, nullptr) << "the page hosts its fader";
        // Window 275 only hosts the control. The fader's own window is its child, and the keys
        // have to go there.
        HWND fader = GetWindow(host, GW_CHILD);
        ASSERT_NE(fader, nullptr);
        EXPECT_EQ(FaderValue(host), 0) << "gain 1.0 shows as 0 dB";
        // End: +30 dB; Home: -30 dB; Page Down from 0: -10 steps of a tenth.
        SendMessageW(fader, WM_KEYDOWN, VK_END, 0);
        // SendMessageW returns after the key is handled, so the gain can be read without pumping
        // events.
        EXPECT_NEAR(Gain(transform), 31.622776f, 1e-4);
        SendMessageW(fader, WM_KEYDOWN, VK_HOME, 0);
        EXPECT_NEAR(Gain(transform), 0.0316228f, 1e-6);
        // A preset from a worker thread: the page refreshes through its posted message.
        std::thread worker([&] {
            // The interface pointer lives inside the worker, so its reference is taken and
            // released on that thread.
            CComPtr<IStaticFilterPreset> presets;
            transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
            presets->UsePreset(1);
        });
        // Joining first means the preset is already applied while this thread has not yet
        // processed any events. The fader therefore still holds -300 from the Home key.
        worker.join();
        EXPECT_EQ(FaderValue(host), -300) << "nothing changes before the refresh runs";
        Pump(200);
        EXPECT_EQ(FaderValue(host), -60) << "-6 dB after the posted refresh";
        EXPECT_EQ(gui.p != nullptr, true);
        // The page as it looks, against the committed picture.
        QWidget* widget = afx::WidgetOf(GetParent(host));
        ASSERT_NE(widget, nullptr);
        // Both pictures are brought to the same format, so only colour differences count.
        const QImage shot = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const char* out = std::getenv("HARMOLITH_SCREENSHOT_DIR");
        // Saved before the comparison, so the picture is available even when the checks below
        // fail.
        if (out)
            shot.save(QString(out) + "/volume-page.png");
        const QImage golden = QImage(QString(TRANSFORMS_TEST_DIR) + "/../../docs/screenshots/effects/volume-page.png")
                                  .convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(golden.isNull()) << "docs/screenshots/effects/volume-page.png";
        // The loop reads both images at the same coordinates, so their sizes must match first.
        ASSERT_EQ(golden.size(), shot.size());
        long long differing = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QRgb a = shot.pixel(x, y), b = golden.pixel(x, y);
                // The three channel differences are summed. A shift of 16 in each gives 48 and is
                // tolerated; 17 in each gives 51 and counts.
                if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 48)
                    ++differing;
            }
        EXPECT_LE(differing, shot.width() * shot.height() / 50) << "more than 2% of the pixels differ";
        // This click ends the modal frame, so it comes after all checks that need the page's
        // windows.
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Volume", 1, objects, 1, &CLSID_CVolumePage, 0, 0, nullptr), S_OK);
    afx::ModalService::Reset();
    EXPECT_TRUE(ran);
    // The preset's gain survives closing with OK: -60 tenths is 10^-0.3, about 0.5012.
    EXPECT_FLOAT_EQ(Gain(transform), 0.50118720f);
}

// What the fader reads for each preset: the gain in decibels, not in tenths.
TEST(VolumePage, FaderShowsEachPresetInDecibels)
{
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CVolumeTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    ASSERT_TRUE(presets);
    IUnknown* objects[] = {transform.p};
    // Filled inside the handler and compared after the frame returns. If the host is not found,
    // the list stays empty and the comparison fails.
    std::vector<std::u16string> shown;
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        HWND host = FindDescendant(sheet, 275);
        ASSERT_NE(host, nullptr);
        for (ULONG preset : {0u, 1u, 2u, 3u, 4u}) {
            presets->UsePreset(preset);
            // The page refreshes through a posted message, so events must run before the text is
            // read, or it would still show the preceding preset.
            Pump(100);
            shown.push_back(FaderText(host));
        }
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Volume", 1, objects, 1, &CLSID_CVolumePage, 0, 0, nullptr), S_OK);
    afx::ModalService::Reset();
    EXPECT_EQ(shown, (std::vector<std::u16string>{u"0.0 dB", u"-6.0 dB", u"-3.0 dB", u"3.0 dB", u"6.0 dB"}));
}

TEST(VolumePage, PageContractEdges)
{
    // The page is created without a frame or site, so its answers in each state can be checked
    // directly.
    CComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_CVolumePage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    CComPtr<IAudioTransform> a, b;
    CoCreateInstance(CLSID_CVolumeTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                     reinterpret_cast<void**>(&a));
    CoCreateInstance(CLSID_CVolumeTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                     reinterpret_cast<void**>(&b));
    IUnknown* two[] = {a.p, b.p};
    // The page edits exactly one transform, so two valid objects are refused.
    EXPECT_EQ(page->SetObjects(2, two), E_FAIL);
    EXPECT_EQ(page->Activate(nullptr, nullptr, FALSE), E_POINTER);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    RECT rc{0, 0, 100, 100};
    EXPECT_EQ(page->Move(&rc), E_UNEXPECTED);
    // S_FALSE means there are no pending changes. Apply still answers S_OK then.
    EXPECT_EQ(page->IsPageDirty(), S_FALSE);
    EXPECT_EQ(page->Apply(), S_OK);
    PROPPAGEINFO info{};
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(info.cb, sizeof info);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Volume Settings");
    // The strings belong to the caller. CoTaskMemFree accepts null, so fields the page leaves
    // empty need no check.
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    // Connected with one object, disconnected by the closing site's SetObjects(0, NULL).
    IUnknown* one[] = {a.p};
    EXPECT_EQ(page->SetObjects(1, one), S_OK);
    CComPtr<IControlUpdate> update;
    EXPECT_EQ(page->QueryInterface(IID_IControlUpdate, reinterpret_cast<void**>(&update)), S_OK);
    EXPECT_EQ(update->UpdateControls(), E_FAIL) << "no window yet";
    // The disconnecting call answers E_POINTER, and this check pins that answer.
    EXPECT_EQ(page->SetObjects(0, nullptr), E_POINTER);
    CComPtr<IUnknown> none;
    EXPECT_EQ(page->QueryInterface(IID_IAudioTransform, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
}
