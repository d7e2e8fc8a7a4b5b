// The engine without the windowing layer. Its server library links neither Qt nor platform/afx;
// the import, pool, timeline and export road runs through it with no display and no Qt platform,
// and leaves no windowing library in the process. A copy of the server without its UI module
// beside it, or with a broken one, answers the settings dialogs and the questions with an
// HRESULT saying so, and still exports what needs no dialog.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ComSupport.h"
#include "filterstest/ExportTestSupport.h"
#include "timelinetest/Sources.h"

using namespace exporttest;

namespace {

// The libraries of the windowing layer, by the names they load under.
bool NamesWindowingLayer(const std::string& text)
{
    return text.find("libQt6") != std::string::npos || text.find("libplatform_afx") != std::string::npos ||
           text.find("libplatform_gdi") != std::string::npos;
}

std::string ProcessMaps()
{
    std::ifstream in("/proc/self/maps");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class Headless : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // No display and no Qt platform plugin: the wrapper's offscreen platform is taken away.
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        CoInitialize(nullptr);
        ASSERT_EQ(dshowtest::RegisterLibrary(DSHOW_SYSTEM), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
        ASSERT_EQ(dshowtest::RegisterLibrary(QUILLON_LIBRARY), S_OK);
        ASSERT_EQ(engine::WriteImportFilterList(), 0);
        ASSERT_EQ(engine::WriteExportFilterList(), 0);
    }
    static std::string Dir() { return dshowtest::TempDir(); }
};

TEST_F(Headless, ServerLibraryLinksNoWindowingLayer)
{
    const std::string needed = Output(std::string("readelf -d ") + QUILLON_LIBRARY + " | grep NEEDED");
    ASSERT_NE(needed.find("libplatform_win"), std::string::npos) << needed;
    EXPECT_FALSE(NamesWindowingLayer(needed)) << needed;
    // Nor anything it loads in turn.
    const std::string all = Output(std::string("ldd ") + QUILLON_LIBRARY);
    ASSERT_NE(all.find("libplatform_win"), std::string::npos) << all;
    EXPECT_FALSE(NamesWindowingLayer(all)) << all;
    // The module is where the engine looks for it, and it is the one that has the windowing layer.
    const std::string module = Output(std::string("ldd ") + QUILLON_UI_MODULE);
    EXPECT_NE(module.find("libplatform_afx"), std::string::npos) << module;
    EXPECT_EQ(std::string(QUILLON_UI_MODULE).substr(0, std::string(QUILLON_UI_MODULE).rfind('/')),
              std::string(QUILLON_LIBRARY).substr(0, std::string(QUILLON_LIBRARY).rfind('/')));
}

TEST_F(Headless, ImportPoolTimelineExportRoad)
{
    const std::string source = Dir() + "/road.wav", saved = Dir() + "/road-saved.wav";
    ASSERT_EQ(dshowtest::Shell("sox -D -V1 -n -r 44100 -c 2 -b 16 " + source + " synth 0.25 sine 440 sine 660"), 0);

    Imported in = ImportThroughList(source);
    ASSERT_EQ(in.hr, S_OK);
    ASSERT_EQ(in.channels, 2);
    ASSERT_EQ(in.samples.size(), 2u * 11025u);

    // The pooled stretch as the one clip of a timeline, mixed and saved as a WAV file.
    CComPtr<IAudioReader> stretch;
    {
        CComPtr<IAudioWriter> pool;
        ASSERT_EQ(CoCreateInstance(CLSID_CAudioPool, nullptr, CLSCTX_ALL, IID_IAudioWriter,
                                   reinterpret_cast<void**>(&pool)),
                  S_OK);
        CComPtr<IImportFilter> again;
        CComPtr<IFileFilterMgr> mgr;
        ASSERT_EQ(CoCreateInstance(CLSID_CFileFilterMgr, nullptr, CLSCTX_ALL, IID_IFileFilterMgr,
                                   reinterpret_cast<void**>(&mgr)),
                  S_OK);
        CComBSTR key(engine::kImportFiltersKey), p = B(source);
        mgr->SetRegistryKey(key);
        ASSERT_EQ(mgr->CreateImportFilter(p, &again), S_OK);
        ASSERT_EQ(again->Initialize(p, pool), S_OK);
        ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(again).p), S_OK);
        ASSERT_EQ(CComQIPtr<IAudioPool>(pool)->CreateLastReader(&stretch), S_OK);
    }
    CComPtr<ITimeline> timeline;
    CComPtr<ITimelineTrack> track;
    CComPtr<IMixReader> mix;
    ASSERT_EQ(CoCreateInstance(CLSID_CTimeline, nullptr, CLSCTX_ALL, IID_ITimeline, reinterpret_cast<void**>(&timeline)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CTimelineTrack, nullptr, CLSCTX_ALL, IID_ITimelineTrack,
                               reinterpret_cast<void**>(&track)),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CMixReader, nullptr, CLSCTX_ALL, IID_IMixReader, reinterpret_cast<void**>(&mix)),
              S_OK);
    ASSERT_EQ(timeline->AddTrack(99, track.p), S_OK);
    ASSERT_EQ(track->AddClip(0, CComPtr<ITimelineSource>(
                                    com::atl::NewObject<testing_timeline::ClipSource>(stretch).p).p,
                             nullptr),
              S_OK);
    ASSERT_EQ(mix->Attach(timeline.p), S_OK);
    ASSERT_EQ(mix->SetFormat(44100, 2), S_OK);

    CComPtr<IExportFilter> save = ChooseExport("wav");
    ASSERT_TRUE(save);
    VARIANT_BOOL has = VARIANT_FALSE;
    EXPECT_EQ(save->QueryHasSettingsDlg(CComBSTR(u"wav"), &has), S_OK);
    EXPECT_EQ(has, VARIANT_TRUE);
    ASSERT_EQ(save->SetBitsPerSample(16), S_OK);
    CComBSTR target = B(saved);
    ASSERT_EQ(save->Initialize(target, CComQIPtr<IAudioReader>(mix).p), S_OK);
    ASSERT_EQ(RunTask(CComQIPtr<ICoreTask>(save).p), S_OK);
    save.Release();
    timeline->Clear();

    // sox reads back what went in: the same 16-bit samples.
    ASSERT_EQ(dshowtest::Shell("sox -D " + source + " -t raw " + source + ".pcm"), 0);
    ASSERT_EQ(dshowtest::Shell("sox -D " + saved + " -t raw " + saved + ".pcm"), 0);
    const std::vector<BYTE> expected = dshowtest::ReadFile(source + ".pcm");
    EXPECT_EQ(expected.size(), 4u * 11025u);
    EXPECT_TRUE(dshowtest::ReadFile(saved + ".pcm") == expected);

    // No windowing library came into the process on the way, nor the UI module.
    const std::string maps = ProcessMaps();
    EXPECT_FALSE(NamesWindowingLayer(maps));
    EXPECT_EQ(maps.find("quillonui"), std::string::npos);
}

// A copy of the server library in a folder of its own, loaded by path, with its classes
// created through its own class factory.
class CopiedServer {
public:
    CopiedServer(const std::string& folder, const char* uiModule)
    {
        dshowtest::Shell("mkdir -p " + folder);
        const std::string copy = folder + "/libquillon.so";
        dshowtest::Shell(std::string("cp ") + QUILLON_LIBRARY + " " + copy);
        if (uiModule != nullptr)
            dshowtest::Shell(std::string("cp ") + uiModule + " " + folder + "/quillonui.so");
        m_handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (m_handle != nullptr)
            m_getClassObject = reinterpret_cast<decltype(m_getClassObject)>(dlsym(m_handle, "DllGetClassObject"));
    }
    bool Loaded() const { return m_getClassObject != nullptr; }
    template <class Q> CComPtr<Q> Create(REFCLSID clsid)
    {
        CComPtr<IClassFactory> factory;
        CComPtr<Q> object;
        if (SUCCEEDED(m_getClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
            factory->CreateInstance(nullptr, com::IidOf<Q>(), reinterpret_cast<void**>(&object));
        return object;
    }

private:
    void* m_handle = nullptr; // stays loaded: its objects may outlive the fixture
    HRESULT (*m_getClassObject)(REFCLSID, REFIID, void**) = nullptr;
};

TEST_F(Headless, WithoutItsUiModuleTheDialogsFailAndExportsRunOn)
{
    struct Case {
        const char* folder;
        const char* uiModule;
        HRESULT expected;
    } cases[] = {
        {"missing", nullptr, HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {"broken", QUILLON_UI_BROKEN, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        CopiedServer server(Dir() + "/" + c.folder, c.uiModule);
        ASSERT_TRUE(server.Loaded());
        const CComBSTR wav(u"wav");

        // Every export's settings dialog, and the RAW import's options.
        for (const CLSID* clsid : {&CLSID_CWavExportFilter, &CLSID_CWav64ExportFilter, &CLSID_CFlacExport,
                                   &CLSID_COggExport, &CLSID_CAACExport, &CLSID_CDShowExport}) {
            CComPtr<IExportFilter> f = server.Create<IExportFilter>(*clsid);
            ASSERT_TRUE(f);
            EXPECT_EQ(f->ShowSettingsDlg(clsid == &CLSID_CDShowExport ? CComBSTR(u"wma") : wav, 0), c.expected);
        }
        const std::string raw = Dir() + "/" + c.folder + "/in.raw";
        WriteText(raw, std::string(400, '\0'));
        CComPtr<IImportFilter> import = server.Create<IImportFilter>(CLSID_CRawImport);
        ASSERT_TRUE(import);
        CComPtr<IAudioWriter> pool = server.Create<IAudioWriter>(CLSID_CAudioPool);
        EXPECT_EQ(import->Initialize(B(raw), pool), c.expected);

        // The 3 GiB question has no one to answer it: nothing is written.
        const std::string huge = Dir() + "/" + c.folder + "/huge.wav";
        CComPtr<IExportFilter> f = server.Create<IExportFilter>(CLSID_CWavExportFilter);
        auto big = com::atl::NewObject<SweepReaderImpl>(44100, 2, (3LL << 30) / 4);
        ASSERT_EQ(f->Initialize(B(huge), big), S_OK);
        EXPECT_EQ(CComQIPtr<ICoreTask>(f)->Start(), c.expected);
        f.Release();
        EXPECT_NE(access(huge.c_str(), F_OK), 0);

        // An export that shows nothing is not affected.
        const std::string small = Dir() + "/" + c.folder + "/small.wav";
        f = server.Create<IExportFilter>(CLSID_CWavExportFilter);
        auto sweep = com::atl::NewObject<SweepReaderImpl>(44100, 2, 4410);
        ASSERT_EQ(f->Initialize(B(small), sweep), S_OK);
        EXPECT_EQ(RunTask(CComQIPtr<ICoreTask>(f).p), S_OK);
        f.Release();
        EXPECT_EQ(Trim(Output("sox --i -s " + small)), "4410");
    }
    EXPECT_FALSE(NamesWindowingLayer(ProcessMaps()));
}

} // namespace
