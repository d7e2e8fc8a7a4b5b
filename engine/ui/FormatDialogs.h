// The encoder settings dialogs of the exports: WAV and Wave64 (dialog 110, four integer word
// lengths or 32-bit IEEE float), FLAC (dialog 120, 8, 16 or 24 bits) and Ogg Vorbis (111).
// Each edits the values handed in; the caller stores them.
#pragma once

#include "Dialogs.h"
#include "afx/atlwin.h"
#include "win/types.h"

namespace engine {

// The FLAC encoder's settings dialog (120, "FLAC Encoder Settings"): one value, the bits
// per sample, 8, 16 or 24 as radio buttons 203 to 205 (another value checks none).
// Thread: the UI thread.
class CFlacSettings : public CAxDialogImpl<CFlacSettings> {
public:
    enum { IDD = 120 };
    static HINSTANCE GetResourceInstance();

    BEGIN_MSG_MAP(CFlacSettings)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_COMMAND, OnCommand)
    END_MSG_MAP()

    LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
    LRESULT OnCommand(UINT, WPARAM wp, LPARAM, BOOL& handled);

    SHORT m_nBitsPerSample = 16;
};

} // namespace engine
