#include "ImportFilterList.h"

#include "Quillon.h"
#include "com/runtime.h"
#include "registry/registry.h"

namespace engine {

namespace {

struct Entry {
    const char16_t* name;
    const CLSID* clsid;
};

template <std::size_t N> long WriteList(const std::u16string& key, const Entry (&entries)[N])
{
    HKEY h = nullptr;
    LSTATUS s = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                nullptr, &h, nullptr);
    if (s != ERROR_SUCCESS)
        return s;
    for (const Entry& e : entries) {
        const std::u16string text = com::GuidToString(*e.clsid);
        s = RegSetValueExW(h, e.name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
        if (s != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(h);
    return s;
}

} // namespace

long WriteImportFilterList(const std::u16string& key)
{
    // The import filters this engine has; the others join the list as they are built.
    static const Entry entries[] = {
        {u"DShowImport", &CLSID_CDShowImport}, {u"Wav64Import", &CLSID_CWav64Import}, {u"RawImport", &CLSID_CRawImport},
        {u"FlacImport", &CLSID_CFlacImport},   {u"OggImport", &CLSID_COggImport},
        {u"MFImport", &CLSID_CMFImport},
    };
    return WriteList(key, entries);
}

// The MP3 bridge's export filter, a library of its own known here only by its class id: last,
// so an MP3 export of the graph, when one is listed, is tried before it at equal merit.
constexpr CLSID kClsidLameExport = {0xAB473B9C, 0x4EAC, 0xBD97, {0xC1, 0x92, 0xA0, 0xD3, 0xC9, 0xA0, 0x27, 0xA2}};

long WriteExportFilterList(const std::u16string& key)
{
    static const Entry entries[] = {
        {u"WavExportFilter", &CLSID_CWavExportFilter},
        {u"Wav64ExportFilter", &CLSID_CWav64ExportFilter},
        {u"AuExportFilter", &CLSID_CAuExportFilter},
        {u"FlacExport", &CLSID_CFlacExport},
        {u"OggExport", &CLSID_COggExport},
        {u"AACExport", &CLSID_CAACExport},
        {u"DShowExport", &CLSID_CDShowExport},
        {u"LameExport", &kClsidLameExport},
    };
    return WriteList(key, entries);
}

} // namespace engine
