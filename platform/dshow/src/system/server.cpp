// The system library: the filter graph, the filter mapper, the device enumerator, the file
// source and the decoder. Only the decoder is offered to the mapper, with ordinary merit,
// so that Connect finds it between a file source and an audio renderer.
#include "dshow/baseclasses.h"
#include "dshow/system.h"

namespace dshow {
CUnknown* CreateFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFilterMapper(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateDeviceEnum(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateFileSource(LPUNKNOWN pUnk, HRESULT* phr);
CUnknown* CreateMediaDecoder(LPUNKNOWN pUnk, HRESULT* phr);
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

} // namespace

CFactoryTemplate g_Templates[] = {
    {u"Filter Graph", &CLSID_FilterGraph, dshow::CreateFilterGraph, nullptr, nullptr},
    {u"Filter Mapper", &CLSID_FilterMapper2, dshow::CreateFilterMapper, nullptr, nullptr},
    {u"System Device Enumerator", &CLSID_SystemDeviceEnum, dshow::CreateDeviceEnum, nullptr, nullptr},
    {u"File Source", &CLSID_HarmolithFileSource, dshow::CreateFileSource, nullptr, nullptr},
    {u"Media Decoder", &CLSID_HarmolithMediaDecoder, dshow::CreateMediaDecoder, nullptr, &kDecoderSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HARMOLITH_FILTER_LIBRARY_EXPORTS
