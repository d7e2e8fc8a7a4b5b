// The editor's two file dialogs: CExSaveDialog, whose type list is the export filters and
// whose "Options..." opens the chosen filter's settings, and CExOpenDialog, which can play
// the selected file before it is opened. PromptForAudioFile shows the open dialog.
#pragma once

#include <vector>

#include "Quillon.h"
#include "afx/afxdlgs.h"
#include "com/atl/base.h"

class CExSaveDialog : public CFileDialog {
public:
    CExSaveDialog(LPCTSTR defExt, LPCTSTR fileName, DWORD flags, LPCTSTR filter, CWnd* parent = nullptr);
    ~CExSaveDialog() override;
    CString GetSelectedExtension() const;
    // The chosen path as it is written: an extension that a listed type names selects that
    // type (and its filter) when the selected one does not name it; a name with no
    // extension, or with one no type names, gets the selected type's.
    CString GetPathWithExtension();
    void OnTypeChange() override;
    void OnInitDone() override { OnTypeChange(); }
    void OnOptions();

    CComPtr<IExportFilter> m_pCurrentFilter;
    SHORT m_nBitsPerSample = 16;

protected:
    DECLARE_MESSAGE_MAP()
    CString m_strFilter;
    // The type the current filter was made for (its settings stay while the type does).
    DWORD m_nCurrentFilterIndex = 0;
};

class CExOpenDialog : public CFileDialog {
public:
    CExOpenDialog(DWORD flags, LPCTSTR filter, CWnd* parent = nullptr);
    ~CExOpenDialog() override;
    void OnInitDone() override;
    void OnFileNameChange() override;
    void OnPreviewPlay();
    void OnPreviewStop();
    bool IsPreviewing() const { return m_pPreviewTask != nullptr; }

    CComPtr<ICoreTask> m_pPreviewTask;
    CComPtr<IAudioPlayback> m_pPreviewDevice;

protected:
    DECLARE_MESSAGE_MAP()
    void OnDestroy();
    void StopPreview();
    std::vector<char16_t> m_buffer;
};

// The extension of filter pattern `index` (1-based) of a "desc|pattern|..." string: the
// pattern without its "*." and cut before its first ";".
CString ExtensionOfFilterIndex(const CString& filter, int index);
// A path whose file name has no "." gets "." and the extension; the folders are not looked at.
CString AddExtensionIfMissing(const CString& path, const CString& extension);
// The 1-based index of the first type of a "desc|pattern|..." string whose patterns name
// `extension` (case-insensitive); 0 for none.
int FilterIndexOfExtension(const CString& filter, const CString& extension);
// Whether type `index` (1-based) names `extension` among its patterns.
bool FilterIndexNamesExtension(const CString& filter, int index, const CString& extension);

BOOL PromptForAudioFile(std::vector<CString>& paths, BOOL withoutProjectTypes, LPCTSTR title, BOOL multiple,
                        BOOL mustExist);
