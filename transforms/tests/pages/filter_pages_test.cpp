// The phono, chorus and flanger pages in a property frame while audio runs through
// their transforms: options and faders change the block as the conversions say.
#include "ChorusPage.h"
#include "FlangerPage.h"
#include "transformstest/PageTestSupport.h"
#include "PhonoPage.h"

using namespace pagetest;

// Each Space press goes from the option through the page to the transform, and the block is read
// back only after the running audio has handled two more blocks. The last part tests the other
// way, from a changed block to the page.
TEST(PhonoPage, OptionsChooseTheDirectionWhileItRuns)
{
    auto transform = Create(CLSID_CPhonoTransform);
    ASSERT_TRUE(transform);
    transform->Initialize(44100, 2);
    InFrame(transform, CLSID_CPhonoPage, [&](HWND sheet) {
        AudioRun audio(transform);
        EXPECT_TRUE(OptionOn(sheet, 295)) << "de-emphasis by default";
        EXPECT_FALSE(OptionOn(sheet, 294));
        Key(sheet, 294, VK_SPACE);
        audio.WaitBlocks(2);
        // This is a copy taken while emphasis is on. It is written back further down with a new
        // direction byte, so f1 and f3 keep the values read here.
        PhonoBlock b = BlockOf<PhonoBlock>(transform);
        EXPECT_EQ(b.direction, 1);
        EXPECT_FLOAT_EQ(b.f1, 50.05f);
        EXPECT_FLOAT_EQ(b.f3, 2122.0f);
        EXPECT_TRUE(OptionOn(sheet, 294));
        EXPECT_FALSE(OptionOn(sheet, 295));
        ExpectPageMatchesGolden(sheet, 294, "phono-page.png");
        Key(sheet, 295, VK_SPACE);
        audio.WaitBlocks(2);
        EXPECT_EQ(BlockOf<PhonoBlock>(transform).direction, 0);
        audio.Stop();
        EXPECT_FALSE(audio.Failed());
        // A direction byte of 2 is the emphasis, and the page says so once a worker's
        // Initialize asks it to refresh.
        b.direction = 2;
        transform->SetParameters(reinterpret_cast<BYTE*>(&b));
        // The join blocks the thread that runs the page, so Initialize has to return without
        // waiting for the page to answer. The refresh stays queued until Pump lets messages
        // through.
        std::thread([&] { transform->Initialize(48000, 2); }).join();
        EXPECT_FALSE(OptionOn(sheet, 294)) << "nothing changes before the refresh runs";
        Pump(200);
        EXPECT_TRUE(OptionOn(sheet, 294));
        EXPECT_FALSE(OptionOn(sheet, 295));
    });
}

// A refresh may be asked for before Activate has made any window. The page then has no controls to
// set and must still report success.
TEST(PhonoPage, RefreshWithoutAWindowSucceeds)
{
    CComPtr<IPropertyPage> page;
    ASSERT_EQ(CoCreateInstance(CLSID_CPhonoPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                               reinterpret_cast<void**>(&page)),
              S_OK);
    CComPtr<IControlUpdate> update;
    ASSERT_EQ(page->QueryInterface(IID_IControlUpdate, reinterpret_cast<void**>(&update)), S_OK);
    EXPECT_EQ(update->UpdateControls(), S_OK);
}

TEST(ChorusPage, FadersDriveTheVoicesWhileTheyRun)
{
    auto transform = Create(CLSID_CChorusTransform);
    ASSERT_TRUE(transform);
    transform->Initialize(44100, 2);
    InFrame(transform, CLSID_CChorusPage, [&](HWND sheet) {
        AudioRun audio(transform);
        // The defaults in the page's units.
        EXPECT_EQ(FaderValue(sheet, 254), 100);
        EXPECT_EQ(FaderValue(sheet, 255), 100);
        EXPECT_EQ(FaderValue(sheet, 257), 300);
        EXPECT_EQ(FaderValue(sheet, 205), -60);
        // The level faders count tenths of a decibel: -60 is -6 dB, a gain of about 0.501.
        EXPECT_EQ(FaderValue(sheet, 256), -60);
        ExpectPageMatchesGolden(sheet, 254, "chorus-page.png");
        Key(sheet, 254, VK_END);
        // The five keys go to five different faders before a single wait, so the one snapshot
        // below also shows that no edit puts back a field written by an earlier one.
        Key(sheet, 255, VK_HOME);
        Key(sheet, 257, VK_END);
        Key(sheet, 205, VK_HOME);
        Key(sheet, 256, VK_PRIOR);
        audio.WaitBlocks(2);
        const ChorusBlock b = BlockOf<ChorusBlock>(transform);
        EXPECT_FLOAT_EQ(b.depthMs, 5.0f);
        EXPECT_FLOAT_EQ(b.frequency, 0.1f);
        EXPECT_FLOAT_EQ(b.feedback, 0.5f);
        // Home is position -401. Dropping the tenths gives -40 dB, and 10^(-40/20) is 0.01.
        EXPECT_FLOAT_EQ(b.dry, 0.01f) << "-401: the tenths are dropped";
        // Page Up moves ten positions, from -60 to -50. That is -5 dB, so the gain is 10^(-5/20),
        // about 0.562.
        EXPECT_FLOAT_EQ(b.level, static_cast<float>(std::pow(10.0, -0.25)));
        audio.Stop();
        EXPECT_FALSE(audio.Failed());
    });
}

TEST(FlangerPage, FadersAndStereoOptionDriveTheVoicesWhileTheyRun)
{
    auto transform = Create(CLSID_CFlangerTransform);
    ASSERT_TRUE(transform);
    transform->Initialize(44100, 2);
    InFrame(transform, CLSID_CFlangerPage, [&](HWND sheet) {
        AudioRun audio(transform);
        EXPECT_EQ(FaderValue(sheet, 254), 150);
        EXPECT_EQ(FaderValue(sheet, 257), 0);
        EXPECT_EQ(FaderValue(sheet, 259), -60);
        EXPECT_TRUE(OptionOn(sheet, 258));
        ExpectPageMatchesGolden(sheet, 254, "flanger-page.png");
        Key(sheet, 258, VK_SPACE);
        audio.WaitBlocks(2);
        EXPECT_EQ(BlockOf<FlangerBlock>(transform).stereo, 0);
        EXPECT_FALSE(OptionOn(sheet, 258)) << "the page sets the option to match";
        // Stereo goes back on here so that the preset below, which turns it off, makes a visible
        // change.
        Key(sheet, 258, VK_SPACE);
        Key(sheet, 259, VK_HOME);
        // One step is a hundredth of a millisecond: 150 becomes 151, and the block gets 1.51.
        Key(sheet, 254, VK_RIGHT);
        Key(sheet, 255, VK_END);
        audio.WaitBlocks(2);
        const FlangerBlock b = BlockOf<FlangerBlock>(transform);
        EXPECT_EQ(b.stereo, 1);
        EXPECT_TRUE(OptionOn(sheet, 258));
        EXPECT_FLOAT_EQ(b.level, 0.01f);
        EXPECT_FLOAT_EQ(b.depthMs, 1.51f);
        EXPECT_FLOAT_EQ(b.frequency, 10.0f);
        // A preset from a worker thread shows after the posted refresh.
        std::thread([&] {
            CComPtr<IStaticFilterPreset> presets;
            transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
            presets->UsePreset(3);
        }).join();
        Pump(200);
        EXPECT_EQ(FaderValue(sheet, 254), 400);
        EXPECT_EQ(FaderValue(sheet, 255), 55);
        // A gain of 0 has no finite decibel value, so the page shows it as -401.
        EXPECT_EQ(FaderValue(sheet, 205), -401) << "dry level 0";
        EXPECT_EQ(FaderValue(sheet, 259), 0);
        EXPECT_FALSE(OptionOn(sheet, 258));
        audio.Stop();
        EXPECT_FALSE(audio.Failed());
    });
}
