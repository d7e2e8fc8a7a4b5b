// One plug-in's editor over its instance's life, through our VST host on an Xvfb of its own,
// for valgrind to judge: nothing read or written out of bounds, nothing lost.
//
//   editor_lifetime PLUGIN.so SCENARIO
//     before  the editor opens before the first prepare (effMainsChanged) and stays open
//             through audio
//     during  an audio thread processes while the editor is closed and opened again, and
//             goes on after the last close
//     close   the instance is closed with its editor still open
//
// Exit status 0 when each step went as a host expects (the editor shown, audio finite).
#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "XvfbDisplay.h"
#include "vst2/Host.h"

namespace {

int logXError(Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error (ignored): %s, request %d\n", text, event->request_code);
    return 0;
}

bool fail(const char* what)
{
    std::fprintf(stderr, "editor_lifetime: %s\n", what);
    return false;
}

// Stereo in and out, as a stereo host asks: the plug-in runs two channels, not eight.
void askForStereo(vst2::Plugin& plugin)
{
    Vst2::VstSpeakerArrangement in{}, out{};
    for (auto* arrangement : {&in, &out}) {
        arrangement->type = Vst2::kSpeakerArrStereo;
        arrangement->numChannels = 2;
        arrangement->speakers[0].type = Vst2::kSpeakerL;
        arrangement->speakers[1].type = Vst2::kSpeakerR;
    }
    plugin.dispatch(Vst2::effSetSpeakerArrangement, 0, reinterpret_cast<intptr_t>(&in), &out);
}

// Blocks of a tone in noise through the plug-in, on whichever thread calls it.
class Audio {
public:
    explicit Audio(vst2::Plugin& p) : plugin(p), in(8, std::vector<float>(block)), out(8, std::vector<float>(block))
    {
        for (size_t c = 0; c < 8; ++c)
            ins[c] = in[c].data(), outs[c] = out[c].data();
    }
    void processOne()
    {
        for (size_t c = 0; c < 2; ++c)
            for (int k = 0; k < block; ++k) {
                seed = seed * 1664525u + 1013904223u;
                in[c][static_cast<size_t>(k)] = 0.3f * std::sin(0.03f * static_cast<float>(position + k)) +
                                                0.05f * (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f);
            }
        plugin.process(ins.data(), outs.data(), block);
        for (size_t c = 0; c < 2; ++c)
            for (float v : out[c])
                if (!std::isfinite(v))
                    finite = false;
        position += block;
        ++blocks;
    }
    void start()
    {
        thread = std::thread([this] {
            while (!stopping)
                processOne();
        });
    }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }
    // Waits until the thread has processed `more` blocks beyond now.
    bool advance(int more)
    {
        const long target = blocks + more;
        for (int waited = 0; blocks < target && waited < 120000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return blocks >= target;
    }
    std::atomic<long> blocks{0};
    std::atomic<bool> finite{true};

private:
    static constexpr int block = 512;
    vst2::Plugin& plugin;
    std::vector<std::vector<float>> in, out;
    std::array<float*, 8> ins{}, outs{};
    uint32_t seed = 1;
    long position = 0;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

class Session {
public:
    Session(Display* d, Window w) : display(d), parent(w) {}

    // The editor is a child window of ours; idles it until it is on the screen.
    bool openEditor(vst2::Plugin& plugin)
    {
        if (!plugin.openEditor(reinterpret_cast<void*>(parent)))
            return fail("effEditOpen refused");
        for (int waited = 0; waited < 120000; waited += 20) {
            plugin.idleEditor();
            if (editorShown())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return fail("the editor never showed");
    }
    // Idle calls for a while: the editor's timer draws between them.
    void idle(vst2::Plugin& plugin, int ms, const std::function<void()>& between = {})
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            plugin.idleEditor();
            if (between)
                between();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    bool editorShown()
    {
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
    }

    Display* display;
    Window parent;
};

std::unique_ptr<vst2::Plugin> load(const std::string& path)
{
    std::string error;
    auto plugin = vst2::Plugin::load(path, error);
    if (!plugin)
        std::fprintf(stderr, "editor_lifetime: %s\n", error.c_str());
    else
        askForStereo(*plugin);
    return plugin;
}

bool editorBeforePrepare(const std::string& path, Session& session)
{
    auto plugin = load(path);
    if (!plugin || !session.openEditor(*plugin))
        return false;
    session.idle(*plugin, 500);
    plugin->setup(44100, 512);
    plugin->resume();
    Audio audio(*plugin);
    for (int i = 0; i < 100; ++i) {
        audio.processOne();
        if (i % 10 == 0)
            plugin->idleEditor();
    }
    session.idle(*plugin, 300);
    plugin->closeEditor();
    return audio.finite || fail("audio not finite");
}

bool editorClosedDuringAudio(const std::string& path, Session& session)
{
    auto plugin = load(path);
    if (!plugin)
        return false;
    plugin->setup(44100, 512);
    plugin->resume();
    Audio audio(*plugin);
    audio.start();
    bool ok = true;
    for (int round = 0; round < 2 && ok; ++round) {
        ok = session.openEditor(*plugin) && audio.advance(10);
        session.idle(*plugin, 500);
        plugin->closeEditor();
    }
    // The instance goes on without its editor.
    ok = ok && (audio.advance(20) || fail("audio stopped after the editor closed"));
    audio.stop();
    return ok && (audio.finite || fail("audio not finite"));
}

bool instanceClosedWithEditorOpen(const std::string& path, Session& session)
{
    auto plugin = load(path);
    if (!plugin)
        return false;
    plugin->setup(48000, 512);
    plugin->resume();
    Audio audio(*plugin);
    audio.start();
    bool ok = session.openEditor(*plugin) && audio.advance(10);
    session.idle(*plugin, 500);
    audio.stop();
    plugin.reset(); // effMainsChanged 0, then effClose with the editor open
    return ok && (audio.finite || fail("audio not finite"));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: editor_lifetime PLUGIN.so before|during|close\n");
        return 2;
    }
    const std::string path = argv[1], scenario = argv[2];
    const pid_t xvfb = guitest::startXvfb(800 + getpid() % 100);
    if (xvfb < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    XSetErrorHandler(logXError);
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        guitest::stopXvfb(xvfb);
        return 1;
    }
    const Window parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 700, 500, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);
    Session session(display, parent);
    bool ok = false;
    if (scenario == "before")
        ok = editorBeforePrepare(path, session);
    else if (scenario == "during")
        ok = editorClosedDuringAudio(path, session);
    else if (scenario == "close")
        ok = instanceClosedWithEditorOpen(path, session);
    else
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    guitest::stopXvfb(xvfb);
    return ok ? 0 : 1;
}
