// The host's page on an X11 display of the test's own (Xvfb, Qt's xcb platform): plug-ins with
// an editor get it embedded in a native child window at their own size, also one that knows
// its size only once opened; a plug-in without one gets the generic page. ImageMagick's
// import reads the windows, since Qt's grab does not see the plug-in's own window.
#include "VSTHost.h"

#include "afx/qtbridge.h"
#include "com/atl/base.h"
#include "com/ocidl.h"
#include "com/runtime.h"
#include "win/strings.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QSlider>
#include <QWidget>

// After Qt: Xlib defines Status, Bool and friends as macros.
#include <X11/Xlib.h>

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

pid_t g_xvfb = -1;

// Xvfb on a free display from `first` on, DISPLAY pointed at it; -1 when none starts.
pid_t StartXvfb(int first)
{
    for (int display = first; display < first + 300; ++display) {
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        if (fs::exists(lock))
            continue;
        const std::string name = ":" + std::to_string(display);
        const pid_t child = fork();
        if (child == 0) {
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", (char*)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 100 && !fs::exists(lock); ++i)
            usleep(50000);
        usleep(300000);
        if (waitpid(child, nullptr, WNOHANG) == 0) {
            setenv("DISPLAY", name.c_str(), 1);
            return child;
        }
    }
    return -1;
}

// No window manager: requests about its properties fail harmlessly. Log them instead of the
// default handler's exit.
int LogXError(Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "X error (ignored): %s, request %d\n", text, event->request_code);
    return 0;
}

void Pump(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

CComPtr<IAudioTransform> LoadedHost(const std::string& file)
{
    CComPtr<IVSTPlugInHost> host;
    EXPECT_EQ(
        CoCreateInstance(CLSID_VSTPlugInHost, nullptr, CLSCTX_ALL, IID_IVSTPlugInHost, reinterpret_cast<void**>(&host)),
        S_OK);
    CComBSTR path(win::Utf8ToUtf16(file).c_str());
    EXPECT_EQ(host->LoadPlugIn(path), S_OK);
    CComPtr<IAudioTransform> t;
    host->QueryInterface(IID_IAudioTransform, reinterpret_cast<void**>(&t));
    return t;
}

// A window of the framework's to host the page in, as the effect dialog's page area is.
HWND MakePageParent(int width, int height)
{
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT { return DefWindowProcW(h, m, w, l); };
        wc.lpszClassName = u"VSTPageParent";
        ::RegisterClassW(&wc);
        registered = true;
    }
    return ::CreateWindowExW(0, u"VSTPageParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr, nullptr,
                             nullptr, nullptr);
}

struct OpenPage {
    CComPtr<IPropertyPage> page;
    PROPPAGEINFO info{};
    HWND parentWindow = nullptr;
    QWidget* parent = nullptr;

    explicit OpenPage(IAudioTransform* t)
    {
        CAUUID pages{};
        EXPECT_EQ(t->GetPages(&pages), S_OK);
        EXPECT_EQ(CoCreateInstance(pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page)),
                  S_OK);
        CoTaskMemFree(pages.pElems);
        IUnknown* object = t;
        EXPECT_EQ(page->SetObjects(1, &object), S_OK);
        EXPECT_EQ(page->GetPageInfo(&info), S_OK);
        parentWindow = MakePageParent(info.size.cx, info.size.cy);
        parent = afx::WidgetOf(parentWindow);
        RECT rect{0, 0, info.size.cx, info.size.cy};
        EXPECT_EQ(page->Activate(parentWindow, &rect, FALSE), S_OK);
        Pump(1500);
    }
    ~OpenPage()
    {
        page->Deactivate();
        page->SetObjects(0, nullptr);
        CoTaskMemFree(info.pszTitle);
        CoTaskMemFree(info.pszDocString);
        CoTaskMemFree(info.pszHelpFile);
        ::DestroyWindow(parentWindow);
    }
};

// The X11 children of a window: the plug-in's own windows inside the page's native one.
int ChildWindows(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return -1;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, window, &root, &parent, &children, &count);
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return int(count);
}

// import -window on our Xvfb into a PNG; the number of colours shows it is no blank window.
long Colours(unsigned long window, const std::string& path)
{
    const std::string grab = "import -window " + std::to_string(window) + " " + path + " 2>/dev/null";
    if (std::system(grab.c_str()) != 0)
        return -1;
    FILE* pipe = popen(("identify -format %k " + path + " 2>/dev/null").c_str(), "r");
    char text[64] = {};
    if (!pipe || !fgets(text, sizeof text, pipe))
        return -1;
    pclose(pipe);
    return std::atol(text);
}

std::string Shot(const std::string& name)
{
    if (std::getenv("HARMOLITH_UPDATE_SCREENSHOTS"))
        return std::string(VSTHOST_SCREENSHOT_DIR) + "/" + name;
    return (fs::temp_directory_path() / (std::to_string(getpid()) + "-" + name)).string();
}

TEST(EditorPage, EditorsFillThePageAtTheirSizes)
{
    const struct {
        std::string file;
        int width, height;
        const char* shot;
    } cases[] = {
        {"/usr/lib/vst/3BandEQ-vst.so", 392, 372, "vst-editor-page.png"},
        {"/usr/lib/vst/lsp-plugins/comp-delay-stereo.so", 812, 210, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CComPtr<IAudioTransform> t = LoadedHost(c.file);
        OpenPage page(t);
        EXPECT_EQ(page.info.size.cx, c.width);
        EXPECT_EQ(page.info.size.cy, c.height);
        auto* editor = page.parent->findChild<QWidget*>(QStringLiteral("VSTEditorWindow"));
        ASSERT_NE(editor, nullptr) << "under xcb a plug-in with an editor is embedded";
        EXPECT_EQ(editor->size(), QSize(c.width, c.height));
        EXPECT_EQ(page.parent->findChild<QSlider*>(QStringLiteral("param0")), nullptr);
        EXPECT_GE(ChildWindows(editor->winId()), 1) << "the plug-in made its window inside ours";
        const std::string shot = c.shot ? Shot(c.shot) : Shot("editor.png");
        EXPECT_GT(Colours(page.parent->winId(), shot), 8) << "the editor drew something";
        if (!std::getenv("HARMOLITH_UPDATE_SCREENSHOTS") || !c.shot)
            fs::remove(shot);
    }
}

TEST(EditorPage, PlugInWithoutEditorGetsTheGenericPage)
{
    CComPtr<IAudioTransform> t = LoadedHost("/usr/lib/vst/MaFreeverb-vst.so");
    OpenPage page(t);
    EXPECT_EQ(page.parent->findChild<QWidget*>(QStringLiteral("VSTEditorWindow")), nullptr);
    auto* slider = page.parent->findChild<QSlider*>(QStringLiteral("param0"));
    ASSERT_NE(slider, nullptr);
    slider->setValue(700);
    Pump(200);
    const std::string shot = Shot("vst-generic-page.png");
    EXPECT_GT(Colours(page.parent->winId(), shot), 4);
    if (!std::getenv("HARMOLITH_UPDATE_SCREENSHOTS"))
        fs::remove(shot);
}

TEST(EditorPage, OddWindowSizeRequestsAreNotFollowed)
{
    CComPtr<IAudioTransform> t = LoadedHost(std::string(VST2_TEST_PLUGIN_DIR) + "/editor.so");
    OpenPage page(t);
    EXPECT_EQ(page.info.size.cx, 200);
    EXPECT_EQ(page.info.size.cy, 100);
    auto* editor = page.parent->findChild<QWidget*>(QStringLiteral("VSTEditorWindow"));
    ASSERT_NE(editor, nullptr);
    // 0 x 0 and 100000 x 100000 are ignored; 300 x 150 is followed.
    EXPECT_EQ(editor->size(), QSize(300, 150));
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    g_xvfb = StartXvfb(150 + getpid() % 100);
    if (g_xvfb < 0) {
        std::fprintf(stderr, "cannot start Xvfb\n");
        return 1;
    }
    XSetErrorHandler(LogXError);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    int result = 1;
    {
        static int qargc = 1;
        static char name[] = "vsthost_editor_tests";
        static char* qargv[] = {name, nullptr};
        QApplication app(qargc, qargv);
        CoInitialize(nullptr);
        void* library = dlopen(VSTHOST_SERVER, RTLD_NOW | RTLD_LOCAL);
        auto reg = library ? reinterpret_cast<HRESULT (*)()>(dlsym(library, "DllRegisterServer")) : nullptr;
        if (!reg || reg() != S_OK) {
            std::fprintf(stderr, "cannot register the host component\n");
        } else {
            result = RUN_ALL_TESTS();
        }
    }
    kill(g_xvfb, SIGTERM);
    waitpid(g_xvfb, nullptr, 0);
    return result;
}
