// The system library: the filter graph, the filter mapper, the device enumerator, the file
// source and the decoder, the "MPEG Layer-3" compressor and the Windows Media writer. Only the
// decoder is offered to the mapper, with ordinary merit, so that Connect finds it between a
// file source and an audio renderer; the compressor is listed in the audio compressor
// category alone, where clients look it up by name.
#include "dshow/baseclasses.h"
#include "dshow/system.h"
#include "registry/registry.h"

namespace dshow {
CUnknown* CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFilterMapper(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFileSource(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateMediaDecoder(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateMp3Compressor(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateAsfWriter(LPUNKNOWN pUnk, HRESULT* phr);
} // namespace dshow

namespace {

const AMOVIESETUP_MEDIATYPE kStreamType[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_NULL}};
const AMOVIESETUP_MEDIATYPE kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM},
                                             {&MEDIATYPE_Audio, &MEDIASUBTYPE_IEEE_FLOAT}};
WCHAR kInputName[] = u"Input";
WCHAR kOutputName[] = u"Output";
const AMOVIESETUP_PIN kDecoderPins[] = {
    {kInputName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kStreamType},
    {kOutputName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kAudioTypes},
};
const AMOVIESETUP_FILTER kDecoderSetup = {&CLSID_HarmolithMediaDecoder, u"Media Decoder", MERIT_NORMAL, 2,
                                          kDecoderPins};
const AMOVIESETUP_MEDIATYPE kPcmType[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_PCM}};
const AMOVIESETUP_MEDIATYPE kMp3Type[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MP3}};
const AMOVIESETUP_PIN kCompressorPins[] = {
    {kInputName, FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPcmType},
    {kOutputName, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kMp3Type},
};
constexpr char16_t kCompressorName[] = u"MPEG Layer-3";

} // namespace

CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, dshow::CreateFilterGraph, nullptr, nullptr},
    {u"Filter Mapper", &CLSID_FilterMapper2, dshow::CreateFilterMapper, nullptr, nullptr},
    {u"System Device Enumerator", &CLSID_SystemDeviceEnum, dshow::CreateDeviceEnum, nullptr, nullptr},
    {u"File Source", &CLSID_HarmolithFileSource, dshow::CreateFileSource, nullptr, nullptr},
    {u"Media Decoder", &CLSID_HarmolithMediaDecoder, dshow::CreateMediaDecoder, nullptr, &kDecoderSetup},
    {kCompressorName, &CLSID_HarmolithMp3Compressor, dshow::CreateMp3Compressor, nullptr, nullptr},
    {u"WM ASF Writer", &CLSID_WMAsfWriter, dshow::CreateAsfWriter, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

namespace {

// This layer stands for the system's DirectX: registering it writes the version value
// programs check (the editor refuses versions below 8), unregistering removes it.
constexpr const char16_t* kDirectXKey = u"SOFTWARE\\Microsoft\\DirectX";
constexpr char16_t kDirectXVersion[] = u"4.09.00.0904";

HRESULT WriteDirectXVersion(bool on)
{
    HKEY key = nullptr;
    if (!on) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDirectXKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
            return S_OK;
        RegDeleteValueW(key, u"Version");
        RegCloseKey(key);
        return S_OK;
    }
    LSTATUS st = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDirectXKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                 nullptr, &key, nullptr);
    if (st != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(st);
    st = RegSetValueExW(key, u"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kDirectXVersion),
                        sizeof kDirectXVersion);
    RegCloseKey(key);
    return st == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(st);
}

// The compressor's entry in the audio compressor category, at a merit intelligent connect
// never takes.
HRESULT RegisterCompressor(bool on)
{
    HRESULT hrInit = CoInitialize(nullptr);
    CComPtr<IFilterMapper2> mapper;
    HRESULT hr = mapper.CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER);
    if (SUCCEEDED(hr)) {
        if (on) {
            REGFILTER2 rf2{};
            rf2.dwVersion = 1;
            rf2.dwMerit = MERIT_DO_NOT_USE;
            rf2.cPins = 2;
            rf2.rgPins = kCompressorPins;
            hr = mapper->RegisterFilter(CLSID_HarmolithMp3Compressor, kCompressorName, nullptr,
                                        &CLSID_AudioCompressorCategory, nullptr, &rf2);
        } else {
            hr = mapper->UnregisterFilter(&CLSID_AudioCompressorCategory, nullptr, CLSID_HarmolithMp3Compressor);
            if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
                hr = S_OK;
        }
        mapper = nullptr; // before the runtime is left
    }
    if (SUCCEEDED(hrInit))
        CoUninitialize();
    return hr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** p)
{
    return AMovieDllGetClassObject(c, i, p);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return AMovieDllCanUnloadNow(); }
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer()
{
    HRESULT hr = AMovieDllRegisterServer2(TRUE);
    if (SUCCEEDED(hr))
        hr = RegisterCompressor(true);
    return FAILED(hr) ? hr : WriteDirectXVersion(true);
}
extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer()
{
    RegisterCompressor(false);
    HRESULT hr = AMovieDllRegisterServer2(FALSE);
    WriteDirectXVersion(false);
    return hr;
}
