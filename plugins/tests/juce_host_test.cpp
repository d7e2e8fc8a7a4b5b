// The plug-ins in JUCE's own VST host (VSTPluginFormat), on an Xvfb display of the test's
// own: processing against our host, .fxp and .fxb files both ways, a program file built
// byte by byte from the published layout, parameter listeners, and the editors, the About box
// and an open menu photographed with ImageMagick's import and compared with the golden
// pictures in docs/screenshots.
#include <gtest/gtest.h>

#include "GuiTestMain.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <juce_audio_processors/juce_audio_processors.h>

#include <X11/Xlib.h>

#include "vst2/Host.h"

namespace {

using guitest::pause;
using guitest::ui;
namespace fs = std::filesystem;

struct PluginCase {
    const char* file;
    const char* name;
    int parameters;
};
const PluginCase cases[] = {{"Hushline.so", "Vornwerk Hushline", 20},
                            {"Tonebend.so", "Vornwerk Tonebend", 31},
                            {"Snapfree.so", "Vornwerk Snapfree", 7}};

std::string pluginPath(const PluginCase& c) { return std::string(PLUGIN_DIR) + "/" + c.file; }

std::unique_ptr<juce::AudioPluginInstance> loadInJuce(const PluginCase& c)
{
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, pluginPath(c));
    EXPECT_EQ(types.size(), 1);
    if (types.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*types[0], 44100, 512, error);
    EXPECT_TRUE(instance) << error;
    return instance;
}

void pump(int ms) { guitest::pause(ms); }

class Listener : public juce::AudioProcessorListener {
public:
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        changes.emplace_back(index, value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override { ++changed; }
    std::vector<std::pair<int, float>> changes;
    int changed = 0;
};

void processesLikeOurHost()
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto instance = loadInJuce(c);
        ASSERT_TRUE(instance);
        EXPECT_EQ(instance->getName(), c.name);
        EXPECT_EQ(instance->getParameters().size(), c.parameters);
        EXPECT_EQ(instance->getTotalNumInputChannels(), 8);
        Listener listener;
        instance->addListener(&listener);
        instance->getParameters()[1]->setValueNotifyingHost(0.25f);
        EXPECT_FALSE(listener.changes.empty());
        instance->removeListener(&listener);

        const int frames = 20000, block = 512;
        instance->setPlayConfigDetails(8, 8, 44100, block);
        instance->prepareToPlay(44100, block);
        std::string error;
        auto ours = vst2::Plugin::load(pluginPath(c), error);
        ASSERT_TRUE(ours) << error;
        ours->setParameter(1, 0.25f);
        ours->setup(44100, block);
        ours->resume();
        juce::AudioBuffer<float> buffer(8, block);
        juce::MidiBuffer midi;
        std::vector<std::vector<float>> in(8, std::vector<float>(block)), out(8, std::vector<float>(block));
        for (int pos = 0; pos < frames; pos += block) {
            buffer.clear();
            for (int k = 0; k < block; ++k) {
                const float x =
                    0.4f * std::sin(0.013f * static_cast<float>(pos + k)) + ((pos + k) % 5000 == 77 ? 0.5f : 0.0f);
                buffer.setSample(0, k, x);
                buffer.setSample(1, k, -x);
                in[0][static_cast<size_t>(k)] = x;
                in[1][static_cast<size_t>(k)] = -x;
            }
            instance->processBlock(buffer, midi);
            std::array<float*, 8> ins{}, outs{};
            for (int ch = 0; ch < 8; ++ch)
                ins[static_cast<size_t>(ch)] = in[static_cast<size_t>(ch)].data(),
                outs[static_cast<size_t>(ch)] = out[static_cast<size_t>(ch)].data();
            ours->process(ins.data(), outs.data(), block);
            for (int k = 0; k < block; ++k)
                ASSERT_EQ(buffer.getSample(1, k), out[1][static_cast<size_t>(k)]) << pos + k;
        }
        instance->releaseResources();
    }
}

TEST(JuceHost, ProcessesLikeOurHostAndReportsParameters)
{
    ui([] { processesLikeOurHost(); });
}

// A program file in the published layout, written here byte by byte: big-endian fields.
juce::MemoryBlock programFile(int32_t fxId, const std::vector<uint8_t>& chunk)
{
    juce::MemoryOutputStream out;
    auto be = [&out](uint32_t v) { out.writeIntBigEndian(static_cast<int>(v)); };
    be(0x43636E4B); // 'CcnK'
    be(static_cast<uint32_t>(chunk.size() + 52));
    be(0x46504368); // 'FPCh'
    be(1);
    be(static_cast<uint32_t>(fxId));
    be(105);
    be(1); // numPrograms
    char name[28] = "Built by hand";
    out.write(name, 28);
    be(static_cast<uint32_t>(chunk.size()));
    out.write(chunk.data(), chunk.size());
    return out.getMemoryBlock();
}

void programAndBankFilesLoadBack()
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto source = loadInJuce(c);
        ASSERT_TRUE(source);
        auto& params = source->getParameters();
        for (int i = 0; i < params.size(); ++i)
            params[i]->setValue(0.2f + 0.6f * static_cast<float>(i % 4) / 3.0f);
        for (bool bank : {false, true}) {
            juce::MemoryBlock file;
            ASSERT_TRUE(juce::VSTPluginFormat::saveToFXBFile(source.get(), file, bank));
            auto target = loadInJuce(c);
            ASSERT_TRUE(juce::VSTPluginFormat::loadFromFXBFile(target.get(), file.getData(), file.getSize()));
            for (int i = 0; i < params.size(); ++i)
                EXPECT_NEAR(target->getParameters()[i]->getValue(), params[i]->getValue(), 1e-6) << i;
        }
        // The state chunk inside a hand-made 'FPCh' program loads as well; a program of another
        // plug-in (its fxID and its chunk) changes nothing.
        std::string error;
        auto ours = vst2::Plugin::load(pluginPath(c), error);
        for (int i = 0; i < params.size(); ++i)
            ours->setParameter(i, 0.75f);
        auto chunk = ours->chunk(true);
        auto target = loadInJuce(c);
        auto handMade = programFile(ours->uniqueId(), chunk);
        ASSERT_TRUE(juce::VSTPluginFormat::loadFromFXBFile(target.get(), handMade.getData(), handMade.getSize()));
        for (int i = 0; i < params.size(); ++i)
            EXPECT_NEAR(target->getParameters()[i]->getValue(), ours->getParameter(i), 1e-6) << i;
        const auto& stranger = &c == &cases[0] ? cases[2] : cases[0];
        auto strangerPlugin = vst2::Plugin::load(pluginPath(stranger), error);
        auto other = programFile(strangerPlugin->uniqueId(), strangerPlugin->chunk(true));
        std::vector<float> before;
        for (int i = 0; i < params.size(); ++i)
            before.push_back(target->getParameters()[i]->getValue());
        juce::VSTPluginFormat::loadFromFXBFile(target.get(), other.getData(), other.getSize());
        for (int i = 0; i < params.size(); ++i)
            EXPECT_EQ(target->getParameters()[i]->getValue(), before[static_cast<size_t>(i)]) << i;
    }
}

TEST(JuceHost, ProgramAndBankFilesLoadBack)
{
    ui([] { programAndBankFilesLoadBack(); });
}

// Runs `frames` of a two-channel test signal (sines, noise, clicks; noise alone when
// `noiseOnly`) through a prepared JUCE instance in blocks of 512; returns channel 0 and 1.
std::vector<float> renderInJuce(juce::AudioPluginInstance& instance, int frames, unsigned seed, bool noiseOnly = false)
{
    const int block = 512;
    instance.setPlayConfigDetails(8, 8, 44100, block);
    instance.prepareToPlay(44100, block);
    juce::AudioBuffer<float> buffer(8, block);
    juce::MidiBuffer midi;
    juce::Random random(static_cast<juce::int64>(seed));
    std::vector<float> out;
    for (int pos = 0; pos < frames; pos += block) {
        buffer.clear();
        for (int k = 0; k < block; ++k) {
            const float t = static_cast<float>(pos + k);
            const float tone = noiseOnly ? 0.0f : 0.3f * std::sin(0.031f * t);
            buffer.setSample(0, k, tone + 0.04f * (random.nextFloat() - 0.5f) + ((pos + k) % 3001 == 640 ? 0.6f : 0.0f));
            buffer.setSample(1, k, -tone + 0.04f * (random.nextFloat() - 0.5f));
        }
        instance.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.insert(out.end(), buffer.getReadPointer(ch), buffer.getReadPointer(ch) + block);
    }
    instance.releaseResources();
    return out;
}

juce::MemoryBlock stateOf(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    return state;
}

// The state JUCE's host keeps (getStateInformation), a .fxp and a .fxb, each taken from an
// instance that has processed audio and changed settings (Hushline after learning a profile
// and freezing it), bring a fresh instance to the same chunk and the same output bits.
void restoredStateRendersTheSame()
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto source = loadInJuce(c);
        ASSERT_TRUE(source);
        auto& params = source->getParameters();
        const bool hushline = std::string(c.file) == "Hushline.so";
        if (hushline) {
            params[4]->setValue(1.0f); // learn
            renderInJuce(*source, 20000, 1, true);
            params[4]->setValue(0.5f); // freeze
        }
        renderInJuce(*source, 10000, 2);
        params[0]->setValue(0.7f);
        params[2]->setValue(0.95f); // Tonebend: band 1 at 20.9 kHz
        params[3]->setValue(0.8f);
        renderInJuce(*source, 10000, 3);
        const juce::MemoryBlock state = stateOf(*source);
        if (hushline) {
            // JUCE keeps the state as a bank file ('FBCh', the chunk from byte 160); in the chunk
            // the frozen profile follows the entries: C and B, then C x B values.
            const size_t profile = 160 + 16 + 8 * 20;
            ASSERT_GT(state.getSize(), profile + 8);
            int32_t shape[2];
            std::memcpy(shape, static_cast<const char*>(state.getData()) + profile, sizeof shape);
            EXPECT_EQ(shape[1], 1025);
            EXPECT_EQ(state.getSize(), profile + 8 + 4 * static_cast<size_t>(shape[0]) * static_cast<size_t>(shape[1]));
        }
        const std::vector<float> expected = renderInJuce(*source, 20000, 4);

        for (const char* form : {"state", "fxp", "fxb"}) {
            SCOPED_TRACE(form);
            auto target = loadInJuce(c);
            ASSERT_TRUE(target);
            if (std::string(form) == "state") {
                target->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
            } else {
                juce::MemoryBlock file;
                ASSERT_TRUE(juce::VSTPluginFormat::saveToFXBFile(source.get(), file, std::string(form) == "fxb"));
                ASSERT_TRUE(juce::VSTPluginFormat::loadFromFXBFile(target.get(), file.getData(), file.getSize()));
            }
            EXPECT_EQ(stateOf(*target), state);
            const std::vector<float> got = renderInJuce(*target, 20000, 4);
            ASSERT_EQ(got.size(), expected.size());
            EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
        }
    }
}

TEST(JuceHost, RestoredStateSavesAndRendersLikeItsSource)
{
    ui([] { restoredStateRendersTheSame(); });
}

// A bare Xvfb has no window manager, so requests about WM_STATE fail with BadAtom; libX11's
// default handler would end the process. Log instead. Set again before each editor, since a
// JUCE copy that shuts down puts back whatever handler it found.
int logXError(Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error (ignored): %s, request %d\n", text, event->request_code);
    return 0;
}

std::string screenshotDir() { return std::string(SCREENSHOT_DIR); }

// import -window on our own Xvfb; false when ImageMagick fails.
bool capture(unsigned long window, const std::string& path)
{
    const std::string command = "import -window " + std::to_string(window) + " " + path + " 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

// Pixels differing beyond a small fuzz (fonts and antialiasing) must stay few.
long differingPixels(const std::string& a, const std::string& b)
{
    const std::string command = "compare -metric AE -fuzz 12% " + a + " " + b + " null: 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    char text[128] = {};
    if (!pipe || !fgets(text, sizeof text, pipe))
        return -1;
    pclose(pipe);
    return std::atol(text);
}

void checkAgainstGolden(const std::string& name, const std::string& shot, int width, int height)
{
    const std::string golden = screenshotDir() + "/" + name;
    if (std::getenv("HARMOLITH_UPDATE_SCREENSHOTS")) {
        fs::copy_file(shot, golden, fs::copy_options::overwrite_existing);
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " (set HARMOLITH_UPDATE_SCREENSHOTS=1 to make it)";
    const long differing = differingPixels(shot, golden);
    EXPECT_GE(differing, 0) << name;
    EXPECT_LT(differing, width * height / 50) << name << ": " << differing << " pixels differ";
}

// A drag of Snapfree's click-sensitivity slider in its editor, opened by our host in a window
// of its own and driven by xdotool: the host sees begin-edit, automate calls carrying the
// slider's normalised value, and end-edit, all for host parameter 1, and the last value sent
// is the parameter's value. Our host's idle calls pump the plug-in's events.
void sliderDragReachesOurHost()
{
    std::string error;
    auto plugin = vst2::Plugin::load(pluginPath(cases[2]), error);
    ASSERT_TRUE(plugin) << error;
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 600, 440, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    plugin->setup(44100, 512);
    plugin->resume();
    plugin->openEditor(reinterpret_cast<void*>(parent));
    const float before = plugin->getParameter(1);
    auto idleFor = [&](int ms, const std::function<bool()>& done) {
        for (int waited = 0; waited < ms && !(done && done()); waited += 20) {
            plugin->idleEditor();
            pause(20);
        }
    };
    // The editor is a child window of ours; wait until it is on the screen.
    auto editorShown = [&] {
        Window root = 0, up = 0, *children = nullptr;
        unsigned count = 0;
        bool shown = false;
        if (XQueryTree(display, parent, &root, &up, &children, &count)) {
            for (unsigned i = 0; i < count && !shown; ++i) {
                XWindowAttributes attributes{};
                shown = XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable;
            }
            if (children)
                XFree(children);
        }
        return shown;
    };
    idleFor(30000, editorShown);
    ASSERT_TRUE(editorShown());
    idleFor(300, nullptr);
    auto ended = [&] {
        for (const auto& call : plugin->hostCalls())
            if (call.opcode == Vst2::audioMasterEndEdit)
                return true;
        return false;
    };
    // The slider spans x 40..264 at y 150..174; from its middle to three quarters. A loaded
    // machine may take the first events before the editor handles them: drag again then.
    for (int attempt = 0; attempt < 3 && !ended(); ++attempt) {
        plugin->clearHostCalls();
        std::thread drag([] {
            std::system("xdotool mousemove 152 162 sleep 0.4 mousedown 1 sleep 0.3 mousemove 180 162 sleep 0.3 "
                        "mousemove 208 162 sleep 0.3 mouseup 1");
        });
        idleFor(20000, ended);
        drag.join();
    }
    idleFor(200, nullptr);
    std::vector<vst2::HostCall> edits;
    for (const auto& call : plugin->hostCalls())
        if (call.opcode == Vst2::audioMasterBeginEdit || call.opcode == Vst2::audioMasterEndEdit ||
            call.opcode == Vst2::audioMasterAutomate)
            edits.push_back(call);
    ASSERT_GE(edits.size(), 3u);
    EXPECT_EQ(edits.front().opcode, Vst2::audioMasterBeginEdit);
    EXPECT_EQ(edits.back().opcode, Vst2::audioMasterEndEdit);
    for (const auto& call : edits)
        EXPECT_EQ(call.index, 1) << vst2::hostOpcodeName(call.opcode);
    const auto& last = edits[edits.size() - 2];
    ASSERT_EQ(last.opcode, Vst2::audioMasterAutomate);
    EXPECT_GT(last.opt, before);
    EXPECT_EQ(last.opt, plugin->getParameter(1));
    // The slider's steps are 0.1 % of a 0..100 % range: the value sent is its position over 100.
    const float percent = last.opt * 100.0f;
    EXPECT_NEAR(percent, std::round(percent * 10.0f) / 10.0f, 1e-3);
    plugin->closeEditor();
    plugin->suspend();
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
}

TEST(JuceHostEditors, ASliderDragReachesOurHostAsOneEditGesture)
{
    XSetErrorHandler(logXError);
    ui([] { sliderDragReachesOurHost(); });
}

TEST(JuceHostEditors, EditorsAboutBoxAndMenuMatchTheirPictures)
{
    const struct {
        const PluginCase& c;
        int width, height;
    } editors[] = {{cases[0], 680, 440}, {cases[1], 664, 472}, {cases[2], 600, 440}};
    const fs::path work = fs::temp_directory_path() / ("juce_host_shots_" + std::to_string(getpid()));
    fs::create_directories(work);
    for (const auto& e : editors) {
        SCOPED_TRACE(e.c.file);
        std::unique_ptr<juce::AudioPluginInstance> instance;
        juce::AudioProcessorEditor* editor = nullptr;
        unsigned long window = 0;
        XSetErrorHandler(logXError);
        ui([&] {
            instance = loadInJuce(e.c);
            if (!instance)
                return;
            instance->prepareToPlay(44100, 512);
            editor = instance->createEditorIfNeeded();
            if (!editor)
                return;
            editor->setTopLeftPosition(0, 0);
            editor->addToDesktop(0);
            editor->setVisible(true);
        });
        ASSERT_TRUE(instance);
        ASSERT_NE(editor, nullptr);
        pump(1500);
        XSetErrorHandler(logXError);
        ui([&] {
            EXPECT_EQ(editor->getWidth(), e.width);
            EXPECT_EQ(editor->getHeight(), e.height);
            if (auto* peer = editor->getPeer())
                window = reinterpret_cast<unsigned long>(peer->getNativeHandle());
        });
        ASSERT_NE(window, 0u);
        const std::string stem = juce::File(e.c.file).getFileNameWithoutExtension().toLowerCase().toStdString();
        const std::string shot = (work / (stem + ".png")).string();
        ASSERT_TRUE(capture(window, shot));
        checkAgainstGolden(stem + ".png", shot, e.width, e.height);
        ui([&] {
            editor->setVisible(false);
            instance->editorBeingDeleted(editor);
            delete editor;
            instance.reset();
        });
        pump(200);
    }
    fs::remove_all(work);
}

} // namespace

int main(int argc, char** argv) { return guitest::runGuiTests(argc, argv, 90); }
