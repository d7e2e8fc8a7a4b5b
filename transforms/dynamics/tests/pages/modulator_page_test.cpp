// The modulator's page in a property frame over its transform while a worker streams
// noise through it: the controls show the preset, the phaser button turns the depth
// fader into octaves and hides feedback and delay, a fader at its bottom switches a
// level off, and the page looks like its committed picture.
#include "EffectJudges.h"
#include "ModulatorPage.h"
#include "PageTestSupport.h"

#include "afx/modal.h"
#include "afx/olectl.h"
#include "com/runtime.h"

#include <atomic>
#include <cmath>
#include <thread>

TEST(ModulatorPage, LevelScale)
{
    EXPECT_EQ(CSModulatorPage::LevelToPosition(0.0f), -401);
    EXPECT_EQ(CSModulatorPage::PositionToLevel(-401), 0.0f);
    EXPECT_FLOAT_EQ(CSModulatorPage::PositionToLevel(-400), 0.01f);
    EXPECT_FLOAT_EQ(CSModulatorPage::PositionToLevel(-60), static_cast<float>(std::pow(10.0, -0.3)));
    EXPECT_EQ(CSModulatorPage::LevelToPosition(0.5f), -60);
}

namespace {

void Click(HWND sheet, int id)
{
    HWND button = page_test::ControlWindow(sheet, id);
    ASSERT_NE(button, nullptr) << id;
    SendMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    SendMessageW(button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
}

bool Checked(HWND sheet, int id)
{
    VARIANT_BOOL on = VARIANT_FALSE;
    if (auto b = page_test::Hosted<IButtonState>(sheet, id, IID_IButtonState))
        b->GetState(&on);
    return on == VARIANT_TRUE;
}

} // namespace

TEST(ModulatorPage, InAPropertyFrameWhileAudioRuns)
{
    judge::TempDir dir;
    const std::vector<float> noise = judge::SoxSignal(dir, "noise", 1.0);
    CComPtr<IAudioTransform> transform;
    ASSERT_EQ(CoCreateInstance(CLSID_CSModulatorTransform, nullptr, CLSCTX_INPROC_SERVER, IID_IAudioTransform,
                               reinterpret_cast<void**>(&transform)),
              S_OK);
    ASSERT_EQ(transform->Initialize(44100, 2), S_OK);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    ASSERT_EQ(presets->UsePreset(3), S_OK); // "Echo chorus"
    std::atomic<bool> stop{false};
    std::thread worker([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        while (!stop)
            judge::Process(transform, noise, 2);
        CoUninitialize();
    });
    IUnknown* objects[] = {transform.p};
    bool ran = false;
    afx::ModalService::SetDialogHandler([&](HWND sheet) {
        ran = true;
        page_test::Pump(100);
        for (auto [id, value] :
             {std::pair<int, LONG>{205, -60}, {206, -60}, {254, 145}, {255, 120}, {257, 300}, {242, 1000}})
            EXPECT_EQ(page_test::ValueOf(sheet, id), value) << id;
        EXPECT_TRUE(Checked(sheet, 300));
        EXPECT_TRUE(Checked(sheet, 305));
        EXPECT_FALSE(Checked(sheet, 304));
        page_test::ExpectLooksLikeGolden(sheet, 254, "modulator-page");

        // Phaser: the depth fader counts octaves up to 1.00; feedback and delay go.
        Click(sheet, 302);
        EXPECT_EQ(judge::GetBlock<SModulatorSettings>(transform).mode, 2);
        EXPECT_TRUE(Checked(sheet, 302));
        EXPECT_FALSE(Checked(sheet, 300));
        auto depth = page_test::Hosted<IFaderControl>(sheet, 254, IID_IFaderControl);
        ASSERT_NE(depth, nullptr);
        LONG maximum = 0;
        depth->GetMaximum(&maximum);
        EXPECT_EQ(maximum, 100);
        EXPECT_EQ(page_test::ValueOf(sheet, 254), 100) << "1.45 ms shows as one octave";
        for (int id : {257, 242, 288, 289})
            EXPECT_FALSE(IsWindowVisible(page_test::FindControl(sheet, id))) << id;
        // The sine shape.
        Click(sheet, 304);
        EXPECT_EQ(judge::GetBlock<SModulatorSettings>(transform).source, 0);
        EXPECT_TRUE(Checked(sheet, 304));
        EXPECT_FALSE(Checked(sheet, 305));
        // The dry fader at its bottom switches the dry signal off.
        SendMessageW(page_test::ControlWindow(sheet, 205), WM_KEYDOWN, VK_HOME, 0);
        EXPECT_EQ(judge::GetBlock<SModulatorSettings>(transform).dryLevel, 0.0f);
        CComPtr<IPlugInParams> params;
        transform->QueryInterface(IID_IPlugInParams, reinterpret_cast<void**>(&params));
        CComBSTR text;
        params->GetParamDisplay(4, &text);
        EXPECT_EQ(std::u16string(text.m_str ? text.m_str : u""), u"-oo");
        // Back to the flanger: feedback and delay return.
        Click(sheet, 301);
        for (int id : {257, 242, 288, 289})
            EXPECT_TRUE(IsWindowVisible(page_test::FindControl(sheet, id))) << id;
        depth->GetMaximum(&maximum);
        EXPECT_EQ(maximum, 500);
        SendDlgItemMessageW(sheet, IDOK, BM_CLICK, 0, 0);
    });
    EXPECT_EQ(OleCreatePropertyFrame(nullptr, 0, 0, u"Modulator", 1, objects, 1, &CLSID_CSModulatorPage, 0, 0, nullptr),
              S_OK);
    afx::ModalService::Reset();
    stop = true;
    worker.join();
    EXPECT_TRUE(ran);
}
