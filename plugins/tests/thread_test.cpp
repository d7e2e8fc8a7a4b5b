// One plug-in under ThreadSanitizer as a host drives it, with its editor open on the test's
// own Xvfb: an audio thread prepares at changing rates and processes blocks of changing sizes
// the way JUCE's VST wrapper does (under the callback lock, silence while suspended); a host
// thread automates parameters, changes the program and saves and restores the state; the
// message thread runs the editor's timer while the test moves the editor's sliders and
// buttons (and, in Hushline, saves and loads a noise profile). The editor is opened before
// the first prepareToPlay and closed and opened again while audio runs. The plug-in's and the
// framework's code is instrumented; JUCE and the kernel library are not.
#include <gtest/gtest.h>

#include "GuiTestMain.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "gui/BasePluginEditor.h"
#include "plugin/BasePlugInProcessor.h"
#ifdef THREAD_TEST_HUSHLINE
#include "HushlineEditor.h"
#endif

// After JUCE and the framework: X11's headers define names such as Complex.
#include <X11/Xlib.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

// Default visibility: the plug-in settings hide symbols, and the sanitizer looks these up.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }

// JUCE is not instrumented: its reference counts are invisible to the sanitizer, so JUCE
// freeing a message or a timer's event that a woken thread touched in its wait looks like a
// race. Only reports through JUCE's event wait are dropped; the plug-ins' code never runs there.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() { return "race:juce::WaitableEvent::wait\n"; }

namespace {

using guitest::pause;
using guitest::ui;
namespace fs = std::filesystem;

int logXError(Display*, XErrorEvent*) { return 0; }

// What JUCE's VST wrapper does around each block.
void processLikeTheWrapper(juce::AudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    const juce::ScopedLock lock(processor.getCallbackLock());
    if (processor.isSuspended())
        buffer.clear();
    else
        processor.processBlock(buffer, midi);
}

template <typename T> void collect(juce::Component& parent, std::vector<T*>& found)
{
    for (auto* child : parent.getChildren()) {
        if (auto* c = dynamic_cast<T*>(child))
            found.push_back(c);
        collect(*child, found);
    }
}

// One round of user changes on the message thread: every parameter slider dragged to a new
// value, every toggle flipped.
void moveControls(juce::AudioProcessorEditor& editor, std::mt19937& random)
{
    std::vector<vorn::ParameterSlider*> sliders;
    std::vector<juce::ToggleButton*> toggles;
    collect(editor, sliders);
    collect(editor, toggles);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (auto* s : sliders) {
        s->startedDragging();
        s->setValue(s->getMinimum() + unit(random) * (s->getMaximum() - s->getMinimum()), juce::sendNotificationSync);
        s->stoppedDragging();
    }
    for (auto* t : toggles)
        if (unit(random) < 0.5)
            t->setToggleState(!t->getToggleState(), juce::sendNotificationSync);
}

class Editor {
public:
    explicit Editor(juce::AudioProcessor& p) : processor(p) {}
    void open()
    {
        editor = processor.createEditorIfNeeded();
        ASSERT_NE(editor, nullptr);
        editor->setTopLeftPosition(10, 10);
        editor->addToDesktop(0);
        editor->setVisible(true);
    }
    void close()
    {
        if (!editor)
            return;
        processor.editorBeingDeleted(editor);
        delete editor;
        editor = nullptr;
    }
    bool timerRunning() const
    {
        auto* timer = dynamic_cast<juce::Timer*>(editor);
        return timer && timer->isTimerRunning();
    }
    juce::AudioProcessorEditor* get() const { return editor; }

private:
    juce::AudioProcessor& processor;
    juce::AudioProcessorEditor* editor = nullptr;
};

TEST(PluginThreads, EditorTimerAndControlsRunBesideAudioAndHostCalls)
{
    XSetErrorHandler(logXError);
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<Editor> editor;
    ui([&] {
        processor.reset(createPluginFilter());
        processor->setPlayConfigDetails(2, 2, 44100, 512);
        editor = std::make_unique<Editor>(*processor);
        editor->open();
    });
    ASSERT_TRUE(editor->get());

    std::atomic<bool> audioDone{false};
    std::atomic<int> blocksDone{0};
    std::atomic<bool> outputFinite{true};
    std::thread audio([&] {
        std::mt19937 random(5);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        const int sizes[] = {512, 64, 1, 4096, 300, 0, 2048};
        for (double rate : {44100.0, 48000.0, 96000.0, 44100.0}) {
            processor->setRateAndBufferSizeDetails(rate, 512);
            processor->prepareToPlay(rate, 512);
            int done = 0;
            for (int b = 0; done < static_cast<int>(rate); ++b) {
                const int n = sizes[b % 7];
                juce::AudioBuffer<float> buffer(2, n);
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < n; ++k)
                        buffer.setSample(c, k, noise(random) + 0.3f * std::sin(0.05f * static_cast<float>(done + k)));
                processLikeTheWrapper(*processor, buffer);
                for (int c = 0; c < 2; ++c)
                    for (int k = 0; k < n; ++k)
                        if (!std::isfinite(buffer.getSample(c, k)))
                            outputFinite = false;
                done += n;
                ++blocksDone;
            }
        }
        audioDone = true;
    });

    std::thread host([&] {
        std::mt19937 random(9);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        const int count = processor->getNumParameters();
        while (!audioDone) {
            for (int i = 0; i < 20; ++i) {
                const int index = static_cast<int>(random() % static_cast<unsigned>(count));
                processor->setParameter(index, unit(random));
                processor->getParameterText(index);
                processor->getParameter(index);
            }
            juce::MemoryBlock state;
            processor->getStateInformation(state);
            processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            processor->setCurrentProgram(0);
            processor->getCurrentProgramStateInformation(state);
            pause(5);
        }
    });

    std::mt19937 random(13);
    const fs::path profile = fs::temp_directory_path() / ("thread_test_" + std::to_string(getpid()) + ".profile");
    for (int round = 0; !audioDone; ++round) {
        ui([&] {
            moveControls(*editor->get(), random);
#ifdef THREAD_TEST_HUSHLINE
            auto* hushline = dynamic_cast<vorn::HushlineAudioProcessorEditor*>(editor->get());
            ASSERT_NE(hushline, nullptr);
            // A save before the first frame would find no profile and open a message box.
            if (static_cast<vorn::HushlineAudioProcessor&>(*processor).denoiser().getNoiseProfile(false) &&
                hushline->saveNoiseProfile(juce::File(profile.string())))
                hushline->loadNoiseProfile(juce::File(profile.string()));
#endif
            // Closed and opened again while audio runs.
            if (round % 8 == 7) {
                editor->close();
                editor->open();
            }
        });
        // The timer's rounds run between these.
        pause(60);
        ui([&] { EXPECT_TRUE(editor->timerRunning()); });
    }
    audio.join();
    host.join();
    EXPECT_TRUE(outputFinite);
    EXPECT_GT(blocksDone.load(), 100);
    ui([&] {
        editor->close();
        processor.reset();
    });
    fs::remove(profile);
}

} // namespace

int main(int argc, char** argv) { return guitest::runGuiTests(argc, argv, 700); }
