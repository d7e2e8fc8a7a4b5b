// Registration of the six filters: names, merit, and what QueryInterface and GetClassID answer.
#include "Fakes.h"
#include "registry/registry.h"

using namespace fltest;

namespace {

// Lists the friendly names of filters that the mapper holds at or above the given merit and that
// have an audio pin. A name can appear twice, since a filter with both an audio input and an audio
// output matches in both passes of the loop.
std::vector<std::u16string> AudioFilters(DWORD merit)
{
    CComPtr<IFilterMapper2> mapper = Create<IFilterMapper2>(CLSID_FilterMapper2);
    // The mapper reads types as pairs of major type and subtype, so these two GUIDs are one pair
    // (the count passed below is 1), and GUID_NULL leaves the subtype open.
    const GUID types[2] = {MEDIATYPE_Audio, GUID_NULL};
    std::vector<std::u16string> names;
    // The first pass asks for an input pin and no output pin, which finds renderers; the second
    // asks for the reverse and finds sources. One query with both flags set would find neither
    // kind.
    for (BOOL output : {FALSE, TRUE}) {
        CComPtr<IEnumMoniker> e;
        mapper->EnumMatchingFilters(&e, 0, FALSE, merit, !output, 1, types, nullptr, nullptr, FALSE, output, 1, types,
                                    nullptr, nullptr);
        // The release in the loop step empties m, so each Next writes into a null pointer and no
        // moniker leaks.
        for (CComPtr<IMoniker> m; e->Next(1, &m, nullptr) == S_OK; m.Release()) {
            CComPtr<IPropertyBag> bag;
            m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag));
            VARIANT v{};
            bag->Read(u"FriendlyName", &v, nullptr);
            // The name is copied here because VariantClear frees the BSTR right after.
            names.emplace_back(v.bstrVal);
            VariantClear(&v);
        }
    }
    return names;
}

// Reads the default value of the class key. A key that is missing and a value that cannot be read
// both give an empty string, which the unregister test relies on.
std::u16string ClassName(const CLSID& clsid)
{
    HKEY key = nullptr;
    const std::u16string path = u"CLSID\\" + com::GuidToString(clsid);
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {};
    WCHAR buf[256];
    DWORD size = sizeof(buf), type = 0;
    std::u16string out;
    // The size comes back in bytes and counts the terminating null: a name of 3 characters gives
    // 8, and 8 / 2 - 1 is 3.
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS)
        out.assign(buf, size / 2 - 1);
    RegCloseKey(key);
    return out;
}

TEST(Registration, FiltersStayOutOfIntelligentConnect)
{
    RegisterServers();
    // Intelligent connect passes over filters at MERIT_DO_NOT_USE, so one above it is the lowest
    // merit it would consider; none of these filters may show up there.
    for (const auto& n : AudioFilters(MERIT_DO_NOT_USE + 1))
        EXPECT_EQ(n.find(u"Quillon"), std::u16string::npos) << win::Utf16ToUtf8(n);
    // Asking again one step lower must find the same filters. Without this, the loop above would
    // also pass when nothing had been registered.
    auto all = AudioFilters(MERIT_DO_NOT_USE);
    for (const char16_t* name : {u"Quillon Source Filter", u"Quillon Render Filter", u"File Render Filter",
                                 u"Quillon Queued Source", u"Quillon Queued Renderer"})
        EXPECT_NE(std::find(all.begin(), all.end(), name), all.end()) << win::Utf16ToUtf8(name);
    // The wrapper has no pins in its setup data, so no type search finds it.
    EXPECT_EQ(std::find(all.begin(), all.end(), u"AudioTransform Wrapper Filter"), all.end());
    // The class keys carry the factory-template names.
    EXPECT_EQ(ClassName(CLSID_QueuedSourceFilter), u"Quillon Queued Source Filter");
    // These names differ from the mapper's: the class key says "Quillon Queued Render Filter"
    // where the mapper says "Quillon Queued Renderer", so a change to one does not carry over to
    // the other.
    EXPECT_EQ(ClassName(CLSID_QueuedRenderFilter), u"Quillon Queued Render Filter");
    EXPECT_EQ(ClassName(CLSID_TransformWrapper), u"AudioTransform Wrapper Filter");
}

TEST(Registration, InterfacesAndClassIds)
{
    RegisterServers();
    // Each row holds the class to create, the interface only that filter is expected to add, and
    // the class ID it reports. The three renderers report CLSID_AudioRender instead of the ID they
    // were created with.
    struct {
        CLSID clsid;
        IID own;
        CLSID reported;
    } cases[] = {
        {CLSID_QuillonSourceFilter, IID_IQuillonSource, CLSID_QuillonSourceFilter},
        {CLSID_QuillonRenderFilter, IID_IQuillonRenderer, CLSID_AudioRender},
        {CLSID_FileRenderFilter, IID_IFileRenderer, CLSID_AudioRender},
        {CLSID_TransformWrapper, IID_IAudioTransformWrapper, CLSID_TransformWrapper},
        {CLSID_QueuedSourceFilter, IID_IQueuedSource, CLSID_QueuedSourceFilter},
        {CLSID_QueuedRenderFilter, IID_IQueuedRenderer, CLSID_AudioRender},
    };
    for (auto& c : cases) {
        CComPtr<IBaseFilter> f = Create<IBaseFilter>(c.clsid);
        ASSERT_NE(f, nullptr);
        CComPtr<IUnknown> p;
        EXPECT_EQ(f->QueryInterface(c.own, reinterpret_cast<void**>(&p)), S_OK);
        CLSID id{};
        EXPECT_EQ(f->GetClassID(&id), S_OK);
        EXPECT_EQ(id, c.reported);
        EXPECT_EQ(f->QueryInterface(IID_IQuillonSource, nullptr), E_POINTER);
    }
    CComPtr<IBaseFilter> source = Create<IBaseFilter>(CLSID_QuillonSourceFilter);
    CComPtr<IBaseFilter> render = Create<IBaseFilter>(CLSID_QuillonRenderFilter);
    void* p = nullptr;
    // The source and render interfaces must not answer on each other's filter.
    EXPECT_EQ(source->QueryInterface(IID_IQuillonRenderer, &p), E_NOINTERFACE);
    EXPECT_EQ(render->QueryInterface(IID_IQuillonSource, &p), E_NOINTERFACE);
}

TEST(Registration, UnregisterRemovesMapperEntriesThenClassKeys)
{
    RegisterServers();
    // This handle keeps the library loaded while the function pointer taken from it is in use;
    // dlclose comes last for that reason.
    void* h = dlopen(FERNLACE_LIBRARY, RTLD_NOW);
    ASSERT_NE(h, nullptr);
    auto unregister = reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllUnregisterServer"));
    ASSERT_NE(unregister, nullptr);
    EXPECT_EQ(unregister(), S_OK);
    // The query has to use MERIT_DO_NOT_USE: at a higher merit the filter would be absent even
    // while registered, and the check would prove nothing.
    auto left = AudioFilters(MERIT_DO_NOT_USE);
    EXPECT_EQ(std::find(left.begin(), left.end(), u"Quillon Render Filter"), left.end());
    EXPECT_EQ(ClassName(CLSID_QuillonRenderFilter), u"");
    // The registration outlives this test, so it is put back here and checked, or later code that
    // creates these filters by class ID would fail.
    EXPECT_EQ(dshowtest::RegisterLibrary(FERNLACE_LIBRARY), S_OK);
    EXPECT_EQ(ClassName(CLSID_QuillonRenderFilter), u"Quillon Render Filter");
    dlclose(h);
}

} // namespace
