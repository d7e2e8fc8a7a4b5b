// What the export filters share besides their task (shared/FilterTask.h): the anchor list a
// caller hands them, turned into plain marker records at Start; BSTR texts in the ANSI code
// page (UTF-8); the messages of a save, through the one modal service.
#pragma once

#include <string>
#include <vector>

#include "AnchorList.h"
#include "ComSupport.h"
#include "RiffWriter.h"

namespace engine {

// The writing half of IAnchorSupport (Part of every filter that writes markers).
class CExportAnchors {
public:
    HRESULT Add(IBaseAnchor* anchor, ULONGLONG* handle);
    HRESULT Remove(ULONGLONG handle);
    HRESULT RemoveAll();
    // The anchors in list order, as the writers need them.
    std::vector<ExportMarker> Markers() const;
    bool Empty() const { return m_list.First() == 0; }

private:
    TAnchorList<CComPtr<IBaseAnchor>> m_list;
};

std::string BstrToAnsi(BSTR s);
BSTR AllocBstr(const std::u16string& s);

// A message box of the engine's strings, owned by the top-level window at the top of the
// Z order; the button chosen.
int ShowEngineMessage(int textId, int captionId, UINT type);

// An extension given to QuerySupportsExtension (without its dot) compared without regard to
// case against `ext`.
bool SameExtension(BSTR given, const char16_t* ext);

// The out-parameter answers every export gives alike: E_POINTER for a null pointer, else S_OK
// (E_OUTOFMEMORY where a string could not be allocated).
HRESULT ReturnExtensionMatch(BSTR given, const char16_t* ext, VARIANT_BOOL* supported);
HRESULT ReturnFlag(VARIANT_BOOL* out, bool value);
HRESULT ReturnMerit(SHORT* out, SHORT merit);
// The engine string `stringId` and the pattern (as "*.wav").
HRESULT ReturnFilterStrings(BSTR* filterString, BSTR* extensions, int stringId, const char16_t* pattern);
// The task's name: the save of `path`.
HRESULT ReturnExportName(BSTR* name, const std::u16string& path);

// The HRESULT of the last failed file call; E_FAIL when it left no error code.
HRESULT ExportFileError();

} // namespace engine
