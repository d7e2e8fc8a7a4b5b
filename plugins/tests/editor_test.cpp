// The framework's editor parts in process, inside Tonebend's editor, on the test's own Xvfb:
// the header menu's entries, the About box, the equalizer curve editor's handles, slider
// values sent to the host, and pictures of the About box and the open menu.
#include <gtest/gtest.h>

#include "GuiTestMain.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "TonebendEditor.h"

// After JUCE and the framework: X11's headers define names such as Complex.
#include <X11/Xlib.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace {

using guitest::pause;
using guitest::ui;
namespace fs = std::filesystem;

// Xlib's default handler ends the process on an error, such as a request for a window that has
// just gone; returning from this one lets the tests go on.
int logXError(Display*, XErrorEvent*) { return 0; }

// Flattens a menu into pairs of ID and text in menu order. A separator becomes -1, so its place
// can be compared like any other entry.
std::vector<std::pair<int, juce::String>> menuEntries(const juce::PopupMenu& menu)
{
    std::vector<std::pair<int, juce::String>> out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();) {
        const auto& item = it.getItem();
        out.emplace_back(item.isSeparator ? -1 : item.itemID, item.text);
    }
    return out;
}

long differingPixels(const std::string& a, const std::string& b)
{
    // The compare tool prints its count of differing pixels on stderr, hence the redirection; the
    // 12% fuzz lets small colour differences, as in smoothed text, count as equal. The paths go
    // through a shell unquoted, so they must not hold spaces.
    FILE* pipe = popen(("compare -metric AE -fuzz 12% " + a + " " + b + " null: 2>&1").c_str(), "r");
    char text[128] = {};
    if (!pipe || !fgets(text, sizeof text, pipe))
        return -1;
    pclose(pipe);
    return std::atol(text);
}

// Takes a picture of an X window and holds it against the stored one. It returns void because the
// ASSERT macros need that, so a failed ASSERT ends only this function and not the test that called
// it.
void photograph(unsigned long window, const std::string& name, int area)
{
    const std::string shot = (fs::temp_directory_path() / (std::to_string(getpid()) + name)).string();
    ASSERT_EQ(std::system(("import -window " + std::to_string(window) + " " + shot).c_str()), 0);
    const std::string golden = std::string(SCREENSHOT_DIR) + "/" + name;
    // With this variable set, the new picture replaces the stored one first, so the comparison
    // below is of the picture with itself.
    if (std::getenv("HARMOLITH_UPDATE_SCREENSHOTS"))
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(fs::exists(golden)) << golden;
    const long differing = differingPixels(shot, golden);
    // A count of -1 means the comparison gave no result, which the upper limit alone would let
    // through. That limit is 2% of the area: 2080 pixels for the About box's 400 * 260.
    EXPECT_GE(differing, 0);
    EXPECT_LT(differing, area / 50) << name;
    fs::remove(shot);
}

class EditorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        XSetErrorHandler(logXError);
        // JUCE components belong to the message thread, while gtest runs on its own; ui() returns
        // when the step is done, so the lambda may use the fixture freely.
        ui([this] {
            processor.reset(createPluginFilter());
            processor->setPlayConfigDetails(2, 2, 44100, 512);
            processor->prepareToPlay(44100, 512);
            editor.reset(static_cast<vorn::TonebendAudioProcessorEditor*>(processor->createEditor()));
            editor->setTopLeftPosition(20, 20);
            editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
            editor->setVisible(true);
        });
        pause(300);
    }
    // The editor goes first because it works on the processor, and both go on the message thread
    // where they were made.
    void TearDown() override
    {
        ui([this] {
            editor.reset();
            processor.reset();
        });
    }
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<vorn::TonebendAudioProcessorEditor> editor;
};

TEST_F(EditorTest, HeaderMenuListsCommandsHelpAndAbout)
{
    ui([this] {
        auto entries = menuEntries(editor->getHeader().buildMenu());
        const std::vector<std::pair<int, juce::String>> expected = {{1, "Don't show spectrum"},
                                                                    {2, "Show spectrum (6 dB/s)"},
                                                                    {3, "Show spectrum (12 dB/s)"},
                                                                    {4, "Show spectrum (24 dB/s)"},
                                                                    {5, "Show spectrum (48 dB/s)"},
                                                                    {6, "Show spectrum (96 dB/s)"},
                                                                    {-1, ""},
                                                                    {8194, "Help..."},
                                                                    {-1, ""},
                                                                    {8193, "About Vornwerk Tonebend..."}};
        EXPECT_EQ(entries, expected);
        // Menu IDs are commands: 1 turns the spectrum off in engine parameter 31, and 5 turns it
        // on and puts its 48 dB/s in parameter 32. Host parameter 0 stays at 0.5 throughout.
        editor->menuItemChosen(1);
        EXPECT_EQ(processor->getParameter(0), 0.5f);
        auto& engine = static_cast<vorn::BasePlugInProcessor&>(*processor).getEngine();
        EXPECT_EQ(engine.getParameter(31), 0.0f);
        editor->menuItemChosen(5);
        EXPECT_EQ(engine.getParameter(31), 1.0f);
        EXPECT_EQ(engine.getParameter(32), 48.0f);
        // A header outside any editor still builds a menu, of three entries, and its help
        // reference has an empty page name.
        vorn::PlugInEditorHeader bare;
        EXPECT_EQ(menuEntries(bare.buildMenu()).size(), 3u);
        EXPECT_TRUE(bare.helpReference().endsWith("_en.chm::/.html"));
        EXPECT_TRUE(editor->getHeader().helpReference().endsWith("/Harmolith.chm::/Tonebend.html"));
    });
}

TEST_F(EditorTest, BandHandlesFollowTheEngine)
{
    ui([this] {
        auto& curve = editor->getCurveEditor();
        EXPECT_EQ(curve.numBands(), 6);
        // A peak band of 2 octaves at 1000 Hz shows its width handles at 1000/2.2 and 2200 Hz.
        vorn::EqualizerBand peak = curve.getBand(2);
        peak.frequency = 1000;
        peak.bandwidth = 2;
        curve.setBand(2, peak);
        // A press made by hand at handle 2's own pixel position selects band 2. The width handles
        // are read after it, at 1000 / 2.2 = 454.5 Hz and 1000 * 2.2 = 2200 Hz.
        curve.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(),
                                         curve.toPixels(curve.getHandle(2).x, curve.getHandle(2).y), {}, 0, 0, 0, 0, 0,
                                         &curve, &curve, juce::Time::getCurrentTime(),
                                         curve.toPixels(curve.getHandle(2).x, curve.getHandle(2).y),
                                         juce::Time::getCurrentTime(), 1, false));
        EXPECT_EQ(editor->getSelectedBand(), 2);
        EXPECT_NEAR(curve.frequencyOfProportion(curve.getHandle(vorn::EqualizerCurveEditor::leftWidthHandle).x),
                    1000 / 2.2, 0.5);
        EXPECT_NEAR(curve.frequencyOfProportion(curve.getHandle(vorn::EqualizerCurveEditor::rightWidthHandle).x), 2200,
                    2);
    });
}

TEST_F(EditorTest, AboutBoxAndOpenMenuMatchTheirPictures)
{
    unsigned long about = 0;
    ui([this] { editor->getHeader().showAboutBox(); });
    // Looks for the box every 200 ms for up to 10 seconds. The pause is on the test thread, so the
    // message loop is free to build and show the window in the meantime.
    for (int attempt = 0; attempt < 50 && about == 0; ++attempt) {
        pause(200);
        ui([&about] {
            for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
                if (auto* w = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
                    if (w->isShowing() && w->getPeer())
                        about = reinterpret_cast<unsigned long>(w->getPeer()->getNativeHandle());
        });
    }
    // A window can be showing before its contents are painted, so the picture waits a little
    // longer.
    pause(500);
    ASSERT_NE(about, 0u);
    photograph(about, "plugin_about_box.png", 400 * 260);
    ui([] {
        // Counts down so that a window leaving the list does not shift those still to be visited.
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            if (auto* w = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
                w->exitModalState(0);
    });
    pause(300);

    // The menu opens at a fixed screen position and its choice is dropped, since only its looks
    // matter here; the call returns at once, with the menu still to come.
    auto openMenu = [this] {
        ui([this] {
            editor->getHeader().buildMenu().showMenuAsync(
                juce::PopupMenu::Options().withTargetScreenArea({400, 60, 1, 1}), [](int) {});
        });
    };
    openMenu();
    // A loaded machine may take a while to map the menu, and a menu that loses the focus before
    // it maps dismisses itself: wait for JUCE's menu window, opening it again every two seconds.
    unsigned long menu = 0;
    for (int attempt = 0; attempt < 50 && menu == 0; ++attempt) {
        if (attempt > 0 && attempt % 10 == 0)
            openMenu();
        pause(200);
        ui([&menu] {
            for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i) {
                auto* c = juce::Desktop::getInstance().getComponent(i);
                if (c && c->getName() == "menu" && c->isShowing() && c->getPeer())
                    menu = reinterpret_cast<unsigned long>(c->getPeer()->getNativeHandle());
            }
        });
    }
    pause(300);
    ASSERT_NE(menu, 0u);
    photograph(menu, "plugin_open_menu.png", 200 * 200);
    // Closes the menu before TearDown deletes the editor it was built from.
    ui([] { juce::PopupMenu::dismissAllActiveMenus(); });
    pause(200);
}

} // namespace

int main(int argc, char** argv) { return guitest::runGuiTests(argc, argv, 500); }
