// The library's factory table and the filters' registration data. Every filter is
// registered at MERIT_DO_NOT_USE, so no graph ever inserts one on its own: users create
// them by CLSID and connect their pins themselves.
#include "QueuedSource.h"
#include "RenderFilter.h"
#include "SourceFilter.h"
#include "TransformWrapper.h"

namespace {

// Registration promises only audio of some subtype. The real choice falls when pins connect, in
// CheckMediaType: the source pins take PCM or float, while the file renderer accepts whatever it
// is offered.
const AMOVIESETUP_MEDIATYPE kAnyAudio[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_NULL}};
// Writable arrays, because the name field of AMOVIESETUP_PIN is a non-const WCHAR pointer that a
// string literal cannot initialise.
WCHAR kOutput[] = u"Output";
WCHAR kInput[] = u"Input";
// The four flags are rendered, output, zero instances allowed and many instances allowed; the
// input pin below sets the first instead of the second.
const AMOVIESETUP_PIN kOutputPin[] = {{kOutput, FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyAudio}};
const AMOVIESETUP_PIN kInputPin[] = {{kInput, TRUE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kAnyAudio}};

const AMOVIESETUP_FILTER kSource = {&CLSID_QuillonSourceFilter, u"Quillon Source Filter", MERIT_DO_NOT_USE, 1,
                                    kOutputPin};
const AMOVIESETUP_FILTER kRender = {&CLSID_QuillonRenderFilter, u"Quillon Render Filter", MERIT_DO_NOT_USE, 1,
                                    kInputPin};
const AMOVIESETUP_FILTER kFileRender = {&CLSID_FileRenderFilter, u"File Render Filter", MERIT_DO_NOT_USE, 1, kInputPin};
// A pin count of 0 goes with the null pin array; the two must change together.
const AMOVIESETUP_FILTER kWrapper = {&CLSID_TransformWrapper, u"AudioTransform Wrapper Filter", MERIT_DO_NOT_USE, 0,
                                     nullptr};
const AMOVIESETUP_FILTER kQueuedSource = {&CLSID_QueuedSourceFilter, u"Quillon Queued Source", MERIT_DO_NOT_USE, 1,
                                          kOutputPin};
const AMOVIESETUP_FILTER kQueuedRender = {&CLSID_QueuedRenderFilter, u"Quillon Queued Renderer", MERIT_DO_NOT_USE, 1,
                                          kInputPin};

} // namespace

// The class factory finds an entry by its CLSID and calls its CreateInstance. The null is the
// optional init routine, and the last member links the registration data above, whose CLSID must
// be the same as the entry's.
CFactoryTemplate g_Templates[] = {
    {u"Quillon Source Filter", &CLSID_QuillonSourceFilter, fernlace::CQuillonSourceFilter::CreateInstance, nullptr,
     &kSource},
    {u"Quillon Render Filter", &CLSID_QuillonRenderFilter, fernlace::CQuillonRenderFilter::CreateInstance, nullptr,
     &kRender},
    {u"File Render Filter", &CLSID_FileRenderFilter, fernlace::CFileRenderFilter::CreateInstance, nullptr,
     &kFileRender},
    {u"AudioTransform Wrapper Filter", &CLSID_TransformWrapper, fernlace::CTransformWrapper::CreateInstance, nullptr,
     &kWrapper},
    {u"Quillon Queued Source Filter", &CLSID_QueuedSourceFilter, fernlace::CQueuedSourceFilter::CreateInstance, nullptr,
     &kQueuedSource},
    {u"Quillon Queued Render Filter", &CLSID_QueuedRenderFilter, fernlace::CQueuedRenderFilter::CreateInstance, nullptr,
     &kQueuedRender},
};
// Derived from the array, so a new entry is counted without a change here.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HARMOLITH_FILTER_LIBRARY_EXPORTS
