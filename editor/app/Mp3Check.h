// The MP3 codec check: a professional MP3 codec file beside the editor that the audio
// compression manager does not name is offered for registration.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "afx/afxwin.h"
#include "ui/BaseDialog.h"

namespace harmolith {

// TRUE when the offer is to be shown: not silenced, not registered, and the codec file
// "l3codecp.acm" is a regular file in `folder` (never loaded to find out).
BOOL IsMp3CodecUnregistered(const CString& folder = CString());
// Writes the driver entry, or starts wendmoor -mp3reg from the editor's folder when the
// machine hive refuses.
void RegisterMp3Codec();
// Asks, registers on consent and stores "Don't show this warning again".
void RunMp3CheckDialog(CWnd* parent);
void EnsureMp3CheckResources();
// The editor's own folder.
CString ProgramFolder();
// How wendmoor is started (tests replace it): argument vector, detached, not waited for.
extern std::function<bool(const std::vector<std::string>&)> g_launchRegistrar;

enum : UINT {
    IDD_MP3_CHECK = 107,
    IDC_MP3_DETECTED = 514,
    IDC_MP3_REQUIRES = 515,
    IDC_MP3_ASSOCIATE = 517,
    IDC_MP3_LEAVE = 240,
    IDC_MP3_DONT_SHOW = 513,
};

} // namespace harmolith

// The offer: associate the codec (choice 0, the default) or leave the system as it is
// (choice 1), and never ask again. Only OK closes it.
class CMp3CheckDialog : public CBaseDialog {
public:
    explicit CMp3CheckDialog(CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    int m_nChoice = 0;
    BOOL m_bDontShow = FALSE;

protected:
    void OnOK() override;
    void OnCancel() override {}
};
