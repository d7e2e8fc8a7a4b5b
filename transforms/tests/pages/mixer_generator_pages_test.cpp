// The channel mixer and signal generator pages in a property frame while audio runs
// through their transforms: rows, selector, options, faders, the list and the
// frequency boxes change the block as the conversions say.
#include "ChannelMixerPage.h"
#include "transformstest/PageTestSupport.h"
#include "SignalGeneratorPage.h"

#include <QToolButton>

using namespace pagetest;

namespace {

// An item that does not exist counts as not visible, the same as a hidden one. IsWindowVisible
// also looks at the parents, so the sheet itself must be showing for this to return true.
bool Visible(HWND sheet, int id)
{
    HWND item = FindItem(sheet, id);
    return item && IsWindowVisible(item);
}

// The count stays -1 when the selector cannot be reached, which no expected count matches, so a
// missing control fails the test instead of passing for an empty list.
LONG SelectorCount(HWND sheet)
{
    LONG n = -1;
    if (auto selector = Control<ISelectorControl>(sheet, 292, IID_ISelectorControl))
        selector->GetItemCount(&n);
    return n;
}

// Puts a fader on a value that a single key press would not reach. If the control cannot be
// reached nothing happens, and the check that follows in the test has to notice it.
void SetFader(HWND sheet, int id, LONG value)
{
    if (auto fader = Control<IFaderControl>(sheet, id, IID_IFaderControl))
        fader->SetValue(value);
}

} // namespace

TEST(ChannelMixerPage, RowsAndSelectorFollowTheChannelCount)
{
    struct Case {
        int channels;
        std::vector<UINT> items;
        int rows;
    };
    // Every count from three to seven offers these six outputs. Only six channels also get six
    // rows; 3, 4, 5 and 7 get all eight.
    const std::vector<UINT> six{271, 272, 273, 274, 275, 276};
    const Case cases[] = {
        {1, {273}, 1}, {2, {271, 272}, 2}, {3, six, 8}, {4, six, 8},
        {5, six, 8},   {6, six, 6},        {7, six, 8}, {8, {271, 272, 273, 274, 275, 276, 277, 278}, 8}};
    for (const Case& c : cases) {
        const auto layout = CChannelMixerPage::LayoutFor(c.channels);
        EXPECT_EQ(layout.items, c.items) << c.channels;
        EXPECT_EQ(layout.rows, c.rows) << c.channels;
    }
    // In a frame: one channel is "Front center" with one row; three channels offer six
    // outputs, and "Back right" edits column 5.
    for (int channels : {1, 3}) {
        SCOPED_TRACE(channels);
        auto transform = Create(CLSID_CChannelMixerTransform);
        ASSERT_TRUE(transform);
        transform->Initialize(44100, static_cast<SHORT>(channels));
        InFrame(transform, CLSID_CChannelMixerPage, [&](HWND sheet) {
            // The return below leaves only the lambda, so the loop still goes on to the case with
            // three channels.
            if (channels == 1) {
                EXPECT_EQ(SelectorCount(sheet), 1);
                WCHAR text[64]{};
                GetWindowTextW(FindItem(sheet, 296), text, 64);
                EXPECT_EQ(std::u16string(text), u"Front center");
                EXPECT_TRUE(Visible(sheet, 293));
                EXPECT_FALSE(Visible(sheet, 261));
                EXPECT_FALSE(Visible(sheet, 279));
                return;
            }
            EXPECT_EQ(SelectorCount(sheet), 6);
            for (int id : CChannelMixerPage::kSlider)
                EXPECT_TRUE(Visible(sheet, id)) << id;
            // The selector starts at output 0, so five Right keys bring it to index 5.
            HWND selector = ControlWindow(sheet, 292);
            for (int i = 0; i < 5; ++i)
                SendMessageW(selector, WM_KEYDOWN, VK_RIGHT, 0);
            Key(sheet, 262, VK_END); // row 2 at 1000
            // No audio runs in this test, so there is no block to wait for: the key press has
            // already written the matrix when the call returns.
            const ChannelMixerBlock b = BlockOf<ChannelMixerBlock>(transform);
            EXPECT_FLOAT_EQ(b.gain[2][5], 1.0f);
            // The first index is the input row and the second the output column. Column 2 of the
            // same row must still be 0, which shows that the edit went to the selected output
            // alone.
            EXPECT_FLOAT_EQ(b.gain[2][2], 0.0f);
        });
    }
}

TEST(ChannelMixerPage, FadersAndInvertEditTheMatrixWhileItRuns)
{
    auto transform = Create(CLSID_CChannelMixerTransform);
    ASSERT_TRUE(transform);
    transform->Initialize(44100, 2);
    CComPtr<IStaticFilterPreset> presets;
    transform->QueryInterface(IID_IStaticFilterPreset, reinterpret_cast<void**>(&presets));
    // The preset is set before the frame opens, so the page has to load these gains from the block
    // by itself.
    presets->UsePreset(2); // "Enhance Stereo"
    InFrame(transform, CLSID_CChannelMixerPage, [&](HWND sheet) {
        AudioRun audio(transform);
        EXPECT_EQ(SelectorCount(sheet), 2);
        // With two channels the controls of the further rows must be hidden.
        for (int id : {262, 263, 272, 274, 276, 278})
            EXPECT_FALSE(Visible(sheet, id)) << id;
        // Output 0: 1.0 from the left, -0.3 from the right.
        EXPECT_EQ(FaderValue(sheet, 293), 1000);
        EXPECT_FALSE(OptionOn(sheet, 294));
        // A fader shows only the size of a gain in thousandths and the option beside it holds the
        // sign: -0.3 is 300 with "Invert" on.
        EXPECT_EQ(FaderValue(sheet, 261), 300);
        EXPECT_TRUE(OptionOn(sheet, 265));
        // Page Down on the left row: ten steps of a thousandth.
        Key(sheet, 293, VK_NEXT);
        audio.WaitBlocks(2);
        // Page Down takes 1000 to 990, which is a gain of 0.99.
        EXPECT_FLOAT_EQ(BlockOf<ChannelMixerBlock>(transform).gain[0][0], 0.99f);
        // The right row at 250 with "Invert" turned off, then on again.
        SetFader(sheet, 261, 250);
        Key(sheet, 265, VK_SPACE);
        audio.WaitBlocks(2);
        EXPECT_FLOAT_EQ(BlockOf<ChannelMixerBlock>(transform).gain[1][0], 0.25f);
        EXPECT_FALSE(OptionOn(sheet, 265));
        // Turning "Invert" back on changes only the sign. The size stays at 250, so 0.25 becomes
        // -0.25.
        Key(sheet, 265, VK_SPACE);
        audio.WaitBlocks(2);
        EXPECT_FLOAT_EQ(BlockOf<ChannelMixerBlock>(transform).gain[1][0], -0.25f);
        EXPECT_TRUE(OptionOn(sheet, 265));
        ExpectPageMatchesGolden(sheet, 292, "channel-mixer-page.png");
        // The selector moves to output 1: left -0.3, right 1.0.
        SendMessageW(ControlWindow(sheet, 292), WM_KEYDOWN, VK_RIGHT, 0);
        // Both rows now show column 1 of the matrix. The edits above went to column 0, so the
        // preset's own values must appear here, not 990 or 250.
        EXPECT_EQ(FaderValue(sheet, 293), 300);
        EXPECT_TRUE(OptionOn(sheet, 294));
        EXPECT_EQ(FaderValue(sheet, 261), 1000);
        EXPECT_FALSE(OptionOn(sheet, 265));
        audio.Stop();
        EXPECT_FALSE(audio.Failed());
    });
}

TEST(ChannelMixerPage, SelectorIndicesOutsideTheMatrixAreIgnored)
{
    // The page lives on the stack with no window and no transform, so the handler must cope
    // without either. An index outside the matrix returns S_OK and keeps the selection at 0, while
    // 7, the last column, is accepted.
    CComObjectStackEx<CChannelMixerPage> page;
    EXPECT_EQ(page.OnOutputChange(9), S_OK);
    EXPECT_EQ(page.OnOutputChange(-1), S_OK);
    EXPECT_EQ(page.SelectedOutput(), 0);
    EXPECT_EQ(page.OnOutputChange(7), S_OK);
    EXPECT_EQ(page.SelectedOutput(), 7);
}

TEST(SignalGeneratorPage, AmplitudeTable)
{
    // Positions are tenths of a decibel, and anything at -960 still gives a sound: -96 dB is
    // 10^(-96/20), about 0.0000158. One position lower is silence.
    EXPECT_FLOAT_EQ(CSignalGeneratorPage::PositionToAmplitude(-961), 0.0f);
    EXPECT_FLOAT_EQ(CSignalGeneratorPage::PositionToAmplitude(-960), static_cast<float>(std::pow(10.0, -4.8)));
    // -65 is -6.5 dB, so the gain is 10^(-6.5/20), about 0.473. The chorus page's conversion would
    // cut this to -6 dB.
    EXPECT_FLOAT_EQ(CSignalGeneratorPage::PositionToAmplitude(-65), static_cast<float>(std::pow(10.0, -0.325)))
        << "no tenths dropped";
    EXPECT_EQ(CSignalGeneratorPage::AmplitudeToPosition(0.0f), -960);
    // 20 * log10(0.5) is about -6.02 dB, or -60.2 tenths, which becomes position -60. An amplitude
    // of 0 has no logarithm and is given the lowest position, -960, instead.
    EXPECT_EQ(CSignalGeneratorPage::AmplitudeToPosition(0.5f), -60);
    EXPECT_EQ(CSignalGeneratorPage::AmplitudeToPosition(1.0f), 0);
}

TEST(SignalGeneratorPage, ControlsDriveTheGeneratorWhileItRuns)
{
    auto transform = Create(CLSID_CSignalGeneratorTransform);
    ASSERT_TRUE(transform);
    transform->SetSection(0, 44100);
    transform->Initialize(44100, 2);
    InFrame(transform, CLSID_CSignalGeneratorPage, [&](HWND sheet) {
        AudioRun audio(transform);
        EXPECT_EQ(FaderValue(sheet, 356), -60);
        EXPECT_TRUE(OptionOn(sheet, 345));
        HWND list = FindItem(sheet, 280);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(SendMessageW(list, CB_GETCOUNT, 0, 0), 3);
        HWND startBox = FindItem(sheet, 353), startSpin = FindItem(sheet, 352), endSpin = FindItem(sheet, 355);
        ASSERT_TRUE(startBox && startSpin && endSpin);
        EXPECT_EQ(SendMessageW(startSpin, UDM_GETPOS32, 0, 0), 1000);
        // Both start at -1 so that a message nobody answers shows up in the checks. This message
        // returns the two limits through pointers in its two parameters.
        int lo = -1, hi = -1;
        SendMessageW(startSpin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
        EXPECT_EQ(lo, 0);
        // The upper limit is half the sample rate: 44100 / 2 = 22050.
        EXPECT_EQ(hi, 22050);

        // White noise: the options follow.
        Key(sheet, 346, VK_SPACE);
        audio.WaitBlocks(2);
        EXPECT_EQ(BlockOf<SignalGeneratorBlock>(transform).type, 1);
        EXPECT_FALSE(OptionOn(sheet, 345));
        EXPECT_TRUE(OptionOn(sheet, 346));
        // Home: -96 dB.
        Key(sheet, 356, VK_HOME);
        audio.WaitBlocks(2);
        EXPECT_FLOAT_EQ(BlockOf<SignalGeneratorBlock>(transform).amplitude, static_cast<float>(std::pow(10.0, -4.8)));
        // Back to the first option, type 0, which the last checks of this test expect.
        Key(sheet, 345, VK_SPACE);

        // A typed frequency; 0 is ignored.
        SetWindowTextW(startBox, u"440");
        audio.WaitBlocks(2);
        EXPECT_FLOAT_EQ(BlockOf<SignalGeneratorBlock>(transform).start, 440.0f);
        SetWindowTextW(startBox, u"0");
        // The 0 stays in the box but does not reach the block, which keeps the last accepted
        // frequency.
        EXPECT_FLOAT_EQ(BlockOf<SignalGeneratorBlock>(transform).start, 440.0f);
        // Box and block agree again, so the picture compared below shows 440.
        SetWindowTextW(startBox, u"440");
        // The end's up arrow: one hertz more.
        QWidget* spin = afx::WidgetOf(endSpin);
        ASSERT_NE(spin, nullptr);
        const auto arrows = spin->findChildren<QToolButton*>();
        ASSERT_EQ(arrows.size(), 2);
        // The first button found is the up arrow: one click takes the end from 1000 to 1001.
        arrows[0]->click();
        audio.WaitBlocks(2);
        EXPECT_FLOAT_EQ(BlockOf<SignalGeneratorBlock>(transform).end, 1001.0f);

        // "Exponential": the block at once, the frequencies' lower limit 1 at the next
        // refresh.
        SendMessageW(list, CB_SETCURSEL, 2, 0);
        // CB_SETCURSEL does not notify the parent, so the test sends the message that a user's
        // choice would cause. The handler runs inside this call, and the block can be checked
        // without a wait.
        SendMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(280, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
        EXPECT_EQ(BlockOf<SignalGeneratorBlock>(transform).sweep, 2);
        SendMessageW(startSpin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
        EXPECT_EQ(lo, 0);
        // This option is already chosen, so the press leaves the type alone and serves to make the
        // page refresh. An exponential sweep multiplies its frequency from step to step, so
        // neither end may be 0.
        Key(sheet, 345, VK_SPACE);
        SendMessageW(startSpin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
        EXPECT_EQ(lo, 1);
        SendMessageW(endSpin, UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lo), reinterpret_cast<LPARAM>(&hi));
        EXPECT_EQ(lo, 1);
        EXPECT_EQ(hi, 22050);
        ExpectPageMatchesGolden(sheet, 356, "signal-generator-page.png");
        audio.Stop();
        EXPECT_FALSE(audio.Failed());
        // This is read after the audio has stopped. It shows that changing the sweep and
        // refreshing the limits left the type and both frequencies as they were.
        const SignalGeneratorBlock b = BlockOf<SignalGeneratorBlock>(transform);
        EXPECT_EQ(b.type, 0);
        EXPECT_FLOAT_EQ(b.start, 440.0f);
        EXPECT_FLOAT_EQ(b.end, 1001.0f);
    });
}
