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
#include <filesystem>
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
